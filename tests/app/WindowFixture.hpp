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
#include <QTest>
#include <QtWidgets>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

// Qt strings in test failures as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace cloakbox::testing {

// The window's controls, found by their object names (the form's names),
// as a user's tools see them; -> reaches the window itself.
struct Form {
    Tmainform* window = nullptr;
    QGroupBox *GroupBox3 = nullptr, *GroupBox5 = nullptr, *GroupBox1 = nullptr, *GroupBox2 = nullptr,
              *GroupBox4 = nullptr;
    QLineEdit *ekey = nullptr, *ekey2 = nullptr, *Edit1 = nullptr;
    QCheckBox *chdatebox = nullptr, *encryptbox = nullptr, *wipebox = nullptr, *decryptbox = nullptr;
    QDateTimeEdit* DateTimePicker1 = nullptr;
    QLabel* Label1 = nullptr;
    QSpinBox* multiplier = nullptr;
    QComboBox* DriveComboBox1 = nullptr;
    QListWidget *dirtree1 = nullptr, *FileListBox1 = nullptr, *pickedbox = nullptr;
    QFrame *Panel1 = nullptr, *Panel2 = nullptr;
    QPushButton *BitBtn1 = nullptr, *BitBtn3 = nullptr;
    QStatusBar* status = nullptr;
    QLabel* statusPanel = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QMenu *File1 = nullptr, *Help1 = nullptr;
    QAction *Open1 = nullptr, *RefreshFolders1 = nullptr, *Exit1 = nullptr, *About1 = nullptr, *Help2 = nullptr,
            *StrongLock1 = nullptr, *Hide1 = nullptr, *Unhide1 = nullptr, *UnhideToFolder1 = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QToolButton* CancelButton = nullptr;

    Tmainform* operator->() const { return window; }

    template <class T>
    static void Find(Tmainform& w, T*& field, const char* name) {
        field = w.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(field, nullptr) << "no control named " << name;
    }
    static Form Of(Tmainform& w) {
        Form f;
        f.window = &w;
#define CLOAKBOX_FIND(name) Find(w, f.name, #name)
        CLOAKBOX_FIND(GroupBox3);
        CLOAKBOX_FIND(GroupBox5);
        CLOAKBOX_FIND(GroupBox1);
        CLOAKBOX_FIND(GroupBox2);
        CLOAKBOX_FIND(GroupBox4);
        CLOAKBOX_FIND(ekey);
        CLOAKBOX_FIND(ekey2);
        CLOAKBOX_FIND(Edit1);
        CLOAKBOX_FIND(chdatebox);
        CLOAKBOX_FIND(encryptbox);
        CLOAKBOX_FIND(wipebox);
        CLOAKBOX_FIND(decryptbox);
        CLOAKBOX_FIND(DateTimePicker1);
        CLOAKBOX_FIND(Label1);
        CLOAKBOX_FIND(multiplier);
        CLOAKBOX_FIND(DriveComboBox1);
        CLOAKBOX_FIND(dirtree1);
        CLOAKBOX_FIND(FileListBox1);
        CLOAKBOX_FIND(pickedbox);
        CLOAKBOX_FIND(Panel1);
        CLOAKBOX_FIND(Panel2);
        CLOAKBOX_FIND(BitBtn1);
        CLOAKBOX_FIND(BitBtn3);
        CLOAKBOX_FIND(status);
        CLOAKBOX_FIND(statusPanel);
        CLOAKBOX_FIND(MainMenu1);
        CLOAKBOX_FIND(File1);
        CLOAKBOX_FIND(Help1);
        CLOAKBOX_FIND(Open1);
        CLOAKBOX_FIND(RefreshFolders1);
        CLOAKBOX_FIND(Exit1);
        CLOAKBOX_FIND(About1);
        CLOAKBOX_FIND(Help2);
        CLOAKBOX_FIND(StrongLock1);
        CLOAKBOX_FIND(Hide1);
        CLOAKBOX_FIND(Unhide1);
        CLOAKBOX_FIND(UnhideToFolder1);
        CLOAKBOX_FIND(ProgressBar);
        CLOAKBOX_FIND(CancelButton);
#undef CLOAKBOX_FIND
        return f;
    }
};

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
    Form& Open() {
        window = std::make_unique<Tmainform>(dialogs);
        form = Form::Of(*window);
        window->show();
        if (!window->IsListLoaded()) {
            QSignalSpy loaded(window.get(), &Tmainform::ListLoaded);
            EXPECT_TRUE(loaded.wait(60000)) << "the hidden list was not read";
        }
        statuses.clear();
        QObject::connect(window.get(), &Tmainform::StatusChanged,
                         [this](const QString& text) { statuses << text; });
        return form;
    }

    // Opens the window and gets past Step 1 with `password` typed twice.
    Form& OpenWithPassword(const QString& password = QStringLiteral("secret")) {
        Open();
        form.ekey->setText(password);
        form.ekey2->setText(password);
        EnterSecondField();
        LeaveSecondField();
        return form;
    }

    // The focus comes into the second password field, or leaves it (Tab),
    // as the user moves it.
    void EnterSecondField() {
        QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
        QApplication::sendEvent(form.ekey2, &in);
    }
    void LeaveSecondField() {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(form.ekey2, &out);
        QApplication::processEvents();
    }

    // The hidden list's double-click on its current entry (the selection
    // as it is).
    void DoubleClickHidden() {
        QListWidget* list = form.pickedbox;
        QListWidgetItem* item = list->selectedItems().value(0);
        ASSERT_NE(item, nullptr);
        Q_EMIT list->doubleClicked(list->indexFromItem(item));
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
        form.RefreshFolders1->trigger();
        Select(form.FileListBox1, names);
    }

    // A hide of the file list's selection (Ctrl+H, as a drop on the hidden
    // list does), waited for.
    void Drop() {
        form.Hide1->trigger();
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
    Form form;
    QStringList statuses;
};

}  // namespace cloakbox::testing
