// SPDX-License-Identifier: GPL-3.0-or-later
// Every command that changes files, failed and killed at every system call
// in turn (see Sweep.hpp), and after each such run:
// - the user's bytes are intact in one place at least: the original, the
//   target, or a store file that restores them;
// - no file under a final name holds partial bytes: a target holds nothing
//   new, all the right bytes, or the bytes it held before;
// - after the next run nothing temporary is left: no ".cloakbox-tmp-*"
//   anywhere, nothing in the store's partial folder;
// - the next run of the same command succeeds.
// The wiper overwrites on purpose: it never cuts the file short and never
// reports success with the original bytes still in place.
#include "tests/support/TestSupport.hpp"
#include "tests/sweep/Sweep.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace cloakbox::sweep {
namespace {

using Known = std::vector<std::pair<std::string, std::string>>;

const std::string kPassword = "pass word\n";
// The store name of "report.txt": its name written backwards.
const std::string kStoreName = "txt.troper";

// Whether `line` is one of the lines of `text`.
bool HasLine(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// What the sweep checks in every folder after the next run.
void NothingLeft(const Box& box, Problems& problems) {
    for (const auto& path : Leftovers(box.Root() + "/w")) problems.push_back("left behind: w/" + path);
    for (const auto& path : Leftovers(box.DataHome())) problems.push_back("left behind: xdg/" + path);
}

std::string Bytes(const std::string& what, std::size_t size) {
    return what + " (" + std::to_string(size) + " bytes)";
}

// ---- hide ------------------------------------------------------------------

// Hides w/report.txt with the options given (and the wipe, by default).
Scenario Hide(const std::vector<std::string>& options) {
    static const std::string original = testing::RandomBytes(5000, 11);
    Scenario s;
    s.label = "hide";
    for (const auto& o : options) s.label += " " + o;
    s.setupText = "w/report.txt holds 5000 random bytes, the store is empty";
    s.setup = [](Box& box) { WriteFile(box.Work("report.txt"), original); };
    const auto args = [options](const Box& box) {
        std::vector<std::string> words{"hide"};
        words.insert(words.end(), options.begin(), options.end());
        words.push_back(box.Work("report.txt"));
        return words;
    };
    s.args = args;
    s.input = kPassword;
    s.check = [args](Box& box, const Ended& faulty, Problems& p) {
        const Known known{{"the original", original}};
        const auto left = ReadFile(box.Work("report.txt"));
        if (!left) p.push_back("the original w/report.txt is gone");
        else if (left->size() < original.size())
            p.push_back("the original was cut short to " + std::to_string(left->size()) + " bytes");

        const Ended list = box.Cli({"list"});
        if (!list.Ok()) p.push_back("list fails after it: " + list.Describe());
        const bool listed = HasLine(list.out, "report.txt");
        if (faulty.Ok() && !listed) p.push_back("hide reported success, but report.txt is not listed");
        if (faulty.Ok() && left == original) p.push_back("hide reported success, but the original was not overwritten");

        if (listed) {
            const Ended back = box.Cli({"unhide", "report.txt", box.Work("back")}, kPassword);
            const auto restored = ReadFile(box.Work("back"));
            if (!back.Ok() || restored != original)
                p.push_back("the hidden report.txt does not come back: unhide " + back.Describe() +
                            ", w/back: " + Show(restored, known));
            if (back.Ok() && Exists(box.StoreFolder() + "/" + kStoreName))
                p.push_back("unhide succeeded, but the store file is still there");
        } else if (left && left != original) {
            p.push_back("LOST: the original was overwritten (" + Show(left, known) +
                        "), but the store does not list report.txt");
        }

        // The next run: the same file hidden again.
        WriteFile(box.Work("report.txt"), original);
        const Ended again = box.Cli(args(box), kPassword);
        if (!again.Ok()) p.push_back("the next hide fails: " + again.Describe());
        else if (!Exists(box.StoreFolder() + "/" + kStoreName))
            p.push_back("the next hide succeeded, but no store file is there");
        NothingLeft(box, p);
    };
    return s;
}

// Hides w/a, w/b and w/c in one call, with the wipe: the files go into the
// store as one group, which reaches the disk before any original is
// overwritten. After each fault every file is intact where it is found:
// listed, it restores exactly; not listed, its original is untouched.
Scenario HideMany() {
    static const std::vector<std::pair<std::string, std::string>> files{
        {"a", testing::RandomBytes(3000, 21)},
        {"b", testing::RandomBytes(4000, 22)},
        {"c", testing::RandomBytes(5000, 23)}};
    Scenario s;
    s.label = "hide of three files";
    s.setupText = "w/a, w/b and w/c hold 3000, 4000 and 5000 random bytes, the store is empty";
    s.setup = [](Box& box) {
        for (const auto& [name, bytes] : files) WriteFile(box.Work(name), bytes);
    };
    // Two wipe passes: the passes themselves are swept by the hide of one file.
    const auto args = [](const Box& box) {
        std::vector<std::string> words{"hide", "--multiplier", "9"};
        for (const auto& [name, bytes] : files) words.push_back(box.Work(name));
        return words;
    };
    s.args = args;
    s.input = kPassword;
    s.check = [args](Box& box, const Ended& faulty, Problems& p) {
        const Ended list = box.Cli({"list"});
        if (!list.Ok()) p.push_back("list fails after it: " + list.Describe());
        for (const auto& [name, original] : files) {
            const Known known{{"the original", original}};
            const auto left = ReadFile(box.Work(name));
            if (!left) p.push_back("the original w/" + name + " is gone");
            else if (left->size() < original.size())
                p.push_back("the original w/" + name + " was cut short to " + std::to_string(left->size()) + " bytes");
            const bool listed = HasLine(list.out, name);
            if (faulty.Ok() && !listed) p.push_back("hide reported success, but " + name + " is not listed");
            if (faulty.Ok() && left == original)
                p.push_back("hide reported success, but the original w/" + name + " was not overwritten");
            if (listed) {
                const Ended back = box.Cli({"unhide", name, box.Work("back-" + name)}, kPassword);
                const auto restored = ReadFile(box.Work("back-" + name));
                if (!back.Ok() || restored != original)
                    p.push_back("the hidden " + name + " does not come back: unhide " + back.Describe() +
                                ", w/back-" + name + ": " + Show(restored, known));
                if (back.Ok() && Exists(box.StoreFolder() + "/" + name))
                    p.push_back("unhide succeeded, but the store file of " + name + " is still there");
            } else if (left && left != original) {
                p.push_back("LOST: the original w/" + name + " was overwritten (" + Show(left, known) +
                            "), but the store does not list it");
            }
            WriteFile(box.Work(name), original);
        }

        // The next run: the same files hidden again.
        const Ended again = box.Cli(args(box), kPassword);
        if (!again.Ok()) p.push_back("the next hide fails: " + again.Describe());
        for (const auto& [name, original] : files)
            if (again.Ok() && !Exists(box.StoreFolder() + "/" + name))
                p.push_back("the next hide succeeded, but no store file of " + name + " is there");
        NothingLeft(box, p);
    };
    return s;
}

// ---- unhide ----------------------------------------------------------------

// Restores report.txt over w/out, which holds other bytes: afterwards
// w/out holds either those or the whole restored file. `hideOptions`
// choose how it was hidden.
Scenario Unhide(const std::vector<std::string>& hideOptions = {}) {
    static const std::string original = testing::RandomBytes(5000, 12);
    static const std::string old = "the bytes that w/out held before\n";
    Scenario s;
    s.label = "unhide";
    std::string how = "hide --no-wipe";
    for (const auto& o : hideOptions) {
        s.label += " (" + o + ")";
        how += " " + o;
    }
    s.setupText = "5000 random bytes hidden as report.txt (" + how + ", then the original deleted); w/out holds "
                  "other bytes";
    s.setup = [hideOptions](Box& box) {
        WriteFile(box.Work("report.txt"), original);
        std::vector<std::string> hide{"hide", "--no-wipe"};
        hide.insert(hide.end(), hideOptions.begin(), hideOptions.end());
        hide.push_back(box.Work("report.txt"));
        const Ended hidden = box.Cli(hide, kPassword);
        if (!hidden.Ok()) throw std::runtime_error("setting up: hide " + hidden.Describe());
        std::filesystem::remove(box.Work("report.txt"));
        WriteFile(box.Work("out"), old);
    };
    s.args = [](const Box& box) { return std::vector<std::string>{"unhide", "report.txt", box.Work("out")}; };
    s.input = kPassword;
    s.check = [hideOptions](Box& box, const Ended& faulty, Problems& p) {
        const Known known{{"the hidden bytes", original}, {"its old bytes", old}};
        const auto out = ReadFile(box.Work("out"));
        if (out != original && out != old)
            p.push_back("w/out holds neither its old bytes nor the whole restored file: " + Show(out, known));
        if (faulty.Ok() && out != original)
            p.push_back("unhide reported success, but w/out holds " + Show(out, known));

        const Ended list = box.Cli({"list"});
        if (!list.Ok()) p.push_back("list fails after it: " + list.Describe());
        if (HasLine(list.out, "report.txt")) {
            const Ended again = box.Cli({"unhide", "report.txt", box.Work("out")}, kPassword);
            const auto restored = ReadFile(box.Work("out"));
            if (!again.Ok() || restored != original)
                p.push_back("the next unhide fails: " + again.Describe() + ", w/out: " + Show(restored, known));
            if (again.Ok() && Exists(box.StoreFolder() + "/" + kStoreName))
                p.push_back("the next unhide succeeded, but the store file is still there");
        } else {
            if (out != original)
                p.push_back("LOST: report.txt is no longer listed, and w/out holds " + Show(out, known));
            // The name is free again: hiding and restoring it works.
            WriteFile(box.Work("report.txt"), original);
            std::vector<std::string> hide{"hide", "--no-wipe"};
            hide.insert(hide.end(), hideOptions.begin(), hideOptions.end());
            hide.push_back(box.Work("report.txt"));
            const Ended hidden = box.Cli(hide, kPassword);
            const Ended again = box.Cli({"unhide", "report.txt", box.Work("out")}, kPassword);
            if (!hidden.Ok() || !again.Ok() || ReadFile(box.Work("out")) != original)
                p.push_back("hiding report.txt again and restoring it fails: hide " + hidden.Describe() +
                            ", unhide " + again.Describe());
        }
        NothingLeft(box, p);
    };
    return s;
}

// ---- a folder as one entry -------------------------------------------------

// A small tree: files in a subfolder and at the top, an empty folder and
// a symbolic link.
const std::string& TreeFileA() {
    static const std::string bytes = testing::RandomBytes(3000, 17);
    return bytes;
}
const std::string& TreeFileB() {
    static const std::string bytes = testing::RandomBytes(2000, 18);
    return bytes;
}

void MakeSweepTree(const std::string& top) {
    std::filesystem::create_directories(top + "/sub");
    std::filesystem::create_directories(top + "/empty");
    WriteFile(top + "/sub/a.bin", TreeFileA());
    WriteFile(top + "/b.bin", TreeFileB());
    std::filesystem::create_symlink("sub/a.bin", top + "/link");
}

// What of the tree at `top` is as it was made: "whole", else what differs.
std::string TreeState(const std::string& top) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(top, ec))) return "missing";
    std::string wrong;
    if (ReadFile(top + "/sub/a.bin") != TreeFileA()) wrong += " sub/a.bin";
    if (ReadFile(top + "/b.bin") != TreeFileB()) wrong += " b.bin";
    if (!fs::is_directory(fs::symlink_status(top + "/empty", ec)) || !fs::is_empty(top + "/empty", ec))
        wrong += " empty/";
    if (fs::read_symlink(top + "/link", ec) != "sub/a.bin") wrong += " link";
    std::size_t entries = 0;
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        ++entries;
    if (entries != 5) wrong += " (" + std::to_string(entries) + " entries, not 5)";
    return wrong.empty() ? "whole" : "not as made:" + wrong;
}

