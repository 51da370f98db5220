// SPDX-License-Identifier: GPL-3.0-or-later
// Folder trees for tests: one with every kind of entry and odd names, and
// a snapshot of everything a folder archive keeps of a tree, to compare.
#pragma once

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace cloakbox::testing {

// Everything the archive keeps of one entry, and how it is linked.
struct Seen {
    char type = '?';          // d, f, l
    unsigned mode = 0;
    std::int64_t mtimeNs = 0;
    std::string bytes;        // a file's bytes or a link's target
    std::string sameAs;       // a hard-linked file's first name in the walk
    bool operator==(const Seen&) const = default;
};

inline void Snap(const std::string& root, const std::string& rel, std::map<std::string, Seen>& out,
          std::map<std::pair<dev_t, ino_t>, std::string>& inodes) {
    const std::string path = rel.empty() ? root : root + "/" + rel;
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    Seen seen;
    seen.mode = st.st_mode & 07777;
    seen.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (S_ISDIR(st.st_mode)) {
        seen.type = 'd';
        out[rel] = seen;
        std::vector<std::string> names;
        DIR* dir = ::opendir(path.c_str());
        ASSERT_NE(dir, nullptr) << path;
        while (const dirent* d = ::readdir(dir))
            if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) names.emplace_back(d->d_name);
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const auto& name : names) Snap(root, rel.empty() ? name : rel + "/" + name, out, inodes);
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        seen.type = 'l';
        seen.mode = 0;
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        seen.bytes.assign(target, static_cast<std::size_t>(n));
    } else if (S_ISREG(st.st_mode)) {
        seen.type = 'f';
        seen.bytes = ReadAll(path);
        const auto [first, added] = inodes.emplace(std::make_pair(st.st_dev, st.st_ino), rel);
        if (!added) seen.sameAs = first->second;
    } else {
        seen.type = 's';
    }
    out[rel] = seen;
}

// The tree at `root`, its top folder as "".
inline std::map<std::string, Seen> Snapshot(const std::string& root) {
    std::map<std::string, Seen> out;
    std::map<std::pair<dev_t, ino_t>, std::string> inodes;
    Snap(root, "", out, inodes);
    return out;
}

inline void SetTime(const std::string& path, std::int64_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline void MakeFolder(const std::string& path, mode_t mode = 0755) {
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

inline void MakeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    WriteAll(path, bytes);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A tree with every kind of entry the archive keeps, and odd names.
inline std::string MakeTree(const std::filesystem::path& dir) {
    const std::string top = dir / "tree";
    MakeFolder(top, 0750);
    MakeFolder(top + "/docs");
    MakeFolder(top + "/docs/nested");
    MakeFolder(top + "/docs/nested/deeper", 0700);
    MakeFolder(top + "/empty", 0700);
    MakeFile(top + "/docs/nested/deeper/note.txt", "deep\n");
    MakeFile(top + "/script.sh", "#!/bin/sh\necho hi\n", 0755);
    MakeFile(top + "/readonly.txt", "keep\n", 0444);
    MakeFile(top + "/zero", "");
    MakeFile(top + "/big.bin", RandomBytes(1 << 20, 7));
    MakeFile(top + "/caf\xe9 \xff\xfe", "latin-1 name, not UTF-8\n");
    MakeFile(top + "/line\nbreak", "newline\n");
    MakeFile(top + "/-dash", "dash\n");
    MakeFile(top + "/" + std::string(255, 'n'), "long name\n");
    MakeFile(top + "/hard-a", "two names\n");
    EXPECT_EQ(::link((top + "/hard-a").c_str(), (top + "/docs/hard-b").c_str()), 0);
    EXPECT_EQ(::symlink("docs/nested/deeper/note.txt", (top + "/to-note").c_str()), 0);
    EXPECT_EQ(::symlink("/nowhere/at/all", (top + "/dangling").c_str()), 0);
    // A link to a folder outside with a file: stored as the link alone.
    MakeFolder(dir / "elsewhere");
    MakeFile(dir / "elsewhere/not-in-the-tree", "outside\n");
    EXPECT_EQ(::symlink((dir / "elsewhere").c_str(), (top + "/to-elsewhere").c_str()), 0);
    std::int64_t second = 1'500'000'000;
    for (const auto& [rel, seen] : Snapshot(top)) {
        if (rel.empty() || seen.type == 'd') continue;
        SetTime(top + "/" + rel, second++, 123456789);
    }
    for (const char* folder : {"docs/nested/deeper", "docs/nested", "docs", "empty"})
        SetTime(top + "/" + folder, second++, 987654321);
    SetTime(top, second, 5);
    return top;
}

}  // namespace cloakbox::testing
