// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/sweep/Sweep.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The parent's environment, copied into each run by Box::Environment and StraceWorks.
extern char** environ;

namespace cloakbox::sweep {
namespace fs = std::filesystem;

namespace {

// A run that takes longer than this has hung.
constexpr int kTimeoutSeconds = 60;
// Folders of broken points kept for a look, at most, per scenario and mode.
constexpr int kKeptFolders = 5;
// Broken points printed in full per report, at most; the rest are counted.
constexpr std::size_t kPrintedBroken = 10;

// Words made only of the listed characters come back as they are. Any other word, the empty one
// included, is wrapped in single quotes, and each quote inside becomes '\'' (close, escaped quote,
// reopen). Example: it's becomes 'it'\''s'.
std::string Quote(const std::string& word) {
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-=:,+@") ==
                             std::string::npos)
        return word;
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

// The first executable `name` on PATH; empty when there is none.
std::string FindOnPath(const std::string& name) {
    // With PATH unset, the search falls back to /usr/bin and /bin.
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // Empty PATH entries are skipped rather than taken as the current folder.
        if (folder.empty()) continue;
        const std::string candidate = folder + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Searched once, on the first call, and kept. Empty means strace was not found.
const std::string& Strace() {
    static const std::string path = FindOnPath("strace");
    return path;
}

// Runs argv with the environment `env` (complete), standard input from
// the file `in`, standard output and error into files in `io`; waits at
// most kTimeoutSeconds, then kills it and all it started.
Ended Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& input,
            const std::string& io) {
    // The input goes to io/in first so the child can open it as standard input. out and err are
    // truncated on each run, so io only ever holds the last run's streams.
    WriteFile(io + "/in", input);
    const std::string in = io + "/in", out = io + "/out", err = io + "/err";
    // The pointers point into argv and env, which outlive the fork and exec.
    std::vector<char*> args, vars;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& v : env) vars.push_back(const_cast<char*>(v.c_str()));
    vars.push_back(nullptr);

    Ended ended;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ended.err = std::string("fork: ") + std::strerror(errno);
        return ended;
    }
    if (pid == 0) {
        // Only calls that are safe between fork and exec in a threaded process.
        ::setpgid(0, 0);
        const int i = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // 126 means the streams could not be redirected, and 127 means execve failed. Both show up
        // as exit statuses in Ended.
        if (i < 0 || o < 0 || e < 0 || ::dup2(i, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(126);
        ::execve(args[0], args.data(), vars.data());
        ::_exit(127);
    }
    int raw = 0;
    // A pidfd becomes readable when the child exits, so poll can wait with a time limit. Without
    // one, waitpid below waits with no limit.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd wait{pidfd, POLLIN, 0};
        int rc;
        do {
            rc = ::poll(&wait, 1, kTimeoutSeconds * 1000);
        } while (rc < 0 && errno == EINTR);
        // poll returns 0 only when the time ran out.
        if (rc == 0) {
            ended.timedOut = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
        ::close(pidfd);
    }
    // This waitpid also reaps a child that was just killed, so its status is always collected.
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(raw)) ended.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) ended.signal = WTERMSIG(raw);
    ended.out = ReadFile(out).value_or("");
    ended.err = ReadFile(err).value_or("");
    return ended;
}

// Occurrences of each call in an strace -f output, counted per thread as
// strace counts them for `when=`; the most any thread made.
std::map<std::string, int> CountCalls(const std::string& trace) {
    // strace -f -o starts each line with the thread id, then the call name and "(". Example: "1234
    // write(1, ..." counts one write for thread 1234. A "<... write resumed>" line does not match,
    // so a call split over two lines counts once.
    static const std::regex line(R"(^(\d+)\s+([a-z0-9_]+)\()");
    std::map<std::string, std::map<std::string, int>> perThread;
    std::stringstream lines(trace);
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (std::regex_search(text, m, line)) ++perThread[m[1].str()][m[2].str()];
    }
    std::map<std::string, int> most;
    // The highest count over all threads is kept. Example: one thread makes 3 writes and another
    // makes 5, so write gets 5, which is the largest when= worth trying.
    for (const auto& [thread, counts] : perThread)
        for (const auto& [call, n] : counts) most[call] = std::max(most[call], n);
    return most;
}