// Hides the folder w/tree as one entry, its files overwritten once.
Scenario HideFolder() {
    Scenario s;
    s.label = "hide of a folder";
    s.setupText = "w/tree holds sub/a.bin (3000 random bytes), b.bin (2000), an empty folder and a link";
    s.setup = [](Box& box) { MakeSweepTree(box.Work("tree")); };
    s.args = [](const Box& box) { return std::vector<std::string>{"hide", "--multiplier", "10", box.Work("tree")}; };
    s.input = kPassword;
    s.check = [](Box& box, const Ended& faulty, Problems& p) {
        const std::string left = TreeState(box.Work("tree"));
        const bool filesLeft = Exists(box.Work("tree/sub/a.bin")) && Exists(box.Work("tree/b.bin"));
        if (!filesLeft) p.push_back("a file of the original tree is gone: " + left);

        const Ended list = box.Cli({"list"});
        if (!list.Ok()) p.push_back("list fails after it: " + list.Describe());
        const bool listed = HasLine(list.out, "tree/");
        if (faulty.Ok() && !listed) p.push_back("hide reported success, but tree/ is not listed");
        if (faulty.Ok() && left == "whole") p.push_back("hide reported success, but no file was overwritten");
        if (listed) {
            const Ended back = box.Cli({"unhide", "tree", box.Work("back")}, kPassword);
            const std::string restored = TreeState(box.Work("back"));
            if (!back.Ok() || restored != "whole")
                p.push_back("the hidden tree does not come back: unhide " + back.Describe() + ", w/back: " + restored);
            std::filesystem::remove_all(box.Work("back"));
        } else if (left != "whole") {
            p.push_back("LOST: the tree is " + left + ", but the store does not list tree/");
        }

        // The next run: the same tree hidden again.
        std::filesystem::remove_all(box.Work("tree"));
        MakeSweepTree(box.Work("tree"));
        const Ended again = box.Cli({"hide", "--multiplier", "10", box.Work("tree")}, kPassword);
        if (!again.Ok()) p.push_back("the next hide fails: " + again.Describe());
        NothingLeft(box, p);
    };
    return s;
}

