// A main window over a fresh store ($XDG_DATA_HOME in a temporary folder)
// and a fresh working folder, with scripted dialogs.
#pragma once

#include "app/Browser.hpp"
#include "app/Unit1.hpp"
#include "platform/DataFolder.hpp"
#include "store/Store.hpp"
#include "tests/app/ScriptedDialogs.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QtWidgets>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace cloakbox::testing {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_DATA_HOME", dataHome.Path().c_str(), 1);
        QDir::setCurrent(QString::fromStdString(work.Path()));
    }
    void TearDown() override {
        window.reset();
        QDir::setCurrent(QString::fromStdString(std::filesystem::temp_directory_path().string()));
        ASSERT_EQ(QApplication::overrideCursor(), nullptr) << "a command left the busy cursor on";
    }

    Tmainform& Open() {
        window = std::make_unique<Tmainform>(dialogs);
        window->show();
        statuses.clear();
        QObject::connect(window.get(), &Tmainform::StatusChanged,
                         [this](const QString& text) { statuses << text; });
        return *window;
    }

    // Opens the window and gets past Step 1 with `password` typed twice.
    Tmainform& OpenWithPassword(const QString& password = QStringLiteral("secret")) {
        Open();
        window->ekey->setText(password);
        window->ekey2->setText(password);
        window->ekey2Enter();
        window->ekey2Exit();
        return *window;
    }

    // The items of a list, top to bottom.
    static QStringList Items(const QListWidget* list) {
        QStringList items;
        for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
        return items;
    }

    static void Select(QListWidget* list, const QStringList& names) {
        list->clearSelection();
        for (int i = 0; i < list->count(); ++i)
            if (names.contains(list->item(i)->text())) list->item(i)->setSelected(true);
    }

    // Writes a file into the working folder.
    std::string MakeFile(const std::string& name, const std::string& bytes) {
        const std::string path = work / name;
        WriteAll(path, bytes);
        return path;
    }

    // Puts files into the browser's list and selects them.
    void SelectFiles(const QStringList& names) {
        window->RefreshFolders1Click();
        Select(window->FileListBox1, names);
    }

    void Drop() { window->pickedboxDragDrop(window->FileListBox1); }

    static std::string StorePathOf(const std::string& name) { return store::StorePath(name); }
    // Makes the (empty) store before the window opens.
    static void MakeStore() { ASSERT_TRUE(store::Store::Open(true).store); }

    TempDir dataHome;
    TempDir work;
    ScriptedDialogs dialogs;
    std::unique_ptr<Tmainform> window;
    QStringList statuses;
};

}  // namespace cloakbox::testing
