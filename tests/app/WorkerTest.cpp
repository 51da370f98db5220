// SPDX-License-Identifier: GPL-3.0-or-later
// Hide and unhide on the window's worker: progress in the status line, a
// window that keeps answering, Cancel at every phase, the store's
// questions asked by the window.
#include "tests/app/WindowFixture.hpp"

#include <QAction>
#include <QCheckBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <tuple>

namespace cloakbox::testing {
namespace {

using store::Phase;

const std::string kBig = RandomBytes(4 << 20, 11);

// Stops the operation at the first report of `phase` with bytes done.
StoreRunner::Probe StopIn(Phase phase) {
    return [phase](Phase now, std::int64_t done, std::int64_t) { return now == phase && done > 0; };
}

TEST_F(WindowTest, TheWindowShowsProgressAndAnswersWhileAFileIsStored) {
    MakeFile("report.bin", kBig);
    Form& w = OpenWithPassword();
    QStringList progress;
    QObject::connect(w.window, &Tmainform::ProgressChanged, [&progress](const QString& text) { progress << text; });
    // The worker waits inside the store, with bytes stored, until the
    // window has shown them: a window that did not answer meanwhile would
    // never get there.
    std::atomic<bool> shown{false};
    std::atomic<bool> waited{false};
    w->SetProgressProbe([&](Phase phase, std::int64_t done, std::int64_t) {
        if (phase == Phase::Storing && done > 0 && !waited.exchange(true))
            for (int i = 0; i < 3000 && !shown; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return false;
    });
    SelectFiles({"report.bin"});
    statuses.clear();
    w.Hide1->trigger();
    ASSERT_TRUE(WaitFor([&] { return w->ProgressText().startsWith("storing report.bin"); }));

    EXPECT_TRUE(w->Busy());
    EXPECT_EQ(w->StatusText(), "adding selected files");
    EXPECT_TRUE(w.CancelButton->isVisible());
    EXPECT_TRUE(w.CancelButton->isEnabled());
    // No second command meanwhile.
    EXPECT_FALSE(w.BitBtn1->isEnabled());
    EXPECT_FALSE(w.BitBtn3->isEnabled());
    for (const QAction* action : {w.Hide1, w.Unhide1, w.Open1}) EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(work / "report.bin"))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.pickedbox->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());