// Restores the folder entry tree as w/out.
Scenario UnhideFolder() {
    Scenario s;
    s.label = "unhide of a folder";
    s.setupText = "w/tree (two files, an empty folder, a link) hidden with hide --no-wipe, then deleted";
    s.setup = [](Box& box) {
        MakeSweepTree(box.Work("tree"));
        const Ended hidden = box.Cli({"hide", "--no-wipe", box.Work("tree")}, kPassword);
        if (!hidden.Ok()) throw std::runtime_error("setting up: hide " + hidden.Describe());
        std::filesystem::remove_all(box.Work("tree"));
    };
    s.args = [](const Box& box) { return std::vector<std::string>{"unhide", "tree", box.Work("out")}; };
    s.input = kPassword;
    s.check = [](Box& box, const Ended& faulty, Problems& p) {
        const std::string out = TreeState(box.Work("out"));
        if (out != "missing" && out != "whole") p.push_back("w/out is neither absent nor the whole tree: " + out);
        if (faulty.Ok() && out != "whole") p.push_back("unhide reported success, but w/out is " + out);

        const Ended list = box.Cli({"list"});
        if (!list.Ok()) p.push_back("list fails after it: " + list.Describe());
        if (HasLine(list.out, "tree/")) {
            std::filesystem::remove_all(box.Work("out"));
            const Ended again = box.Cli({"unhide", "tree", box.Work("out")}, kPassword);
            const std::string restored = TreeState(box.Work("out"));
            if (!again.Ok() || restored != "whole")
                p.push_back("the next unhide fails: " + again.Describe() + ", w/out: " + restored);
        } else if (out != "whole") {
            p.push_back("LOST: tree/ is no longer listed, and w/out is " + out);
        }
        NothingLeft(box, p);
    };
    return s;
}

