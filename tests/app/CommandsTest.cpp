// SPDX-License-Identifier: GPL-3.0-or-later
// Delete Original(s), Open, Refresh Folders, About and Help.
#include "app/FmxUtils.hpp"
#include "components/Aboutfrm.hpp"
#include "components/url1.hpp"
#include "platform/DataFolder.hpp"
#include "tests/app/WindowFixture.hpp"

#include <QAction>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <vector>

namespace cloakbox::testing {
namespace {

// The status line expected once a delete with nothing selected has re-read the browser.
const QString kFileListStatus = "use ctrl or shift click to select multiple files or double-click to open";

// Every desktop open in these tests goes through a replaced shell opener. It records paths instead
// of launching anything.
class Commands : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The hook records each URL as a local path and answers with `takes`, so a test can make
        // the desktop refuse.
        ShellOpener() = [this](const QUrl& url) {
            opened << url.toLocalFile();
            return takes;
        };
    }
    // The default opener is put back before the base tear-down, so later tests do not inherit this
    // hook.
    void TearDown() override {
        RestoreShellOpener();
        WindowTest::TearDown();
    }
    // The window hands on canonical paths, so expectations are resolved the same way.
    // std::filesystem::canonical throws if the path does not exist.
    QString Canonical(const std::string& path) const {
        return QString::fromStdString(std::filesystem::canonical(path).string());
    }
    QStringList opened;
    bool takes = true;   // whether the desktop takes what it is handed
};

// a.txt is removed after being selected, so the confirmed delete reports it as not found and still
// deletes b.txt.
TEST_F(Commands, DeleteOriginalsDeletesTheSelectionAndNamesWhatIsMissing) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) MakeFile(name, "x");
    Form& w = OpenWithPassword();
    SelectFiles({"a.txt", "b.txt"});
    std::filesystem::remove(work / "a.txt");
    statuses.clear();
    dialogs.answers = {true};
    w.BitBtn3->click();
    ASSERT_EQ(dialogs.shown.size(), 2);
    EXPECT_TRUE(dialogs.shown[0].startsWith("Cloakbox|Delete these files")) << dialogs.shown[0].toStdString();
    EXPECT_EQ(dialogs.shown[1], "Cloakbox|a.txt not found");
    EXPECT_TRUE(statuses.contains("b.txt deleted"));
    EXPECT_FALSE(Exists(work / "b.txt"));
    // The list is re-read after the delete and comes back with no selection.
    EXPECT_EQ(Items(w.FileListBox1), QStringList({"c.txt"}));
    EXPECT_TRUE(w.FileListBox1->selectedItems().isEmpty());
    // What was deleted stays on the status line.
    EXPECT_EQ(w->StatusText(), "b.txt deleted");
    EXPECT_TRUE(w.BitBtn3->isEnabled());

    // Nothing selected: nothing deleted, the browser still re-read.
    dialogs.shown.clear();
    // The second click finds nothing selected: no question is asked and c.txt survives.
    w.BitBtn3->click();
    EXPECT_TRUE(dialogs.shown.isEmpty());
    EXPECT_TRUE(Exists(work / "c.txt"));
    EXPECT_EQ(w->StatusText(), kFileListStatus);
}

TEST_F(Commands, OpenHandsTheSelectionToTheDesktopBottomToTop) {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) MakeFile(name, "x");
    Form& w = OpenWithPassword();
    SelectFiles({"a.txt", "b.txt", "d.txt"});
    w.Open1->trigger();
    const QString folder = Canonical(work.Path());
    // The three paths are handed over bottom to top: d.txt, then b.txt, then a.txt. a.txt, handed
    // over last, is the one the status line names.
    EXPECT_EQ(opened, QStringList({folder + "/d.txt", folder + "/b.txt", folder + "/a.txt"}));
    EXPECT_EQ(w->StatusText(), "a.txt opened");

    // A double-click in the file list does the same.
    opened.clear();
    SelectFiles({});
    // Index 2 of the sorted list a, b, c, d is c.txt. The single click and the release around the
    // double-click make a full press sequence on the viewport.
    const QRect c = w.FileListBox1->visualItemRect(w.FileListBox1->item(2));
    QTest::mouseClick(w.FileListBox1->viewport(), Qt::LeftButton, {}, c.center());
    QTest::mouseDClick(w.FileListBox1->viewport(), Qt::LeftButton, {}, c.center());
    QTest::mouseRelease(w.FileListBox1->viewport(), Qt::LeftButton, {}, c.center());
    EXPECT_EQ(opened, QStringList({folder + "/c.txt"}));
    EXPECT_EQ(w->StatusText(), "c.txt opened");
}