    shown = true;
    WaitIdle();
    EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.join("\n").toStdString();
    EXPECT_EQ(Items(w.pickedbox), QStringList({"report.bin"}));
    EXPECT_EQ(statuses, QStringList({"adding selected files", "added and wiped original file", "hidden"}));
    // Each phase showed, with its share done and the bytes or the pass.
    EXPECT_FALSE(progress.filter("storing report.bin 100% (4 MiB of 4 MiB)").isEmpty()) << progress.join("\n").toStdString();
    EXPECT_FALSE(progress.filter("checking report.bin").isEmpty());
    EXPECT_FALSE(progress.filter("wiping report.bin 100% (pass 9 of 9)").isEmpty()) << progress.join("\n").toStdString();
    EXPECT_FALSE(w.ProgressBar->isVisible());
    EXPECT_FALSE(w.CancelButton->isVisible());
    EXPECT_TRUE(w.BitBtn1->isEnabled());
    EXPECT_TRUE(w.BitBtn3->isEnabled());
    EXPECT_TRUE(w.Hide1->isEnabled());
}

// The progress bar shows as much of its text as fits it, and the whole text
// as its tooltip.
TEST_F(WindowTest, TheProgressTextFitsItsBar) {
    const std::string name = "a-big-file-with-a-name-much-longer-than-the-bar-has-room-for.bin";
    MakeFile(name, kBig);
    Form& w = OpenWithPassword();
    std::atomic<bool> seen{false};
    w->SetProgressProbe([&](Phase phase, std::int64_t done, std::int64_t) {
        if (phase == Phase::Storing && done > 0)
            for (int i = 0; i < 3000 && !seen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return false;
    });
    SelectFiles({QString::fromStdString(name)});
    w.Hide1->trigger();
    ASSERT_TRUE(WaitFor([&] { return w->ProgressText().contains(" of 4 MiB"); }));
    const QString whole = w->ProgressText();
    EXPECT_TRUE(whole.startsWith("storing " + QString::fromStdString(name))) << whole.toStdString();
    EXPECT_TRUE(whole.endsWith(", classic lock")) << whole.toStdString();
    EXPECT_EQ(w.ProgressBar->toolTip(), whole);
    const QString shown = w.ProgressBar->text();
    EXPECT_LT(shown.size(), whole.size());
    EXPECT_LE(QFontMetrics(w.ProgressBar->font()).horizontalAdvance(shown), w.ProgressBar->width());
    seen = true;
    WaitIdle();
}

// Cancel while the file is stored or read back keeps nothing and leaves the
// original as it was; while the original is wiped, the pass under way ends
// and the message says how many passes were done.
struct CancelCase {
    Phase phase;
    const char* name;
    bool kept;               // the store file stays (the wipe was stopped)
    const char* message;
    const char* status;
};

void PrintTo(const CancelCase& c, std::ostream* out) { *out << c.name; }

class CancelHide : public WindowTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelHide, LosesNothing) {
    const CancelCase c = GetParam();
    const std::string original = MakeFile("report.bin", kBig);
    Form& w = OpenWithPassword();
    w->SetProgressProbe(StopIn(c.phase));
    SelectFiles({"report.bin"});
    statuses.clear();
    Drop();
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_TRUE(dialogs.shown[0].contains(QString::fromLatin1(c.message))) << dialogs.shown[0].toStdString();
    EXPECT_EQ(w->StatusText(), c.status);
    EXPECT_EQ(Exists(StorePathOf("report.bin")), c.kept);
    EXPECT_EQ(Items(w.pickedbox), c.kept ? QStringList({"report.bin"}) : QStringList());
    if (c.kept) {
        EXPECT_NE(ReadAll(original).substr(0, 4096), kBig.substr(0, 4096)) << "the first pass was done";
    } else {
        EXPECT_TRUE(ReadAll(original) == kBig) << "the original changed";
        EXPECT_TRUE(std::filesystem::is_empty(store::StoreFolder() + "/.cloakbox-partial"));
    }
    EXPECT_FALSE(w->Busy());
}

INSTANTIATE_TEST_SUITE_P(
    Phases, CancelHide,
    ::testing::Values(CancelCase{Phase::Storing, "Storing", false, "report.bin was not hidden: stopped; the file was left as it is.",
                                 "report.bin not hidden (stopped)"},
                      CancelCase{Phase::Checking, "Checking", false, "report.bin was not hidden: stopped; the file was left as it is.",
                                 "report.bin not hidden (stopped)"},
                      CancelCase{Phase::Wiping, "Wiping", true, "overwriting it was stopped after 1 of 9 passes.",
                                 "report.bin hidden; original overwritten 1 of 9 passes (stopped)"}),
    [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

TEST_F(WindowTest, CancelWhileRestoringKeepsTheFileHiddenAndWritesNothing) {
    MakeFile("report.bin", kBig);
    Form& w = OpenWithPassword();
    w.wipebox->setChecked(false);
    SelectFiles({"report.bin"});
    Drop();
    TempDir targets;
    dialogs.saveAnswers = {QString::fromStdString(targets / "back.bin")};
    w->SetProgressProbe(StopIn(Phase::Restoring));
    Select(w.pickedbox, {"report.bin"});
    w.Unhide1->trigger();
    WaitIdle();
    EXPECT_EQ(dialogs.shown, QStringList({"Cloakbox|report.bin was not restored: stopped; it stays hidden."}));
    EXPECT_FALSE(Exists(targets / "back.bin"));
    EXPECT_TRUE(Exists(StorePathOf("report.bin")));
    EXPECT_EQ(Items(w.pickedbox), QStringList({"report.bin"}));
}

// The user's Cancel (the button, or Esc) stops the file under way and every
// file after it.
TEST_F(WindowTest, EscStopsTheCommandAndTheFilesAfterIt) {
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) MakeFile(name, kBig);
    Form& w = OpenWithPassword();
    SelectFiles({"a.bin", "b.bin", "c.bin"});
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window));
    // The worker waits in c.bin's first bytes until Esc has been pressed.
    std::atomic<bool> pressed{false};
    w->SetProgressProbe([&pressed](Phase phase, std::int64_t done, std::int64_t) {
        if (phase == Phase::Storing && done > 0)
            for (int i = 0; i < 3000 && !pressed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return false;
    });
    w.Hide1->trigger();
    ASSERT_TRUE(w->Busy());
    QTest::keyClick(w.pickedbox, Qt::Key_Escape);
    EXPECT_FALSE(w.CancelButton->isEnabled()) << "Esc reached Cancel";
    pressed = true;
    WaitIdle();
    EXPECT_EQ(w->StatusText(), "hidden 0 of 3; c.bin not hidden (stopped); 2 not begun (stopped)");
    // c.bin was under way; a.bin and b.bin were never started.
    EXPECT_EQ(dialogs.shown, QStringList({"Cloakbox|c.bin was not hidden: stopped; the file was left as it is."}));
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        EXPECT_TRUE(ReadAll(work / name) == kBig) << name;
        EXPECT_FALSE(Exists(StorePathOf(name))) << name;
    }
    EXPECT_EQ(w.pickedbox->count(), 0);
}

