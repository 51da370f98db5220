// SPDX-License-Identifier: GPL-3.0-or-later
// Many files hidden in one call: committed in groups, each file proven as
// alone, no original touched before its group is on the device, and a
// failure or a stop in the middle costs no other file.
#include "platform/DosTime.hpp"
#include "platform/Files.hpp"
#include "tests/store/StoreFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>
#include <string>
#include <unistd.h>
#include <vector>

namespace cloakbox::store {
namespace {

using testing::Exists;
using testing::RandomBytes;
using testing::ReadAll;
using testing::WriteAll;

// Records the order of what a batch reports, and stops it (for good, as a
// signal or the window's Cancel does) when told.
class BatchObserver : public Observer {
public:
    std::vector<std::string> events;
    int filesBegun = 0;
    // Stop once this many files have begun storing, or at the first wipe.
    int stopAtFile = 0;
    bool stopAtWipe = false;
    // Runs once, when the first file of the call is read back.
    std::function<void()> onFirstCheck;

    void Progress(Phase phase, std::int64_t done, std::int64_t) override {
        if (phase == Phase::Storing && done == 0 && ++filesBegun == stopAtFile) stopped_ = true;
        if (phase == Phase::Wiping && stopAtWipe) stopped_ = true;
        if (phase == Phase::Checking && onFirstCheck) std::exchange(onFirstCheck, nullptr)();
    }
    void Listed(const std::string& name) override { events.push_back("listed " + name); }
    void Wiped(const std::string& name, std::int64_t) override { events.push_back("wiped " + name); }
    bool Cancelled() override { return stopped_; }

    // Where the event is in the order; events.size() when it is not there.
    std::size_t At(const std::string& event) const {
        return static_cast<std::size_t>(std::find(events.begin(), events.end(), event) - events.begin());
    }

private:
    bool stopped_ = false;
};

class HideAll : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        store = OpenStore();
        ASSERT_TRUE(store);
        options.password = "secret";
        options.packedDate = platform::PackDosDateTime(2002, 10, 18, 20, 26, 36);
        options.multiplier = 9;   // two passes keep the tests quick
    }
    void TearDown() override {
        platform::faults::Reset();
        StoreFixture::TearDown();
    }

    // Makes n files f000.. of a few KiB each, different bytes for each.
    std::vector<std::string> MakeFiles(int n, const std::string& prefix = "f") {
        std::vector<std::string> paths;
        for (int i = 0; i < n; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%s%03d", prefix.c_str(), i);
            paths.push_back(work / name);
            const auto n = static_cast<std::size_t>(i);
            bytes[paths.back()] = RandomBytes(1000 + 37 * n, 100 + static_cast<std::uint32_t>(n));
            WriteAll(paths.back(), bytes[paths.back()]);
        }
        return paths;
    }

    // Whether the hidden name comes back as exactly `expected`, and leaves
    // the store.
    ::testing::AssertionResult ComesBack(const std::string& name, const std::string& expected) {
        RestoreRequest r;
        r.name = name;
        r.target = work / ("back-" + name);
        r.password = options.password;
        RecordingObserver quiet;
        const RestoreResult result = store->Restore(r, quiet);
        if (result.outcome != RestoreOutcome::Restored || !result.removed)
            return ::testing::AssertionFailure() << name << ": " << result.message;
        if (ReadAll(r.target) != expected) return ::testing::AssertionFailure() << name << " came back different";
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<Store> store;
    HideRequest options;
    BatchObserver observer;
    std::map<std::string, std::string> bytes;
};

// More files than one group holds, in every form and with each way of
// naming a store file: each is hidden, proven and wiped as alone; each
// group is listed (and its records written) before any of its originals
// is overwritten, and the next group only after that.
TEST_F(HideAll, EveryFileOfManyIsHiddenProvenAndWipedGroupAfterGroup) {
    struct Case {
        const char* label;
        StoredForm form;
        bool named;   // as on a file system without unnamed files
        int files;
        bool noSyncfs = false;   // each file and folder flushed on its own
    };
    const int many = static_cast<int>(Store::kGroupFiles) + 6;
    for (const Case& c : {Case{"locked", StoredForm::Locked, false, many},
                          Case{"plain", StoredForm::Plain, false, many},
                          Case{"locked, named files", StoredForm::Locked, true, many},
                          Case{"strong", StoredForm::StrongLocked, false, 3},
                          Case{"locked, without syncfs", StoredForm::Locked, false, 5, true},
                          Case{"strong, without syncfs", StoredForm::StrongLocked, false, 2, true}}) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(work.Path());
        std::filesystem::create_directories(work.Path());
        platform::faults::RefuseUnnamedFiles(c.named);
        platform::faults::RefuseSyncfs(c.noSyncfs);
        options.form = c.form;
        BatchObserver observer;
        const std::vector<std::string> sources = MakeFiles(c.files);

        const std::vector<HideResult> results = store->HideAll(options, sources, observer);
        platform::faults::Reset();
        ASSERT_EQ(results.size(), sources.size());
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const std::string name = platform::BareName(sources[i]);
            EXPECT_EQ(results[i].name, name);
            EXPECT_EQ(results[i].outcome, HideOutcome::Hidden) << results[i].message;
            EXPECT_EQ(results[i].wipe, WipeEnd::Done) << results[i].message;
            EXPECT_EQ(results[i].passes, 2);
            EXPECT_NE(ReadAll(sources[i]), bytes[sources[i]]) << name << " was not overwritten";
            if (c.form != StoredForm::StrongLocked) {
                EXPECT_TRUE(Exists(SumsFolder() + "/" + ReverseName(name))) << name << " has no record";
            }
        }
        // The order: every name of a group listed before its first wipe,
        // and the next group's names only after its last.
        const std::size_t group = std::min<std::size_t>(Store::kGroupFiles, sources.size());
        const auto listed = [&](std::size_t i) { return observer.At("listed " + platform::BareName(sources[i])); };
        const auto wiped = [&](std::size_t i) { return observer.At("wiped " + platform::BareName(sources[i])); };
        for (std::size_t i = 0; i < group; ++i) EXPECT_LT(listed(i), wiped(0)) << i;
        for (std::size_t i = group; i < sources.size(); ++i) EXPECT_GT(listed(i), wiped(group - 1)) << i;
        for (std::size_t i = 0; i < sources.size(); ++i)
            EXPECT_TRUE(ComesBack(platform::BareName(sources[i]), bytes[sources[i]]));
        EXPECT_TRUE(StoreFiles().empty());
        EXPECT_TRUE(Records().empty());
    }
}