// With prefix "?", {"write", "read"} becomes "?write,?read".
std::string JoinCalls(const std::vector<std::string>& calls, const char* prefix) {
    std::string joined;
    for (const auto& c : calls) joined += (joined.empty() ? "" : ",") + std::string(prefix) + c;
    return joined;
}

}  // namespace

// ---- Ended, Fault ----------------------------------------------------------

std::string Ended::Describe() const {
    // Example: a run that timed out and got signal 9 gives "did not end within 60 s, killed by
    // SIGKILL", followed by the first line of its error output in parentheses if there is one.
    std::string text;
    if (timedOut) text = "did not end within " + std::to_string(kTimeoutSeconds) + " s, ";
    if (signal != 0) text += std::string("killed by SIG") + (sigabbrev_np(signal) ? sigabbrev_np(signal) : "?");
    else text += "exit " + std::to_string(status);
    std::string firstLine = err.substr(0, err.find('\n'));
    if (!firstLine.empty()) text += " (" + firstLine + ")";
    return text;
}

// Example: when Kills() is false, Fault{"write", "ENOSPC", 3} gives
// "inject=write:error=ENOSPC:when=3", which makes only the third write fail.
std::string Fault::Inject() const {
    return "inject=" + call + ":" + (Kills() ? std::string("signal=SIGKILL") : "error=" + error) +
           ":when=" + std::to_string(n);
}

// This order sets the order of the fault list, of the printed call counts and of the sorted broken
// points.
const std::vector<std::string>& SweptCalls() {
    static const std::vector<std::string> calls{
        // writes and syncs
        "write", "pwrite64", "writev", "pwritev", "pwritev2", "fsync", "fdatasync", "sync_file_range", "syncfs",
        "ftruncate", "truncate", "fallocate", "copy_file_range", "sendfile",
        // names
        "rename", "renameat", "renameat2", "link", "linkat", "symlink", "symlinkat", "unlink", "unlinkat", "rmdir",
        "mkdir", "mkdirat",
        // attributes
        "fsetxattr", "setxattr", "lsetxattr", "fremovexattr", "removexattr", "lremovexattr", "fchmod", "chmod",
        "fchmodat", "fchown", "chown", "fchownat", "lchown", "utimensat", "futimesat", "utimes", "utime",
        // opening and closing, locks
        "open", "openat", "openat2", "creat", "close", "close_range", "flock", "fcntl",
        // reads: a read that fails must not leave a short copy
        "read", "pread64", "readv", "preadv", "preadv2",
        // the second thread of a large lock or unlock
        "clone", "clone3",
    };
    return calls;
}

// Calls without an entry get EIO alone.
std::vector<std::string> ErrorsFor(const std::string& call) {
    static const std::map<std::string, std::vector<std::string>> errors{
        {"write", {"ENOSPC", "EINTR"}},      {"pwrite64", {"ENOSPC", "EINTR"}}, {"writev", {"ENOSPC", "EINTR"}},
        {"pwritev", {"ENOSPC"}},             {"pwritev2", {"ENOSPC"}},          {"fsync", {"EIO", "EINTR"}},
        {"fdatasync", {"EIO", "EINTR"}},     {"sync_file_range", {"EIO"}},      {"syncfs", {"EIO"}},
        {"ftruncate", {"EIO"}},              {"truncate", {"EIO"}},             {"fallocate", {"ENOSPC"}},
        {"copy_file_range", {"ENOSPC"}},     {"sendfile", {"ENOSPC"}},
        // EINVAL: a file system that cannot rename without replacing.
        {"rename", {"EIO"}},                 {"renameat", {"EIO"}},             {"renameat2", {"EIO", "EINVAL"}},
        // ENOENT: no /proc to link an unnamed file from.
        {"link", {"EIO"}},                   {"linkat", {"EIO", "ENOENT"}},     {"symlink", {"EIO"}},
        {"symlinkat", {"EIO"}},              {"unlink", {"EIO"}},               {"unlinkat", {"EIO"}},
        {"rmdir", {"EIO"}},                  {"mkdir", {"ENOSPC"}},             {"mkdirat", {"ENOSPC"}},
        // EOPNOTSUPP: a file system without user extended attributes.
        {"fsetxattr", {"ENOSPC", "EOPNOTSUPP"}}, {"setxattr", {"ENOSPC", "EOPNOTSUPP"}},
        {"lsetxattr", {"ENOSPC", "EOPNOTSUPP"}}, {"fremovexattr", {"EIO"}}, {"removexattr", {"EIO"}},
        {"lremovexattr", {"EIO"}},           {"fchmod", {"EPERM"}},             {"chmod", {"EPERM"}},
        {"fchmodat", {"EPERM"}},             {"fchown", {"EPERM"}},             {"chown", {"EPERM"}},
        {"fchownat", {"EPERM"}},             {"lchown", {"EPERM"}},             {"utimensat", {"EPERM"}},
        {"futimesat", {"EPERM"}},            {"utimes", {"EPERM"}},             {"utime", {"EPERM"}},
        // EOPNOTSUPP: a file system without unnamed files (O_TMPFILE).
        {"open", {"EACCES", "EOPNOTSUPP"}},  {"openat", {"EACCES", "EOPNOTSUPP"}}, {"openat2", {"EACCES"}},
        {"creat", {"EACCES"}},               {"close", {"EIO", "EINTR"}},       {"close_range", {"EINVAL"}},
        {"flock", {"EINTR", "ENOLCK"}},      {"fcntl", {"EINVAL"}},
        {"read", {"EIO", "EINTR"}},          {"pread64", {"EIO"}},              {"readv", {"EIO"}},
        {"preadv", {"EIO"}},                 {"preadv2", {"EIO"}},
        {"clone", {"EAGAIN"}},               {"clone3", {"EAGAIN"}},
    };
    const auto found = errors.find(call);
    return found == errors.end() ? std::vector<std::string>{"EIO"} : found->second;
}