// ---- lock and unlock -------------------------------------------------------

// Over 1 MiB, so that a second thread enciphers while the first reads and writes.
const std::string& LockPlain() {
    static const std::string plain = testing::RandomBytes((5 << 18) + 123, 13);
    return plain;
}

// The locked form of LockPlain() under kPassword, made once by a clean run.
const std::string& LockedForm() {
    static const std::string locked = [] {
        Box box(false);
        WriteFile(box.Work("plain.bin"), LockPlain());
        const Ended made = box.Cli({"lock", box.Work("plain.bin"), box.Work("locked.hsc")}, kPassword);
        if (!made.Ok()) throw std::runtime_error("lock fails without any fault: " + made.Describe());
        return ReadFile(box.Work("locked.hsc")).value_or("");
    }();
    return locked;
}

// A command that reads `from` and replaces `to`, which held other bytes.
Scenario Replacing(const std::string& command, const std::string& from, const std::string& source,
                   const std::string& to, const std::string& result, const std::string& input,
                   std::vector<std::string> options = {}) {
    const std::string old = "the bytes that w/" + to + " held before\n";
    Scenario s;
    s.label = command;
    for (const auto& o : options) s.label += " " + o;
    s.setupText = "w/" + from + " holds " + Bytes("its bytes", source.size()) + ", w/" + to + " other bytes";
    s.setup = [=](Box& box) {
        WriteFile(box.Work(from), source);
        WriteFile(box.Work(to), old);
    };
    const auto args = [=](const Box& box) {
        std::vector<std::string> words{command};
        words.insert(words.end(), options.begin(), options.end());
        words.push_back(box.Work(from));
        words.push_back(box.Work(to));
        return words;
    };
    s.args = args;
    s.input = input;
    s.check = [=](Box& box, const Ended& faulty, Problems& p) {
        const Known known{{"the right bytes", result}, {"its old bytes", old}, {"the source", source}};
        const auto src = ReadFile(box.Work(from));
        if (src != source) p.push_back("LOST: the source w/" + from + " now holds " + Show(src, known));
        const auto dst = ReadFile(box.Work(to));
        if (dst != result && dst != old)
            p.push_back("w/" + to + " holds neither its old bytes nor all the right bytes: " + Show(dst, known));
        if (faulty.Ok() && dst != result)
            p.push_back(command + " reported success, but w/" + to + " holds " + Show(dst, known));

        const Ended again = box.Cli(args(box), input);
        const auto now = ReadFile(box.Work(to));
        if (!again.Ok() || now != result)
            p.push_back("the next " + command + " fails: " + again.Describe() + ", w/" + to + ": " + Show(now, known));
        NothingLeft(box, p);
    };
    return s;
}

