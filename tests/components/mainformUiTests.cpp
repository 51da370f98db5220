// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's form description: every control the window's code
// reaches by name is there, in its group, at its place, and the pictures it
// names are in the resources.
#include "ui_mainform.h"

#include <gtest/gtest.h>

#include <QMainWindow>

namespace {

// Builds the generated Ui::Tmainform onto a bare QMainWindow and checks the form on its own, with
// none of the window's code: each named control's parent group and geometry, the controls'
// starting states, the File and Help menus, and the Tab order. Each Place row gives a control's
// object name, its parent widget's object name and its geometry relative to that parent. The
// fixture runs setupUi in SetUp, so every test starts from a fresh form.
struct Place {
    const char* name;
    const char* parent;
    QRect geometry;
};

// Geometries are in parent coordinates. For example, ekey sits at 8,16 inside GroupBox3, which
// itself sits at 0,0 in the central widget.
const Place kPlaces[] = {
    {"GroupBox3", "centralWidget", {0, 0, 241, 41}},
    {"ekey", "GroupBox3", {8, 16, 105, 21}},
    {"ekey2", "GroupBox3", {128, 16, 105, 21}},
    {"GroupBox5", "centralWidget", {0, 43, 241, 70}},
    {"chdatebox", "GroupBox5", {8, 16, 97, 17}},
    {"encryptbox", "GroupBox5", {128, 16, 46, 17}},
    {"wipebox", "GroupBox5", {184, 16, 49, 17}},
    {"DateTimePicker1", "GroupBox5", {8, 40, 97, 21}},
    {"multiplier", "GroupBox5", {184, 43, 50, 22}},
    {"GroupBox1", "centralWidget", {0, 112, 241, 273}},
    {"DriveComboBox1", "GroupBox1", {8, 16, 225, 19}},
    {"dirtree1", "GroupBox1", {8, 40, 225, 100}},
    {"FileListBox1", "GroupBox1", {8, 144, 225, 100}},
    {"Edit1", "GroupBox1", {8, 248, 225, 21}},
    {"GroupBox2", "centralWidget", {248, 0, 241, 345}},
    {"pickedbox", "GroupBox2", {8, 16, 225, 321}},
    {"Panel2", "centralWidget", {248, 349, 241, 36}},
    {"decryptbox", "Panel2", {8, 10, 97, 17}},
    {"Panel1", "centralWidget", {248, 390, 241, 60}},
    {"BitBtn1", "Panel1", {10, 9, 220, 41}},
    {"GroupBox4", "centralWidget", {0, 384, 241, 65}},
    {"BitBtn3", "GroupBox4", {10, 16, 220, 41}},
};

class MainForm : public ::testing::Test {
protected:
    void SetUp() override { ui.setupUi(&window); }
    QMainWindow window;
    Ui::Tmainform ui;
};

TEST_F(MainForm, EveryControlSitsInItsGroupAtItsPlace) {
    for (const Place& p : kPlaces) {
        SCOPED_TRACE(p.name);
        auto* w = window.findChild<QWidget*>(QString::fromLatin1(p.name));
        ASSERT_NE(w, nullptr);
        // parentWidget is the direct parent, so a control placed straight on the central widget
        // instead of in its group fails here.
        EXPECT_EQ(w->parentWidget()->objectName(), p.parent);
        EXPECT_EQ(w->geometry(), p.geometry);
    }
    // The form's status bar and menu bar must be the ones installed on the window, not extra
    // widgets.
    EXPECT_EQ(ui.status, window.statusBar());
    EXPECT_EQ(ui.MainMenu1, window.menuBar());
}

TEST_F(MainForm, InitialStateOfTheControls) {
    EXPECT_EQ(ui.ekey->echoMode(), QLineEdit::Password);
    EXPECT_EQ(ui.ekey2->echoMode(), QLineEdit::Password);
    // All four check boxes start checked.
    for (QCheckBox* box : {ui.chdatebox, ui.encryptbox, ui.wipebox, ui.decryptbox}) {
        EXPECT_TRUE(box->isChecked()) << box->objectName().toStdString();
    }
    EXPECT_EQ(ui.DateTimePicker1->dateTime(), QDateTime(QDate(2002, 10, 18), QTime(20, 26, 36)));
    EXPECT_TRUE(ui.DateTimePicker1->calendarPopup());
    // The spin box runs from 1 to 10 and starts at 2.
    EXPECT_EQ(ui.multiplier->minimum(), 1);
    EXPECT_EQ(ui.multiplier->maximum(), 10);
    EXPECT_EQ(ui.multiplier->value(), 2);
    EXPECT_EQ(ui.Edit1->text(), "*.*");
    EXPECT_EQ(ui.FileListBox1->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_TRUE(ui.FileListBox1->dragEnabled());
    EXPECT_EQ(ui.pickedbox->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_TRUE(ui.pickedbox->isSortingEnabled());
    // Both big buttons start disabled. A picture missing from the resources would leave a null
    // icon.
    EXPECT_FALSE(ui.BitBtn1->isEnabled());
    EXPECT_FALSE(ui.BitBtn3->isEnabled());
    EXPECT_FALSE(ui.BitBtn1->icon().isNull());
    EXPECT_FALSE(ui.BitBtn3->icon().isNull());
    EXPECT_EQ(window.windowTitle(), "Cloakbox");
}

TEST_F(MainForm, MenuCommands) {
    const QList<QAction*> file = ui.File1->actions();
    const QList<QAction*> help = ui.Help1->actions();
    // Six entries in the File menu: four commands, with separators at positions 2 and 4.
    ASSERT_EQ(file.size(), 6);
    EXPECT_EQ(file[0], ui.Open1);
    EXPECT_EQ(file[1], ui.RefreshFolders1);
    EXPECT_TRUE(file[2]->isSeparator());
    EXPECT_EQ(file[3], ui.StrongLock1);
    EXPECT_TRUE(file[4]->isSeparator());
    EXPECT_EQ(file[5], ui.Exit1);
    EXPECT_EQ(ui.StrongLock1->text(), "&Strong Lock");
    EXPECT_TRUE(ui.StrongLock1->isCheckable());
    EXPECT_FALSE(ui.StrongLock1->isChecked()) << "the classic lock is the default";
    // The Help menu holds exactly About and Help, in that order.
    EXPECT_EQ(help, (QList<QAction*>{ui.About1, ui.Help2}));
    EXPECT_EQ(ui.Exit1->text(), "E&xit");
    EXPECT_EQ(ui.Help2->text(), "&Help");
}

TEST_F(MainForm, TabOrderGoesGroupByGroup) {
    const QWidget* const order[] = {ui.DriveComboBox1, ui.dirtree1,   ui.FileListBox1, ui.Edit1,
                                    ui.pickedbox,      ui.ekey,       ui.ekey2,        ui.BitBtn1,
                                    ui.BitBtn3,        ui.decryptbox, ui.chdatebox,    ui.encryptbox,
                                    ui.wipebox,        ui.multiplier, ui.DateTimePicker1};
    // Each adjacent pair is checked, so i stops one short of the last entry.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        const QWidget* next = order[i]->nextInFocusChain();
        // Skip what Tab never stops at, and the inner parts of a composite
        // control (the line edit of the spin box and of the date box).
        while (next != order[i + 1] &&
               (!(next->focusPolicy() & Qt::TabFocus) || order[i]->isAncestorOf(next))) {
            next = next->nextInFocusChain();
        }
        // Object names are compared, so a failure names the widget that was found instead.
        EXPECT_EQ(next->objectName(), order[i + 1]->objectName()) << "after " << order[i]->objectName().toStdString();
    }
}

}  // namespace