// What cannot be hidden is reported in its place and stops no other file;
// a name that comes twice in one call is hidden once. A folder goes as
// one entry, between the files around it.
TEST_F(HideAll, AFailureInTheMiddleCostsNoOtherFile) {
    const std::vector<std::string> files = MakeFiles(4);
    // Already hidden before the call.
    WriteAll(work / "old", "hidden first");
    options.source = work / "old";
    options.wipe = false;
    ASSERT_EQ(store->Hide(options, observer).outcome, HideOutcome::Hidden);
    WriteAll(work / "old", "a newer old");
    ASSERT_EQ(::symlink((work / "f000").c_str(), (work / "link").c_str()), 0);
    std::filesystem::create_directories(work / "sub");
    WriteAll(work / "sub/f001", "the same name again");
    std::filesystem::create_directories(work / "tree/inner");
    WriteAll(work / "tree/inner/leaf", "a leaf");
    options.wipe = true;

    const std::vector<std::string> sources{files[0],        work / "missing", work / "old", files[1], work / "link",
                                           work / "sub/f001", work / "tree",    files[2],     "relative", files[3]};
    const std::vector<HideResult> results = store->HideAll(options, sources, observer);
    ASSERT_EQ(results.size(), sources.size());
    using enum HideOutcome;
    const std::vector<HideOutcome> expected{Hidden, NotStored, AlreadyStored, Hidden,    NotStored,
                                            AlreadyStored, Hidden, Hidden,    NotStored, Hidden};
    for (std::size_t i = 0; i < sources.size(); ++i)
        EXPECT_EQ(results[i].outcome, expected[i]) << sources[i] << ": " << results[i].message;
    EXPECT_TRUE(results[6].folder);
    EXPECT_EQ(ReadAll(work / "old"), "a newer old");
    EXPECT_EQ(ReadAll(work / "sub/f001"), "the same name again");
    EXPECT_EQ(std::filesystem::read_symlink(work / "link"), work / "f000");
    EXPECT_TRUE(ComesBack("old", "hidden first"));
    for (const auto& file : files) EXPECT_TRUE(ComesBack(platform::BareName(file), bytes[file]));
    EXPECT_TRUE(store->IsFolderEntry("tree"));
}