// ---- copy --move -----------------------------------------------------------

Scenario Move() {
    static const std::string original = testing::RandomBytes(5000, 14);
    Scenario s;
    s.label = "copy --move";
    s.setupText = "w/src holds 5000 random bytes, w/moved does not exist";
    s.setup = [](Box& box) { WriteFile(box.Work("src"), original); };
    s.args = [](const Box& box) {
        return std::vector<std::string>{"copy", "--move", box.Work("src"), box.Work("moved")};
    };
    s.check = [](Box& box, const Ended& faulty, Problems& p) {
        const Known known{{"the moved bytes", original}};
        const auto src = ReadFile(box.Work("src"));
        const auto moved = ReadFile(box.Work("moved"));
        if (src && src != original) p.push_back("the source w/src now holds " + Show(src, known));
        if (moved && moved != original) p.push_back("w/moved holds " + Show(moved, known));
        if (src != original && moved != original) p.push_back("LOST: neither w/src nor w/moved holds the bytes");
        if (faulty.Ok() && (src || moved != original))
            p.push_back("copy --move reported success, but w/src is " + Show(src, known) + " and w/moved " +
                        Show(moved, known));

        if (!src) WriteFile(box.Work("src"), original);
        const Ended again = box.Cli({"copy", "--move", box.Work("src"), box.Work("moved")});
        if (!again.Ok() || Exists(box.Work("src")) || ReadFile(box.Work("moved")) != original)
            p.push_back("the next copy --move fails: " + again.Describe());
        NothingLeft(box, p);
    };
    return s;
}

// ---- wipe ------------------------------------------------------------------