// ---- Box -------------------------------------------------------------------

Box::Box(bool named) : named_(named) {
    // io holds the standard streams of each run (see Spawn), and w is the folder that Work() hands
    // out.
    std::string pattern = (fs::temp_directory_path() / "cloakbox-sweep-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    root_ = pattern;
    fs::create_directory(root_ + "/io");
    fs::create_directory(root_ + "/w");
    fs::create_directory(root_ + "/xdg");
}

Box::~Box() {
    // Keep() sets keep_, so that a broken point's folder stays for a look.
    if (keep_) return;
    std::error_code ec;
    fs::remove_all(root_, ec);
}

// Work("") gives root/w, and Work("a") gives root/w/a.
std::string Box::Work(const std::string& name) const { return name.empty() ? root_ + "/w" : root_ + "/w/" + name; }

// The inherited XDG_DATA_HOME and LD_PRELOAD are dropped so that only the box's own take effect.
// An inherited ASAN_OPTIONS is merged with what this box adds. Example:
// ASAN_OPTIONS=detect_leaks=0 in named mode becomes
// "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0".
std::vector<std::string> Box::Environment() const {
    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=";
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        if (var.rfind("XDG_DATA_HOME=", 0) == 0 || var.rfind("LD_PRELOAD=", 0) == 0) continue;
        if (var.rfind(asan, 0) == 0) asan = var + ":";
        else env.push_back(var);
    }
    env.push_back("XDG_DATA_HOME=" + DataHome());
    if (named_) {
        env.push_back(std::string("LD_PRELOAD=") + CLOAKBOX_SWEEP_PRELOAD);
        // A sanitizer build wants its runtime first; the shim does not mind.
        asan += "verify_asan_link_order=0";
    }
    // Unnamed mode leaves a trailing colon, which is removed here; with no inherited value, the
    // bare "ASAN_OPTIONS=" is dropped entirely.
    if (asan.back() == ':') asan.pop_back();
    if (asan != "ASAN_OPTIONS=") env.push_back(asan);
    return env;
}

// The program runs directly, without strace.
Ended Box::Cli(const std::vector<std::string>& args, const std::string& input) const {
    std::vector<std::string> argv{CLOAKBOX_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, Environment(), input, root_ + "/io");
}

// -f follows every thread and child, -qq keeps strace's own messages out of err, and -o sends the
// trace to TracePath(), which Sweep reads back.
Ended Box::Traced(const std::vector<std::string>& args, const std::string& input,
                  const std::vector<std::string>& trace, const std::optional<Fault>& fault) const {
    // A call must be traced for strace to inject into it. "?" lets strace
    // pass over names this architecture does not have.
    std::vector<std::string> argv{Strace(), "-f", "-qq", "-o", TracePath(), "-e", "trace=" + JoinCalls(trace, "?")};
    if (fault) {
        argv.push_back("-e");
        argv.push_back(fault->Inject());
    }
    argv.push_back("--");
    argv.push_back(CLOAKBOX_CLI);
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, Environment(), input, root_ + "/io");
}

