// SPDX-License-Identifier: GPL-3.0-or-later
// The wiper: sizes after a run, the pass count, the byte range and its
// uniformity, what cannot be accessed, the leftover file, failing writes.
#include "engine/Wipe1.hpp"

#include "platform/DataFolder.hpp"
#include "platform/Files.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace cloakbox {
namespace {

using testing::ReadAll;
using testing::ScriptedPrompt;
using testing::TempDir;
using testing::WriteAll;

class WipeTest : public ::testing::Test {
protected:
    void TearDown() override { platform::faults::Reset(); }

    // Wipes `path` and returns the prompt's record.
    std::vector<std::string> Wipe(const std::string& path, std::int32_t multiplier, bool showBusy = true) {
        ScriptedPrompt prompt;
        Twipe wipe;
        wipe.FileName = path;
        wipe.Multiplier = multiplier;
        wipe.ShowBusy = showBusy;
        wipe.prompt = &prompt;
        wipe.Execute();
        return prompt.shown;
    }

    static bool AllInRange(const std::string& bytes) {
        for (unsigned char c : bytes)
            if (c < 1 || c > 240) return false;
        return true;
    }

    TempDir dir;
};

TEST_F(WipeTest, LeavesWholeBlocksOfBytesFromOneTo240) {
    struct Case {
        std::size_t before;
        std::size_t after;
    };
    for (const Case c : {Case{0, 32768}, Case{1, 32768}, Case{32768, 32768}, Case{32769, 65536},
                         Case{98305, 131072}}) {
        SCOPED_TRACE(c.before);
        const std::string path = dir / "file";
        const std::string original = testing::RandomBytes(c.before);
        WriteAll(path, original);
        const auto inode = platform::IdOf(path);
        EXPECT_TRUE(Wipe(path, 10).empty());
        const std::string after = ReadAll(path);
        ASSERT_EQ(after.size(), c.after);
        EXPECT_TRUE(AllInRange(after));
        if (original.size() >= 16) {
            EXPECT_NE(after.substr(0, original.size()), original);
        }
        EXPECT_EQ(platform::IdOf(path), inode) << "overwritten in place, not re-created";
    }
}

// Each pass writes one block of a small file, so the write budget that
// lets a run through counts its passes.
TEST_F(WipeTest, PassesAreElevenMinusTheMultiplier) {
    struct Case {
        std::int32_t multiplier;
        std::int64_t passes;
    };
    for (const Case c : {Case{10, 1}, Case{9, 2}, Case{2, 9}, Case{1, 10}, Case{0, 11}, Case{11, 0}, Case{50, 0}}) {
        SCOPED_TRACE(c.multiplier);
        const std::string path = dir / "file";
        WriteAll(path, "short");
        platform::faults::FailWritesAfter(c.passes * 32768);
        EXPECT_NO_THROW(Wipe(path, c.multiplier));
        if (c.passes == 0) {
            EXPECT_EQ(ReadAll(path), "short");
            continue;
        }
        WriteAll(path, "short");
        platform::faults::FailWritesAfter(c.passes * 32768 - 1);
        EXPECT_THROW(Wipe(path, c.multiplier), platform::Error);
        platform::faults::Reset();
    }
}

TEST_F(WipeTest, BytesAreUniformAndFreshEveryRun) {
    const std::string path = dir / "file";
    WriteAll(path, std::string(8 * 32768, 'x'));
    Wipe(path, 10);
    const std::string first = ReadAll(path);
    std::array<int, 256> counts{};
    for (unsigned char c : first) ++counts[c];
    EXPECT_EQ(counts[0], 0);
    const double expected = static_cast<double>(first.size()) / 240;   // about 1092
    for (int v = 1; v <= 240; ++v) {
        // A modulo draw would give 1..16 twice the share of the others.
        EXPECT_GT(counts[v], expected * 0.8) << v;
        EXPECT_LT(counts[v], expected * 1.2) << v;
    }
    for (int v = 241; v < 256; ++v) EXPECT_EQ(counts[v], 0) << v;

    Wipe(path, 10);
    EXPECT_NE(ReadAll(path), first) << "the generator is seeded afresh";
}

TEST_F(WipeTest, WhatCannotBeAccessedIsReportedOnlyWithShowBusy) {
    const std::string target = dir / "target";
    WriteAll(target, "keep me");
    const std::string link = dir / "link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const std::string folder = dir / "folder";
    std::filesystem::create_directory(folder);
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    for (const std::string& path : {dir / "missing", link, folder, fifo}) {
        for (std::int32_t multiplier : {10, 11}) {
            SCOPED_TRACE(path + " multiplier " + std::to_string(multiplier));
            EXPECT_EQ(Wipe(path, multiplier, true), std::vector<std::string>{"Cloakbox|Cannot access " + path});
            EXPECT_TRUE(Wipe(path, multiplier, false).empty());
        }
    }
    EXPECT_FALSE(testing::Exists(dir / "missing"));
    EXPECT_EQ(ReadAll(target), "keep me") << "a link's target is never wiped";
    EXPECT_TRUE(std::filesystem::is_symlink(link));

    // Without a prompt the report has nowhere to go.
    Twipe quiet;
    quiet.FileName = dir / "missing";
    quiet.ShowBusy = true;
    EXPECT_NO_THROW(quiet.Execute());
}

TEST_F(WipeTest, ReadOnlyFileIsUntouched) {
    const std::string path = dir / "readonly";
    WriteAll(path, "read only");
    ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
    // Root writes to a read-only file; as root the wipe runs as nobody.
    const std::string cannot = testing::AsUnprivilegedUser(dir.Path(), [&] {
        EXPECT_EQ(Wipe(path, 10), std::vector<std::string>{"Cloakbox|Cannot access " + path});
        EXPECT_EQ(ReadAll(path), "read only");
    });
    if (!cannot.empty()) GTEST_SKIP() << cannot;
}

TEST_F(WipeTest, LeftoverFileGoesFirstAndMustGo) {
    const std::string leftover = Twipe::LeftoverPath();
    EXPECT_EQ(leftover, platform::DataFolder() + "/\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF");
    std::filesystem::create_directories(platform::DataFolder());

    // Removed even when the file to wipe cannot be accessed.
    WriteAll(leftover, "left over");
    EXPECT_EQ(Wipe(dir / "missing", 10).size(), 1u);
    EXPECT_FALSE(testing::Exists(leftover));

    // No leftover, no data folder: nothing to remove, no error.
    std::filesystem::remove_all(platform::DataFolder());
    EXPECT_NO_THROW(Wipe(dir / "missing", 10));

    // A leftover that cannot be removed stops the run before anything is written.
    std::filesystem::create_directories(leftover + "/inside");
    const std::string path = dir / "file";
    WriteAll(path, "untouched");
    EXPECT_THROW(Wipe(path, 10), platform::Error);
    EXPECT_EQ(ReadAll(path), "untouched");
    std::filesystem::remove_all(leftover);
}

TEST_F(WipeTest, FailedWriteOrFlushRaisesAndKeepsTheFile) {
    const std::string path = dir / "file";
    // 98305 bytes: four blocks per pass; two passes.
    for (std::int64_t after : {0, 1, 32768, 40000, 4 * 32768, 4 * 32768 + 5, 8 * 32768 - 1}) {
        SCOPED_TRACE(after);
        WriteAll(path, std::string(98305, 'x'));
        platform::faults::FailWritesAfter(after);
        EXPECT_THROW(Wipe(path, 9), platform::Error);
        platform::faults::Reset();
        EXPECT_TRUE(platform::FileExists(path));
    }
    platform::faults::FailSync(true);
    EXPECT_THROW(Wipe(path, 10), platform::Error);
}

// The last pass is read back: through the path and through a descriptor
// the caller opened; a read-back that fails is reported, not counted on.
TEST_F(WipeTest, TheLastPassIsReadBackAndAFailedReadBackReported) {
    const std::string path = dir / "file";
    for (const bool failRead : {false, true}) {
        for (const bool byDescriptor : {false, true}) {
            SCOPED_TRACE(std::string(failRead ? "read fails" : "reads back") + (byDescriptor ? " fd" : " path"));
            WriteAll(path, testing::RandomBytes(70000, 4));
            Twipe wipe;
            wipe.FileName = path;
            wipe.Multiplier = 8;
            if (failRead) platform::faults::FailReadsAfter(0);
            if (byDescriptor) {
                platform::File file = platform::File::OpenReadWrite(path);
                wipe.Execute(file);
            } else {
                wipe.Execute();
            }
            platform::faults::Reset();
            EXPECT_EQ(wipe.PassesDone(), 3);
            EXPECT_EQ(wipe.LastPassVerified(), !failRead);
            EXPECT_TRUE(AllInRange(ReadAll(path)));
        }
    }
}

// Someone else's write between two of the wiper's own (in place, an
// append, the file replaced under its name): the wipe stops at once and
// leaves the file as it is, that write included.
TEST_F(WipeTest, AnotherWriterStopsTheWipeAndKeepsTheirBytes) {
    const std::string path = dir / "file";
    const std::string edit = "saved by another program";
    struct Case {
        const char* what;
        bool byDescriptor;
        std::function<void()> change;
        std::int64_t passes;   // whole passes before it stopped
    };
    const auto inPlace = [&] {
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        platform::File other = platform::File::OpenReadWrite(path);
        // Until the kernel gives the write a change time of its own.
        for (struct stat after {};;) {
            ASSERT_EQ(::pwrite(other.Fd(), edit.data(), edit.size(), 70000), static_cast<ssize_t>(edit.size()));
            ASSERT_EQ(::fstat(other.Fd(), &after), 0);
            if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) break;
        }
    };
    const auto append = [&] {
        platform::File other = platform::File::OpenReadWrite(path);
        other.Seek(static_cast<std::int64_t>(other.Size()));
        other.WriteAll(edit.data(), edit.size());
    };
    const auto replace = [&] {
        WriteAll(dir / "new", std::string(98305, 'n') + edit);
        std::filesystem::rename(dir / "new", path);
    };
    const Case cases[] = {
        {"in place, path", false, inPlace, 0},
        {"in place, descriptor", true, inPlace, 0},
        {"appended, descriptor", true, append, 0},
        // The file the pass writes lost its name: that changes it too.
        {"replaced, path", false, replace, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(path, std::string(98305, 'x'));
        Twipe wipe;
        wipe.FileName = path;
        wipe.Multiplier = 8;
        // After the first block of the first pass.
        bool done = false;
        wipe.OnProgress = [&](std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
            if (!std::exchange(done, true)) c.change();
        };
        if (c.byDescriptor) {
            platform::File file = platform::File::OpenReadWrite(path);
            wipe.Execute(file);
        } else {
            wipe.Execute();
        }
        EXPECT_TRUE(wipe.ChangedByOther());
        EXPECT_EQ(wipe.PassesDone(), c.passes);
        EXPECT_NE(ReadAll(path).find(edit), std::string::npos) << "their bytes are still there";
    }
    // Nobody else: the whole wipe.
    WriteAll(path, std::string(98305, 'x'));
    Twipe wipe;
    wipe.FileName = path;
    wipe.Multiplier = 8;
    wipe.Execute();
    EXPECT_FALSE(wipe.ChangedByOther());
    EXPECT_EQ(wipe.PassesDone(), 3);
}

}  // namespace
}  // namespace cloakbox
