// SPDX-License-Identifier: GPL-3.0-or-later
// A main window over a fresh store ($XDG_DATA_HOME in a temporary folder),
// fresh settings ($XDG_CONFIG_HOME in another) and a fresh working folder,
// with scripted dialogs. Hide and unhide run on the window's worker thread:
// WaitIdle lets the event loop run until the command has ended.
#pragma once

#include "app/Browser.hpp"
#include "app/Unit1.hpp"
#include "platform/DataFolder.hpp"
#include "store/Store.hpp"
#include "tests/app/ScriptedDialogs.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QtWidgets>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

// Qt strings in test failures as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace cloakbox::testing {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_DATA_HOME", dataHome.Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", configHome.Path().c_str(), 1);
        QDir::setCurrent(QString::fromStdString(work.Path()));
    }
    void TearDown() override {
        window.reset();
        QDir::setCurrent(QString::fromStdString(std::filesystem::temp_directory_path().string()));
        ASSERT_EQ(QApplication::overrideCursor(), nullptr) << "a command left the busy cursor on";
    }

    // The window, with its hidden list read.
    Tmainform& Open() {
        window = std::make_unique<Tmainform>(dialogs);
        window->show();
        if (!window->IsListLoaded()) {
            QSignalSpy loaded(window.get(), &Tmainform::ListLoaded);
            EXPECT_TRUE(loaded.wait(60000)) << "the hidden list was not read";
        }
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

    // A drop from the file list, waited for.
    void Drop() {
        window->pickedboxDragDrop(window->FileListBox1);
        WaitIdle();
    }

    // Runs the event loop until the window's command has ended (a minute
    // at most: a generous bound, not a measurement).
    void WaitIdle() {
        if (!window->Busy()) return;
        QSignalSpy idle(window.get(), &Tmainform::Idle);
        ASSERT_TRUE(idle.wait(60000)) << "the command did not end";
    }

    // Runs the event loop until `done()` holds; false when it did not
    // within `ms` milliseconds.
    template <class F>
    static bool WaitFor(F done, int ms = 20000) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > ms) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return true;
    }

    static std::string StorePathOf(const std::string& name) { return store::StorePath(name); }
    // Makes the (empty) store before the window opens.
    static void MakeStore() { ASSERT_TRUE(store::Store::Open(true).store); }

    TempDir dataHome;
    TempDir configHome;
    TempDir work;
    ScriptedDialogs dialogs;
    std::unique_ptr<Tmainform> window;
    QStringList statuses;
};

}  // namespace cloakbox::testing