// Builds one shell line that repeats this faulty run. Input ending in a newline is printed back
// with printf '%s\n': "yes\n" becomes printf '%s\n' yes | env .... Other input uses printf %s, and
// empty input reads /dev/null. Only the fault's call is traced, since strace injects only into
// traced calls.
std::string Box::Replay(const std::vector<std::string>& args, const std::string& input, const Fault& fault) const {
    std::string line;
    if (input.empty()) line = "env";
    else if (input.back() == '\n') line = "printf '%s\\n' " + Quote(input.substr(0, input.size() - 1)) + " | env";
    else line = "printf %s " + Quote(input) + " | env";
    line += " XDG_DATA_HOME=" + Quote(DataHome());
    if (named_) line += std::string(" LD_PRELOAD=") + Quote(CLOAKBOX_SWEEP_PRELOAD);
    line += " strace -f -e trace=" + fault.call + " -e " + fault.Inject() + " " + Quote(CLOAKBOX_CLI);
    for (const auto& a : args) line += " " + Quote(a);
    if (input.empty()) line += " </dev/null";
    return line;
}

// ---- Helpers ---------------------------------------------------------------

std::optional<std::string> ReadFile(const std::string& path) {
    // nullopt only when the file cannot be opened.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Throws when the file cannot be opened or the bytes cannot be written.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// lstat, so a dangling symbolic link still counts as existing.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Finds names that start with .cloakbox-tmp- or .cloakbox-folder-, and any entry directly inside a
// .cloakbox-partial folder, as paths relative to root. A walk error ends the search with what was
// found so far.
std::vector<std::string> Leftovers(const std::string& root) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string parent = it->path().parent_path().filename().string();
        if (name.rfind(".cloakbox-tmp-", 0) == 0 || name.rfind(".cloakbox-folder-", 0) == 0 ||
            parent == ".cloakbox-partial")
            found.push_back(fs::relative(it->path(), root, ec).string());
    }
    return found;
}

// Example: with known {{"old", "abc"}, {"new", "abd"}} and bytes "abx", this gives "3 bytes, none
// of the expected contents (agrees with old for its first 2 bytes)". The four-iterator mismatch
// stops at the shorter of the two.
std::string Show(const std::optional<std::string>& bytes, const std::vector<std::pair<std::string, std::string>>& known) {
    if (!bytes) return "missing";
    for (const auto& [name, value] : known)
        if (*bytes == value) return name;
    std::string text = std::to_string(bytes->size()) + " bytes, none of the expected contents";
    if (!known.empty()) {
        const std::string& first = known.front().second;
        const auto diff = std::mismatch(bytes->begin(), bytes->end(), first.begin(), first.end());
        text += " (agrees with " + known.front().first + " for its first " +
                std::to_string(diff.first - bytes->begin()) + " bytes)";
    }
    return text;
}

// ---- The sweep -------------------------------------------------------------

bool StraceWorks() {
    // Without strace, the sweep cannot run at all, so the test fails here rather than skipping.
    if (Strace().empty()) {
        ADD_FAILURE() << "strace is not installed (Debian package 'strace'; scripts/deps.sh installs it): the sweep "
                         "runs cloakbox-cli under strace to fail and kill it at every system call.";
        return false;
    }
    // A failed write to standard output must make --help print nothing.
    Box box(false);
    // With no when=, every write fails. The probe passes only on exit 0 with empty output: strace
    // that cannot attach ends with a nonzero status, and strace that runs without injecting lets
    // the help text through.
    const std::vector<std::string> argv{Strace(), "-qq", "-o", "/dev/null", "-e", "trace=write",
                                        "-e", "inject=write:error=ENOSPC", "--", CLOAKBOX_CLI, "--help"};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    const Ended probe = Spawn(argv, env, "", box.Root() + "/io");
    if (probe.status != 0 || !probe.out.empty()) {
        ADD_FAILURE() << Strace() << " cannot trace or inject faults here (" << probe.Describe()
                      << "); ptrace may be forbidden (container without CAP_SYS_PTRACE, "
                         "kernel.yama.ptrace_scope). Its output:\n"
                      << probe.err;
        return false;
    }
    return true;
}