// "Create the folder?" is asked by the window while the worker waits for
// the answer: Yes creates it and restores, No keeps the file hidden.
TEST_F(WindowTest, TheStoresQuestionIsAskedByTheWindowAndAnswered) {
    MakeFile("a.txt", "first");
    MakeFile("b.txt", "second");
    Form& w = OpenWithPassword();
    w.wipebox->setChecked(false);
    SelectFiles({"a.txt", "b.txt"});
    Drop();
    TempDir targets;
    const std::string missing = targets / "new/folder";
    dialogs.saveAnswers = {QString::fromStdString(missing + "/b.txt"), QString::fromStdString(targets / "no/a.txt")};
    dialogs.answers = {true, false};
    Select(w.pickedbox, {"a.txt", "b.txt"});
    w.Unhide1->trigger();
    WaitIdle();
    ASSERT_EQ(dialogs.shown.size(), 3) << dialogs.shown.join("\n").toStdString();
    EXPECT_TRUE(dialogs.shown[0].startsWith("Confirm|Destination Directory " + QString::fromStdString(missing)))
        << dialogs.shown[0].toStdString();
    EXPECT_TRUE(dialogs.shown[1].startsWith("Confirm|Destination Directory")) << dialogs.shown[1].toStdString();
    EXPECT_TRUE(dialogs.shown[2].contains("a.txt could not be restored")) << dialogs.shown[2].toStdString();
    EXPECT_EQ(ReadAll(missing + "/b.txt"), "second");
    EXPECT_FALSE(Exists(targets / "no"));
    EXPECT_EQ(Items(w.pickedbox), QStringList({"a.txt"}));
}

// A folder of many small files reports an entry per file; the window
// takes only the latest each time it gets to it, so a worker faster than
// the window fills its queue with one call, not thousands.
TEST(Worker, AFoldersEntriesReachTheWindowAsTheLatestOne) {
    QObject window;
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> seen;
    StoreRunner::Listener listener;
    listener.entry = [&seen](const std::string& relative, std::int64_t done, std::int64_t total) {
        seen.emplace_back(relative, done, total);
    };
    StoreRunner runner(&window, listener);
    std::promise<void> reported;
    runner.Run([&reported](store::Observer& observer) {
        for (int i = 0; i < 10000; ++i) observer.Entry("f" + std::to_string(i), i, 10000);
        reported.set_value();
    });
    // The window's loop does not run meanwhile.
    reported.get_future().wait();
    QCoreApplication::processEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_tuple(std::string("f9999"), std::int64_t(9999), std::int64_t(10000)));

    // Once the window has taken it, the next entry comes on its own.
    std::promise<void> again;
    runner.Run([&again](store::Observer& observer) {
        observer.Entry("next", 1, 2);
        again.set_value();
    });
    again.get_future().wait();
    QCoreApplication::processEvents();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(std::get<0>(seen[1]), "next");
}

}  // namespace
}  // namespace cloakbox::testing
