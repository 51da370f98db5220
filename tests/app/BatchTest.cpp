// SPDX-License-Identifier: GPL-3.0-or-later
// Unhiding many entries at once: it can be stopped in the save dialog's
// Cancel, by Cancel between dialogs and by closing the window; every entry
// can go into one folder; an empty password unlocks only when the user
// says so.
#include "tests/app/WindowFixture.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace cloakbox::testing {
namespace {

class Batch : public WindowTest {
protected:
    // Hides a.txt, b.txt and c.txt (no wipe) and selects all three.
    Form& OpenWithThree() {
        Form& w = OpenWithPassword();
        w.wipebox->setChecked(false);
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) MakeFile(name, std::string("content of ") + name);
        SelectFiles(names);
        Drop();
        for (const QString& name : names) std::filesystem::remove(work / name.toStdString());
        Select(w.pickedbox, names);
        dialogs.shown.clear();
        statuses.clear();
        return w;
    }
    const QStringList names = {"a.txt", "b.txt", "c.txt"};
    TempDir targets;
};

TEST_F(Batch, StopInTheSaveDialogsQuestionEndsTheBatch) {
    Form& w = OpenWithThree();
    dialogs.saveAnswers = {std::nullopt};
    dialogs.skipAnswers = {false};   // Stop
    w.Unhide1->trigger();
    WaitIdle();
    EXPECT_EQ(dialogs.saves.size(), 1u);
    EXPECT_EQ(dialogs.shown, QStringList({"Cloakbox|Skip c.txt, or stop unhiding the 3 files left?"}));
    EXPECT_EQ(Items(w.pickedbox), names);
    EXPECT_EQ(w->StatusText(), "unhidden 0 of 3; 3 not begun (stopped)");
    EXPECT_TRUE(w.BitBtn1->isEnabled());
}

TEST_F(Batch, CancelBetweenDialogsStopsTheRest) {
    Form& w = OpenWithThree();
    dialogs.saveAnswers = {QString::fromStdString(targets / "c.txt"), QString::fromStdString(targets / "b.txt")};
    // Cancel while c.txt is restored: it stays hidden, no more dialogs.
    w->SetProgressProbe([](store::Phase phase, std::int64_t, std::int64_t) { return phase == store::Phase::Restoring; });
    w.Unhide1->trigger();
    WaitIdle();
    EXPECT_EQ(dialogs.saves.size(), 1u);
    EXPECT_EQ(Items(w.pickedbox), names);
    EXPECT_FALSE(Exists(targets / "c.txt"));
    EXPECT_EQ(w->StatusText(), "unhidden 0 of 3; c.txt not restored (stopped); 2 not begun (stopped)");
}

// Closing the window lets the file under way end, asks for no other and
// then closes.
TEST_F(Batch, ClosingTheWindowStopsAfterTheFileUnderWay) {
    Form& w = OpenWithThree();
    dialogs.saveAnswers = {QString::fromStdString(targets / "c.txt"), QString::fromStdString(targets / "b.txt")};
    std::atomic<bool> closing{false};
    w->SetProgressProbe([&closing](store::Phase phase, std::int64_t done, std::int64_t) {
        if (phase == store::Phase::Restoring && done > 0)
            for (int i = 0; i < 3000 && !closing; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return false;
    });
    w.Unhide1->trigger();
    ASSERT_TRUE(WaitFor([&] { return w->ProgressText().startsWith("restoring c.txt"); }));
    EXPECT_FALSE(w->close()) << "the window waits for the file under way";
    closing = true;
    WaitIdle();
    EXPECT_TRUE(WaitFor([&] { return !w->isVisible(); }));
    EXPECT_EQ(dialogs.saves.size(), 1u);
    EXPECT_EQ(ReadAll(targets / "c.txt"), "content of c.txt");
    EXPECT_EQ(Items(w.pickedbox), QStringList({"a.txt", "b.txt"}));
}

// One folder for all: each file under its own name; one already there is
// asked about (No skips it).
TEST_F(Batch, RestoreAllIntoAFolder) {
    Form& w = OpenWithThree();
    WriteAll(targets / "b.txt", "already here");
    dialogs.folderAnswers = {QString::fromStdString(targets.Path())};
    dialogs.answers = {false};
    w.UnhideToFolder1->trigger();
    WaitIdle();
    EXPECT_TRUE(dialogs.saves.empty());
    ASSERT_EQ(dialogs.folderStarts.size(), 1);
    ASSERT_EQ(dialogs.shown.size(), 2) << dialogs.shown.join("\n").toStdString();
    EXPECT_EQ(dialogs.shown[0], "folder|Restore 3 files into a folder");
    EXPECT_TRUE(dialogs.shown[1].startsWith("Cloakbox|b.txt already exists in ")) << dialogs.shown[1].toStdString();
    EXPECT_EQ(ReadAll(targets / "a.txt"), "content of a.txt");
    EXPECT_EQ(ReadAll(targets / "b.txt"), "already here");
    EXPECT_EQ(ReadAll(targets / "c.txt"), "content of c.txt");
    EXPECT_EQ(Items(w.pickedbox), QStringList({"b.txt"}));
    EXPECT_TRUE(statuses.contains("b.txt skipped")) << statuses.join("\n").toStdString();
    EXPECT_EQ(w->StatusText(), "unhidden 2 of 3; b.txt skipped");

    // Cancelling the folder dialog restores nothing.
    dialogs.shown.clear();
    Select(w.pickedbox, {"b.txt"});
    w.UnhideToFolder1->trigger();
    WaitIdle();
    EXPECT_EQ(Items(w.pickedbox), QStringList({"b.txt"}));
}

// The classic lock took an empty password; a file locked so comes back
// with both fields empty once the user says so.
TEST_F(Batch, AnEmptyPasswordUnlocksOnlyWhenTheUserSaysSo) {
    MakeStore();
    MakeFile("old.txt", "locked with nothing");
    {
        auto opened = store::Store::Open(false);
        ASSERT_TRUE(opened.store);
        store::HideRequest request;
        request.source = work / "old.txt";
        request.password = "";
        request.wipe = false;
        store::Observer quiet;
        ASSERT_EQ(opened.store->Hide(request, quiet).outcome, store::HideOutcome::Hidden);
    }
    std::filesystem::remove(work / "old.txt");
    Form& w = Open();
    Select(w.pickedbox, {"old.txt"});
    dialogs.saveAnswers = {QString::fromStdString(targets / "old.txt")};
    dialogs.answers = {false};
    w.Unhide1->trigger();
    WaitIdle();
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_TRUE(dialogs.shown[0].startsWith("Cloakbox|Both password fields are empty. Unlock with an empty password?"))
        << dialogs.shown[0].toStdString();
    EXPECT_TRUE(dialogs.saves.empty());

    dialogs.answers = {true};
    w.Unhide1->trigger();
    WaitIdle();
    EXPECT_EQ(ReadAll(targets / "old.txt"), "locked with nothing");
    EXPECT_EQ(w.pickedbox->count(), 0);
    EXPECT_EQ(w->StatusText(), "old.txt unhidden");
}

}  // namespace
}  // namespace cloakbox::testing