Scenario Wipe() {
    static const std::string original = testing::RandomBytes(5000, 15);
    Scenario s;
    s.label = "wipe";
    s.setupText = "w/secret holds 5000 random bytes";
    s.setup = [](Box& box) { WriteFile(box.Work("secret"), original); };
    s.args = [](const Box& box) { return std::vector<std::string>{"wipe", box.Work("secret")}; };
    s.check = [](Box& box, const Ended& faulty, Problems& p) {
        const auto left = ReadFile(box.Work("secret"));
        if (!left) p.push_back("w/secret is gone");
        else if (left->size() < original.size())
            p.push_back("w/secret was cut short to " + std::to_string(left->size()) + " bytes");
        if (faulty.Ok() && left && left->compare(0, original.size(), original) == 0)
            p.push_back("wipe reported success, but w/secret still holds the original bytes");

        const Ended again = box.Cli({"wipe", box.Work("secret")});
        const auto now = ReadFile(box.Work("secret"));
        if (!again.Ok() || !now || now->size() != 32768 || now == left)
            p.push_back("the next wipe fails: " + again.Describe() + ", w/secret: " +
                        (now ? std::to_string(now->size()) + " bytes" + (now == left ? ", unchanged" : "")
                             : std::string("missing")));
        NothingLeft(box, p);
    };
    return s;
}

// Sweeps the scenarios of one command with unnamed temporary files and,
// where asked, again as on a file system that cannot make them.
void SweepCommand(const std::string& command, const std::vector<Scenario>& scenarios) {
    ASSERT_TRUE(StraceWorks());
    const auto start = std::chrono::steady_clock::now();
    std::vector<Report> reports;
    for (const auto& scenario : scenarios) {
        for (const bool named : {false, true}) {
            if (named && !scenario.alsoNamed) continue;
            reports.push_back(Sweep(scenario, named));
            if (::testing::Test::HasFailure()) return;
        }
    }
    EXPECT_TRUE(Print(command, reports, std::chrono::steady_clock::now() - start))
        << "some points broke the invariant; each is listed above with a command line that replays it";
}

TEST(Sweep, Hide) {
    // A plain copy goes through the copier instead of the lock; the way its
    // temporary files go is the same, so one mode is enough.
    Scenario plain = Hide({"--no-lock"});
    plain.alsoNamed = false;
    SweepCommand("hide", {Hide({}), plain});
}

// Several files in one call go into the store as a group, flushed once:
// swept in both modes, the named temporary files being renamed out of the
// partial folder before the group's flush.
TEST(Sweep, HideMany) { SweepCommand("hide of several files", {HideMany()}); }

// The strong lock writes through the same temporary files as the classic
// one; its key derivation (about half a second) makes every run slow, so
// it is swept in one mode, as a test of its own.
TEST(Sweep, HideStrong) {
    Scenario strong = Hide({"--strong"});
    strong.alsoNamed = false;
    SweepCommand("hide --strong", {strong});
}

TEST(Sweep, Unhide) { SweepCommand("unhide", {Unhide()}); }

TEST(Sweep, HideFolder) { SweepCommand("hide of a folder", {HideFolder()}); }

TEST(Sweep, UnhideFolder) { SweepCommand("unhide of a folder", {UnhideFolder()}); }

TEST(Sweep, UnhideStrong) {
    Scenario strong = Unhide({"--strong"});
    strong.alsoNamed = false;
    SweepCommand("unhide of a strong entry", {strong});
}

TEST(Sweep, Lock) {
    SweepCommand("lock", {Replacing("lock", "plain.bin", LockPlain(), "locked.hsc", LockedForm(), kPassword)});
}

TEST(Sweep, Unlock) {
    SweepCommand("unlock", {Replacing("unlock", "locked.hsc", LockedForm(), "plain.out", LockPlain(), kPassword)});
}

TEST(Sweep, Copy) {
    static const std::string bytes = testing::RandomBytes(5000, 16);
    SweepCommand("copy", {Replacing("copy", "src", bytes, "dst", bytes, ""), Move()});
}

// The wiper writes in place and makes no temporary file: one mode.
TEST(Sweep, Wipe) {
    Scenario wipe = Wipe();
    wipe.alsoNamed = false;
    SweepCommand("wipe", {wipe});
}

}  // namespace
}  // namespace cloakbox::sweep