// A stop ends the file under way and begins no other; what a group
// committed before it stays hidden, and what was only written is not
// kept. A stop during a group's wipes begins no other wipe: those
// originals stay, hidden.
TEST_F(HideAll, AStopKeepsWhatWasCommittedAndTouchesNothingAfterIt) {
    const int many = static_cast<int>(Store::kGroupFiles) + 6;
    const std::vector<std::string> sources = MakeFiles(many);
    const std::size_t stopAt = Store::kGroupFiles + 3;   // the third file of the second group
    observer.stopAtFile = static_cast<int>(stopAt);
    const std::vector<HideResult> results = store->HideAll(options, sources, observer);
    ASSERT_EQ(results.size(), stopAt);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string name = platform::BareName(sources[i]);
        if (i < Store::kGroupFiles) {
            EXPECT_EQ(results[i].outcome, HideOutcome::Hidden) << name;
            EXPECT_EQ(results[i].wipe, WipeEnd::Done) << name;
            EXPECT_TRUE(ComesBack(name, bytes[sources[i]]));
            continue;
        }
        if (i < stopAt) {
            EXPECT_EQ(results[i].outcome, HideOutcome::Cancelled) << name;
        }
        EXPECT_EQ(ReadAll(sources[i]), bytes[sources[i]]) << name;
        EXPECT_FALSE(store->IsStored(name)) << name;
    }
    EXPECT_TRUE(StoreFiles().empty());
    EXPECT_TRUE(Records().empty());

    // Stopped in the first wipe of a group.
    std::filesystem::remove_all(work.Path());
    std::filesystem::create_directories(work.Path());
    const std::vector<std::string> few = MakeFiles(5, "g");
    BatchObserver wiping;
    wiping.stopAtWipe = true;
    options.multiplier = 5;   // six passes
    const std::vector<HideResult> wiped = store->HideAll(options, few, wiping);
    ASSERT_EQ(wiped.size(), few.size());
    // A file this small ends its wipe before the stop is seen.
    EXPECT_TRUE(wiped[0].wipe == WipeEnd::Done || wiped[0].wipe == WipeEnd::Stopped) << wiped[0].message;
    for (std::size_t i = 0; i < few.size(); ++i) {
        const std::string name = platform::BareName(few[i]);
        EXPECT_EQ(wiped[i].outcome, HideOutcome::Hidden) << name;
        if (i > 0) {
            EXPECT_EQ(wiped[i].wipe, WipeEnd::Stopped) << name;
            EXPECT_EQ(wiped[i].passes, 0) << name;
            EXPECT_EQ(wiped[i].message,
                      few[i] + " was hidden; overwriting it was stopped before it began (0 of 6 passes).");
            EXPECT_EQ(ReadAll(few[i]), bytes[few[i]]) << name;
        }
        EXPECT_TRUE(ComesBack(name, bytes[few[i]]));
    }
}

// The flush that puts a group's names and records on the device fails: no
// original of the group is overwritten, and each says why. A flush that
// fails before anything is named keeps nothing and touches nothing.
TEST_F(HideAll, NoOriginalIsOverwrittenUnlessItsGroupReachedTheDevice) {
    for (const bool noSyncfs : {false, true}) {
        SCOPED_TRACE(noSyncfs ? "each file flushed on its own" : "syncfs");
        const std::vector<std::string> sources = MakeFiles(5);
        BatchObserver observer;
        // After the group's bytes were flushed (or the first file's) and
        // before its names were.
        observer.onFirstCheck = [] { platform::faults::FailSync(true); };
        platform::faults::RefuseSyncfs(noSyncfs);
        const std::vector<HideResult> results = store->HideAll(options, sources, observer);
        platform::faults::Reset();
        ASSERT_EQ(results.size(), sources.size());
        int hidden = 0;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const std::string name = platform::BareName(sources[i]);
            EXPECT_EQ(ReadAll(sources[i]), bytes[sources[i]]) << name;
            EXPECT_EQ(observer.At("wiped " + name), observer.events.size()) << name;
            if (results[i].outcome != HideOutcome::Hidden) {
                // Flushed on its own after the fault: not kept.
                EXPECT_EQ(results[i].outcome, HideOutcome::NotStored) << name;
                EXPECT_FALSE(store->IsStored(name)) << name;
                continue;
            }
            ++hidden;
            EXPECT_EQ(results[i].wipe, WipeEnd::NotStarted) << name;
            EXPECT_NE(results[i].message.find("could not be flushed to the disk"), std::string::npos)
                << results[i].message;
            EXPECT_TRUE(ComesBack(name, bytes[sources[i]]));
        }
        EXPECT_EQ(hidden, noSyncfs ? 1 : 5);

        // Failing from the start: nothing is kept.
        platform::faults::FailSync(true);
        platform::faults::RefuseSyncfs(noSyncfs);
        const std::vector<HideResult> none = store->HideAll(options, sources, observer);
        platform::faults::Reset();
        ASSERT_EQ(none.size(), sources.size());
        for (std::size_t i = 0; i < sources.size(); ++i) {
            EXPECT_EQ(none[i].outcome, HideOutcome::NotStored) << none[i].message;
            EXPECT_EQ(ReadAll(sources[i]), bytes[sources[i]]);
        }
        EXPECT_TRUE(StoreFiles().empty());
    }
}

}  // namespace
}  // namespace cloakbox::store