TEST_F(Commands, RefreshPassesThroughAnotherFolderAndComesBack) {
    MakeFile("a.txt", "x");
    Form& w = OpenWithPassword();
    const QString here = Canonical(work.Path());
    const QString cwd = QDir::currentPath();
    const QString dataFolder = QString::fromStdString(store::GetWindowsDir());
    const QString home = QString::fromStdString(platform::HomeFolder());

    QSignalSpy moves(&w->FileBrowser().Files(), &FileList::DirectoryChanged);
    SelectFiles({"a.txt"});
    // Selecting a file moves the browser twice, first to the data folder and then to the working
    // folder; the spy records both moves.
    ASSERT_EQ(moves.size(), 2);
    EXPECT_EQ(moves[0][0].toString(), dataFolder);
    EXPECT_EQ(moves[1][0].toString(), here);
    MakeFile("new.txt", "y");
    w.RefreshFolders1->trigger();
    EXPECT_EQ(Items(w.FileListBox1), QStringList({"a.txt", "new.txt"}));
    EXPECT_TRUE(w.FileListBox1->selectedItems().isEmpty());

    // On the store's parent folder it passes through the home folder.
    w->FileBrowser().SetDirectory(dataFolder);
    moves.clear();
    w.RefreshFolders1->trigger();
    ASSERT_EQ(moves.size(), 2);
    EXPECT_EQ(moves[0][0].toString(), QDir::cleanPath(home));
    EXPECT_EQ(moves[1][0].toString(), dataFolder);
    EXPECT_EQ(QDir::currentPath(), cwd) << "the working directory is never changed";
}

// Each trigger creates a new child window, and the test expects both to be visible and not modal.
TEST_F(Commands, AboutOpensANewWindowEachTime) {
    Form& w = OpenWithPassword();
    w.About1->trigger();
    w.About1->trigger();
    const auto abouts = w->findChildren<Taboutfrm1*>();
    ASSERT_EQ(abouts.size(), 2);
    EXPECT_TRUE(abouts[0]->isVisible());
    EXPECT_TRUE(abouts[1]->isVisible());
    EXPECT_FALSE(abouts[0]->isModal());
}

TEST_F(Commands, HelpOpensThePageBesideTheProgram) {
    Form& w = Open();
    TempDir program;
    WriteAll(program / "cloakbox.html", "<html></html>");
    // The trailing slash matters: the help page is looked for directly inside this folder.
    w->SetProgramFolder(QString::fromStdString(program.Path()) + "/");
    w.Help2->trigger();
    EXPECT_EQ(opened, QStringList({QString::fromStdString(program / "cloakbox.html")}));
    EXPECT_TRUE(dialogs.shown.isEmpty());

    // Installed: bin/cloakbox finds share/cloakbox/cloakbox.html.
    TempDir prefix;
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::create_directories(prefix / "share/cloakbox");
    WriteAll(prefix / "share/cloakbox/cloakbox.html", "<html></html>");
    // When the program sits in a bin folder, the page is taken from share/cloakbox beside it.
    w->SetProgramFolder(QString::fromStdString(prefix / "bin") + "/");
    opened.clear();
    w.Help2->trigger();
    EXPECT_EQ(opened, QStringList({QString::fromStdString(prefix / "share/cloakbox/cloakbox.html")}));
}

// When nothing on the desktop opens a file or the help page, the user is
// told, and the status line does not claim it was opened.
TEST_F(Commands, OpenAndHelpSayWhenNothingOpensThem) {
    MakeFile("report.txt", "x");
    Form& w = OpenWithPassword();
    // From here on the hook reports that the desktop took nothing.
    takes = false;
    SelectFiles({"report.txt"});
    statuses.clear();
    w.Open1->trigger();
    EXPECT_EQ(dialogs.shown,
              QStringList({"Cloakbox|report.txt could not be opened: the desktop found nothing to open it with."}));
    EXPECT_FALSE(statuses.contains("report.txt opened"));

    TempDir program;
    WriteAll(program / "cloakbox.html", "<html></html>");
    w->SetProgramFolder(QString::fromStdString(program.Path()) + "/");
    dialogs.shown.clear();
    w.Help2->trigger();
    EXPECT_EQ(dialogs.shown, QStringList({"Cloakbox|The help page " + QString::fromStdString(program / "cloakbox.html") +
                                          " could not be opened: the desktop found nothing to open it with."}));

    // The about window's link leads to the same page, and says so too.
    URL::Opener = [](const QString&) { return false; };
    w.About1->trigger();
    const auto abouts = w->findChildren<Taboutfrm1*>();
    ASSERT_EQ(abouts.size(), 1);
    EXPECT_EQ(abouts[0]->URL1->url(), QUrl::fromLocalFile(QString::fromStdString(program / "cloakbox.html")).toString());
    abouts[0]->URL1->setLabelType(URL::Link);
    dialogs.shown.clear();
    abouts[0]->URL1->Click();
    URL::RestoreDefaultHooks();
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_TRUE(dialogs.shown[0].contains(QString::fromStdString(program / "cloakbox.html") + " could not be opened"))
        << dialogs.shown[0].toStdString();
}

}  // namespace
}  // namespace cloakbox::testing