// First, one clean traced run proves that the scenario works and counts each call. Then one fault
// is built per call, occurrence and error, and worker threads run each fault in a fresh Box,
// collecting what the scenario's check finds.
Report Sweep(const Scenario& scenario, bool named) {
    Report report;
    report.label = scenario.label;
    report.setupText = scenario.setupText;
    report.named = named;
    const auto start = std::chrono::steady_clock::now();
    const std::string mode = named ? "named temporary files" : "unnamed temporary files";

    // The clean run: it must succeed and pass its own check, and it tells
    // how often each call comes.
    {
        Box box(named);
        scenario.setup(box);
        const auto args = scenario.args(box);
        // Every swept call is traced, with no fault, to learn how often each one comes.
        const Ended clean = box.Traced(args, scenario.input, SweptCalls(), std::nullopt);
        const std::string trace = ReadFile(box.TracePath()).value_or("");
        if (!clean.Ok()) {
            ADD_FAILURE() << scenario.label << " (" << mode << ") fails without any fault under strace: "
                          << clean.Describe() << "\n" << clean.err;
            return report;
        }
        // strace follows the program past its start, where it makes itself
        // undumpable, into the work on the user's files.
        if (trace.find(box.Work()) == std::string::npos) {
            ADD_FAILURE() << "strace did not see " << scenario.label << " open its files:\n" << trace;
            return report;
        }
        // The shim refuses O_TMPFILE before any system call, so in named mode the flag should
        // never reach the trace.
        const bool unnamedOpened = trace.find("O_TMPFILE") != std::string::npos;
        if (named && unnamedOpened) {
            ADD_FAILURE() << "the shim " << CLOAKBOX_SWEEP_PRELOAD << " did not refuse the unnamed files";
            return report;
        }
        Problems problems;
        scenario.check(box, clean, problems);
        if (!problems.empty()) {
            std::string all;
            for (const auto& p : problems) all += "\n  - " + p;
            ADD_FAILURE() << scenario.label << " (" << mode << "): the check fails after a clean run:" << all;
            return report;
        }
        for (const auto& [call, n] : CountCalls(trace)) report.counts[call] = n;
    }

    // Example: write counted 3 times gives 3 × (2 errors + 1 with an empty error) = 9 faults.
    // Calls the clean run never made get none.
    std::vector<Fault> faults;
    for (const auto& call : SweptCalls()) {
        const auto found = report.counts.find(call);
        if (found == report.counts.end()) continue;
        for (int n = 1; n <= found->second; ++n) {
            for (const auto& error : ErrorsFor(call)) faults.push_back(Fault{call, error, n});
            faults.push_back(Fault{call, "", n});
        }
    }
    report.points = static_cast<int>(faults.size());

    // Each worker takes the next index with fetch_add, so each fault runs exactly once. kept
    // counts broken points over all threads, and only the first kKeptFolders of them keep their
    // folder.
    std::atomic<std::size_t> next{0};
    std::atomic<int> kept{0};
    std::mutex mutex;
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < faults.size();) {
            const Fault& fault = faults[i];
            BrokenPoint point;
            point.fault = fault;
            point.named = named;
            // A kill fault counts as reached when the run ended by SIGKILL, and an error fault
            // when the trace shows "(INJECTED)". A run that made fewer calls than the clean one is
            // counted as missed.
            bool reached = true;
            try {
                Box box(named);
                scenario.setup(box);
                const auto args = scenario.args(box);
                point.faulty = box.Traced(args, scenario.input, {fault.call}, fault);
                point.replay = box.Replay(args, scenario.input, fault);
                reached = fault.Kills() ? point.faulty.signal == SIGKILL
                                        : ReadFile(box.TracePath()).value_or("").find("(INJECTED)") != std::string::npos;
                if (point.faulty.timedOut) point.problems.push_back("the faulty run hung");
                scenario.check(box, point.faulty, point.problems);
                if (!point.problems.empty() && kept.fetch_add(1) < kKeptFolders) {
                    box.Keep();
                    point.folder = box.Root();
                }
            } catch (const std::exception& e) {
                point.problems.push_back(std::string("the sweep itself failed: ") + e.what());
            }
            // report is shared by all workers, so it is changed only under the lock.
            std::lock_guard lock(mutex);
            if (!reached) {
                ++report.missed;
                report.missedFaults.push_back(fault);
            }
            if (!point.problems.empty()) report.broken.push_back(std::move(point));
        }
    };
    // At least 2 jobs, even when hardware_concurrency() reports 0. A positive CLOAKBOX_SWEEP_JOBS
    // replaces the count.
    unsigned jobs = std::max(2u, 2 * std::thread::hardware_concurrency());
    if (const char* wanted = std::getenv("CLOAKBOX_SWEEP_JOBS"); wanted && std::atoi(wanted) > 0)
        jobs = static_cast<unsigned>(std::atoi(wanted));
    std::vector<std::thread> threads;
    for (unsigned j = 0; j < jobs; ++j) threads.emplace_back(work);
    for (auto& t : threads) t.join();

    // Workers finish in any order, so broken points are put in SweptCalls() order, then by
    // occurrence, then by error. Comparing the iterators compares positions in that list.
    std::sort(report.broken.begin(), report.broken.end(), [](const BrokenPoint& a, const BrokenPoint& b) {
        const auto& calls = SweptCalls();
        const auto ia = std::find(calls.begin(), calls.end(), a.fault.call);
        const auto ib = std::find(calls.begin(), calls.end(), b.fault.call);
        return std::tie(ia, a.fault.n, a.fault.error) < std::tie(ib, b.fault.n, b.fault.error);
    });
    report.elapsed = std::chrono::steady_clock::now() - start;
    return report;
}

