// SPDX-License-Identifier: GPL-3.0-or-later
// What the status line says of each store result, and the line that ends a
// command.
#include "app/Outcome.hpp"

#include <gtest/gtest.h>

namespace cloakbox::testing {
namespace {

// Builds a hidden-file result. passesAsked is 9 unless no wipe was asked, so a partial wipe reads
// "n of 9 passes".
store::HideResult Hidden(store::WipeEnd wipe, std::int64_t passes, const char* reason = "") {
    store::HideResult r;
    r.outcome = store::HideOutcome::Hidden;
    r.name = "report.txt";
    r.wipe = wipe;
    r.passes = passes;
    r.passesAsked = wipe == store::WipeEnd::NotAsked ? 0 : 9;
    r.reason = reason;
    return r;
}

// Builds a refused result. It carries a message but no wipe data.
store::HideResult NotHidden(store::HideOutcome outcome, const char* reason) {
    store::HideResult r;
    r.outcome = outcome;
    r.name = "report.txt";
    r.reason = reason;
    r.message = "report.txt could not be hidden";
    return r;
}

TEST(Outcome, EachHideResultInWords) {
    const struct {
        store::HideResult result;
        const char* status;
        bool asAsked;
    } cases[] = {
        {Hidden(store::WipeEnd::NotAsked, 0), "", true},
        {Hidden(store::WipeEnd::Done, 9), "added and wiped original file", true},
        {Hidden(store::WipeEnd::Stopped, 1, "stopped"), "report.txt hidden; original overwritten 1 of 9 passes (stopped)",
         false},
        {Hidden(store::WipeEnd::Failed, 3, "No space left on device"),
         "report.txt hidden; original overwritten 3 of 9 passes (failed: No space left on device)", false},
        {Hidden(store::WipeEnd::NotStarted, 0, "it changed while it was being hidden"),
         "report.txt hidden; original not overwritten (it changed while it was being hidden)", false},
        {NotHidden(store::HideOutcome::AlreadyStored, "already hidden"), "report.txt not hidden (already hidden)",
         false},
        {NotHidden(store::HideOutcome::Cancelled, "stopped"), "report.txt not hidden (stopped)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Each result goes through HideWords and is checked for status, asAsked and done.
        const Words words = HideWords(c.result);
        EXPECT_EQ(words.status.toStdString(), c.status);
        EXPECT_EQ(words.asAsked, c.asAsked);
        // done follows the outcome alone: it is true only for Hidden, whatever happened to the
        // wipe.
        EXPECT_EQ(words.done, c.result.outcome == store::HideOutcome::Hidden);
    }
}

// A folder's line says how many files it held and how many of them were
// overwritten; the reason is the store's, the names are in its message.
TEST(Outcome, EachFolderHideResultInWords) {
    // A folder result is built on Hidden, so passesAsked is again 9 or 0. Only the file counts
    // change the text.
    const auto folder = [](store::WipeEnd wipe, std::int64_t files, std::int64_t wiped, const char* reason = "") {
        store::HideResult r = Hidden(wipe, wipe == store::WipeEnd::NotAsked ? 0 : 9, reason);
        r.name = "album";
        r.folder = true;
        r.files = files;
        r.filesWiped = wiped;
        // A message is set only when a reason is given; an empty reason leaves it empty.
        if (*reason) r.message = "Not overwritten, because they changed while the folder was being hidden: a.txt.";
        return r;
    };
    const struct {
        store::HideResult result;
        const char* status;
        bool asAsked;
    } cases[] = {
        {folder(store::WipeEnd::NotAsked, 3, 0), "album hidden (a folder of 3 files)", true},
        {folder(store::WipeEnd::Done, 1, 1), "album hidden (a folder of 1 file); every file overwritten", true},
        {folder(store::WipeEnd::Done, 0, 0), "album hidden (a folder without files)", true},
        {folder(store::WipeEnd::NotStarted, 3, 2, "1 file of 3 were left as they are"),
         "album hidden (a folder of 3 files); 2 of 3 files overwritten (1 file of 3 were left as they are)", false},
        {folder(store::WipeEnd::Failed, 3, 1, "2 files of 3 could not be overwritten"),
         "album hidden (a folder of 3 files); 1 of 3 files overwritten (failed: 2 files of 3 could not be "
         "overwritten)",
         false},
        {folder(store::WipeEnd::Stopped, 3, 1, "stopped"),
         "album hidden (a folder of 3 files); 1 of 3 files overwritten (stopped)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const Words words = HideWords(c.result);
        EXPECT_EQ(words.status.toStdString(), c.status);
        EXPECT_EQ(words.asAsked, c.asAsked);
        // Every case here is Hidden, so done holds throughout.
        EXPECT_TRUE(words.done);
        // The store's message, which names the files, is passed through unchanged.
        EXPECT_EQ(words.message.toStdString(), c.result.message);
    }
    // Not hidden, it reads as a file does.
    store::HideResult refused = NotHidden(store::HideOutcome::NotStored, "it holds 1 special file");
    refused.name = "album";
    refused.folder = true;
    // A refused folder gets no folder wording, only its name, "not hidden" and the reason.
    EXPECT_EQ(HideWords(refused).status, "album not hidden (it holds 1 special file)");
}

TEST(Outcome, EachRestoreResultInWords) {
    store::RestoreResult removed;
    removed.outcome = store::RestoreOutcome::Restored;
    removed.removed = true;
    // The same success, but the hidden copy was kept: removed is false and it gets its own reason.
    store::RestoreResult kept = removed;
    kept.removed = false;
    kept.reason = "no checksum to check it against";
    store::RestoreResult wrong;
    wrong.outcome = store::RestoreOutcome::WrongPassword;
    wrong.reason = "wrong password";
    // Restored with the copy removed reads "unhidden" and counts as done as asked. Kept reads
    // "restored, still hidden" with its reason and does not count as asked.
    EXPECT_EQ(RestoreWords("a.txt", removed).status, "a.txt unhidden");
    EXPECT_TRUE(RestoreWords("a.txt", removed).asAsked);
    EXPECT_EQ(RestoreWords("a.txt", kept).status, "a.txt restored, still hidden (no checksum to check it against)");
    EXPECT_FALSE(RestoreWords("a.txt", kept).asAsked);
    EXPECT_EQ(RestoreWords("a.txt", wrong).status, "a.txt not restored (wrong password)");
    EXPECT_EQ(SkippedWords("a.txt").status, "a.txt skipped");
}

TEST(Outcome, TheLastLineOfACommand) {
    // The constructor takes the number of items the command was asked to handle.
    CommandReport plain(2);
    plain.Add(HideWords(Hidden(store::WipeEnd::Done, 9)));
    plain.Add(HideWords(Hidden(store::WipeEnd::NotAsked, 0)));
    // When every item was hidden, the whole line is "hidden".
    EXPECT_EQ(plain.HideSummary(false), "hidden");

    CommandReport one(1);
    one.Add(HideWords(Hidden(store::WipeEnd::Stopped, 1, "stopped")));
    // With a single item, the summary is that item's own status.
    EXPECT_EQ(one.HideSummary(true), "report.txt hidden; original overwritten 1 of 9 passes (stopped)");

    CommandReport stopped(4);
    stopped.Add(HideWords(Hidden(store::WipeEnd::Done, 9)));
    stopped.Add(HideWords(NotHidden(store::HideOutcome::Cancelled, "stopped")));
    // Four were asked but two reported: one hidden and one cancelled. The other 4 - 2 = 2 are
    // counted as not begun, with the stop as the reason.
    EXPECT_EQ(stopped.HideSummary(true), "hidden 1 of 4; report.txt not hidden (stopped); 2 not begun (stopped)");

    CommandReport unhide(2);
    store::RestoreResult removed;
    removed.outcome = store::RestoreOutcome::Restored;
    removed.removed = true;
    unhide.Add(RestoreWords("a.txt", removed));
    unhide.Add(RestoreWords("b.txt", removed));
    // An unhide where every file was unhidden leaves an empty summary.
    EXPECT_EQ(unhide.UnhideSummary(false), "");
    CommandReport skipped(2);
    skipped.Add(SkippedWords("b.txt"));
    skipped.Add(RestoreWords("a.txt", removed));
    // Otherwise the line gives the unhidden count of those asked and lists the item that was
    // skipped.
    EXPECT_EQ(skipped.UnhideSummary(false), "unhidden 1 of 2; b.txt skipped");
}

}  // namespace
}  // namespace cloakbox::testing
