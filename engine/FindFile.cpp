// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/FindFile.hpp"

#include "platform/Attributes.hpp"
#include "platform/Files.hpp"
#include "platform/Text.hpp"

#include <algorithm>
#include <deque>
#include <set>
#include <sys/stat.h>

namespace cloakbox {

TAttrOptions::TAttrOptions(std::initializer_list<TAttrOption> options) {
    // Options are added in the order given, each through Add.
    for (const TAttrOption o : options) Add(o);
}

namespace {

// Case-insensitive in the user's locale; two paths that differ only in
// case (two different files on Linux) are ordered by their bytes, so
// neither is lost.
struct PathOrder {
    bool operator()(const std::string& a, const std::string& b) const {
        // For example, "a" and "A" compare equal as text, and the byte order then puts "A" first.
        const int r = platform::CompareText(a, b);
        if (r != 0) return r < 0;
        return a < b;
    }
};

// An entry with any of these attributes is skipped unless Attributes asks for that attribute.
// Folders therefore appear in Files only with ffDirectory.
constexpr std::uint32_t kExcludingBits =
    platform::faHidden | platform::faSysFile | platform::faVolumeID | platform::faDirectory;

std::string WithSlash(const std::string& path) {
    if (!path.empty() && path.back() == '/') return path;
    return path + "/";
}

// A folder reached through a symbolic link is not walked into: a link to
// a folder above it would make the walk endless.
bool IsRealFolder(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a link to a folder is not counted as a folder.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class Search {
public:
    explicit Search(ThhFindFile& finder) : f_(finder) {
        // Bit o of the mask is set for each option o in Attributes, and Passes tests the mask
        // against the platform's attribute bits.
        for (int o = ffReadOnly; o <= ffDirectory; ++o)
            if (f_.Attributes.Has(static_cast<TAttrOption>(o))) mask_ |= 1u << o;
    }

    void ScanFolder(const std::string& folder) {
        const std::string path = WithSlash(folder);
        // OnNewPath can stop the search through abort_; the folder it was told of is then not
        // listed.
        if (f_.OnNewPath) f_.OnNewPath(f_, path, abort_);
        if (abort_) return;
        std::vector<std::string> found;
        for (const auto& entry : platform::ListFolder(path)) {
            if (!Passes(entry)) continue;
            std::string full = path + entry.name;
            if (entry.attributes & platform::faDirectory) ++f_.DirCount;
            else ++f_.FileCount;
            f_.TotalSize += entry.size;
            if (f_.Sorted) found.push_back(std::move(full));
            else f_.Files.push_back(std::move(full));
        }
        if (!f_.Sorted) return;
        platform::SortByText(found);
        // The sort puts identical paths next to each other, and unique keeps one of each.
        found.erase(std::unique(found.begin(), found.end()), found.end());
        for (auto& p : found) f_.Files.push_back(std::move(p));
    }

    void ScanTree(const std::string& top) {
        const std::string start = WithSlash(top);
        if (f_.Sorted) {
            // The next folder searched is always the queued path that sorts first.
            std::set<std::string, PathOrder> queue{start};
            while (!queue.empty()) {
                const std::string folder = *queue.begin();
                queue.erase(queue.begin());
                // Subfolders are queued before the folder is scanned, whatever its own entries
                // pass.
                for (auto& sub : Subfolders(folder)) queue.insert(std::move(sub));
                ScanFolder(folder);
                if (abort_) return;
            }
        } else {
            // Without sorting, the queue is first in, first out, so the tree is walked level by
            // level.
            std::deque<std::string> queue{start};
            while (!queue.empty()) {
                const std::string folder = std::move(queue.front());
                queue.pop_front();
                for (auto& sub : Subfolders(folder)) queue.push_back(std::move(sub));
                ScanFolder(folder);
                if (abort_) return;
            }
        }
    }

private:
    bool Passes(const platform::FolderEntry& entry) const {
        if (entry.name == "." || entry.name == "..") return false;
        // Filter is matched against the entry's name alone, not its path.
        if (!platform::WildcardMatch(f_.Filter, entry.name)) return false;
        if ((entry.attributes & kExcludingBits & ~mask_) != 0) return false;
        // With StrictRO, read-only entries are left out unless read-only is one of the requested
        // attributes.
        if (f_.StrictRO && !(mask_ & platform::faReadOnly) && (entry.attributes & platform::faReadOnly))
            return false;
        return true;
    }

    // Every folder below `folder`, whatever Filter and Attributes say.
    std::vector<std::string> Subfolders(const std::string& folder) const {
        std::vector<std::string> subs;
        const std::string path = WithSlash(folder);
        for (const auto& entry : platform::ListFolder(path)) {
            if (!(entry.attributes & platform::faDirectory) || entry.name == "." || entry.name == "..") continue;
            std::string sub = path + entry.name;
            if (IsRealFolder(sub)) subs.push_back(std::move(sub));
        }
        return subs;
    }

    ThhFindFile& f_;
    std::uint32_t mask_ = 0;
    bool abort_ = false;
};

}  // namespace

void ThhFindFile::Execute() {
    // The attribute mask is fixed here, before BeforeExecute runs. Filter, Sorted and StrictRO are
    // read as the search goes.
    Search search(*this);
    Files.clear();
    TotalSize = 0;
    DirCount = 0;
    FileCount = 0;
    if (BeforeExecute) BeforeExecute(*this);
    // An empty Directory searches nothing, but AfterExecute still runs, with zero counts.
    if (!Directory.empty()) {
        if (Recurse) search.ScanTree(Directory);
        else search.ScanFolder(Directory);
    }
    if (AfterExecute) AfterExecute(*this);
}

}  // namespace cloakbox