// Returns true only when no report has a broken point.
bool Print(const std::string& command, const std::vector<Report>& reports, std::chrono::duration<double> elapsed) {
    int points = 0, broken = 0, missed = 0;
    for (const auto& r : reports) {
        points += r.points;
        broken += static_cast<int>(r.broken.size());
        missed += r.missed;
    }
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(1);
    out << "sweep " << command << ": " << points << " points, " << broken << " broken (" << elapsed.count()
        << " s)\n";
    for (const auto& r : reports) {
        out << "  " << r.label << ", " << (r.named ? "named" : "unnamed") << " temporary files: " << r.points
            << " points, " << r.broken.size() << " broken, " << r.missed << " not reached (" << r.elapsed.count()
            << " s)\n    calls:";
        for (const auto& call : SweptCalls())
            if (const auto found = r.counts.find(call); found != r.counts.end())
                out << " " << call << " x" << found->second;
        out << "\n";
        if (!r.missedFaults.empty()) {
            out << "    not reached:";
            // substr(7) drops the leading "inject=".
            for (const auto& f : r.missedFaults) out << " " << f.Inject().substr(7);
            out << "\n";
        }
        if (!r.broken.empty()) {
            // Where it broke, and what broke, with the random parts of the
            // names left out so that alike breaks count together.
            static const std::regex random(R"((\.cloakbox-tmp-|claim-|cloakbox-sweep-)[A-Za-z0-9]{6})");
            std::map<std::string, int> kinds;
            out << "    broken at:";
            for (const auto& b : r.broken) {
                out << " " << b.fault.Inject().substr(7);
                for (const auto& p : b.problems) ++kinds[std::regex_replace(p, random, "$1*")];
            }
            out << "\n";
            for (const auto& [kind, n] : kinds) out << "    " << n << " x " << kind << "\n";
        }
        // The first kPrintedBroken points are printed in full. With 13 broken points, 10 are
        // printed and a note counts the other 3.
        std::size_t shown = 0;
        for (const auto& b : r.broken) {
            if (shown++ == kPrintedBroken) {
                out << "    (the other " << (r.broken.size() - kPrintedBroken)
                    << " broken points replay the same way, with their own inject option)\n";
                break;
            }
            out << "  BROKEN " << r.label << " [" << (r.named ? "named" : "unnamed") << "] " << b.fault.Inject()
                << ": the faulty run " << b.faulty.Describe() << "\n";
            for (const auto& p : b.problems) out << "    - " << p << "\n";
            out << "    replay (in a folder set up as: " << r.setupText << "):\n      " << b.replay << "\n";
            if (!b.folder.empty()) out << "    folder kept: " << b.folder << "\n";
        }
    }
    std::cout << out.str() << std::flush;
    return broken == 0;
}

}  // namespace cloakbox::sweep
