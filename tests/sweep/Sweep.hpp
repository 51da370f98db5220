// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a cloakbox-cli command under strace, once for every occurrence of
// every system call that writes, syncs, renames, links, unlinks, sets
// attributes, opens, closes (and reads) the program's files: each
// occurrence is made to fail with the call's errors and, separately, the
// process is killed there. After every faulty run a check, written per
// command, looks at what is left and runs the program again.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cloakbox::sweep {

// How a process ended.
struct Ended {
    int status = -1;        // exit status; -1 when a signal ended it
    int signal = 0;
    bool timedOut = false;
    std::string out, err;
    bool Ok() const { return status == 0; }
    std::string Describe() const;
};

// One fault: occurrence `n` of `call` (counted per thread, as strace counts)
// fails with `error`, or, when `error` is empty, the process is killed there.
struct Fault {
    std::string call;
    std::string error;
    int n = 0;
    bool Kills() const { return error.empty(); }
    // The strace option that makes the fault: "inject=write:error=ENOSPC:when=3".
    std::string Inject() const;
};

// The errors a call is made to fail with.
std::vector<std::string> ErrorsFor(const std::string& call);
// Every call the sweep knows, in the order it reports them.
const std::vector<std::string>& SweptCalls();

// A fresh folder for one run of a scenario: `Work()` for the user's files,
// `DataHome()` as XDG_DATA_HOME. Removed when it goes, unless kept.
class Box {
public:
    // `named`: the program runs as on a file system without unnamed files.
    explicit Box(bool named);
    ~Box();
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    const std::string& Root() const { return root_; }
    std::string Work(const std::string& name = {}) const;
    std::string DataHome() const { return root_ + "/xdg"; }
    std::string StoreFolder() const { return DataHome() + "/cloakbox/cb"; }
    std::string PartialFolder() const { return StoreFolder() + "/.cloakbox-partial"; }
    bool Named() const { return named_; }

    // Runs cloakbox-cli with `input` on its standard input.
    Ended Cli(const std::vector<std::string>& args, const std::string& input = {}) const;
    // Runs it under strace -f, with the fault when there is one; strace
    // writes what it saw of the calls in `trace` to TracePath().
    Ended Traced(const std::vector<std::string>& args, const std::string& input, const std::vector<std::string>& trace,
                 const std::optional<Fault>& fault) const;
    std::string TracePath() const { return root_ + "/io/trace"; }
    // The command line (with its environment) that replays a faulty run.
    std::string Replay(const std::vector<std::string>& args, const std::string& input, const Fault& fault) const;

    // Leaves the folder in place, for a look after the test.
    void Keep() { keep_ = true; }

private:
    std::vector<std::string> Environment() const;

    std::string root_;
    bool named_;
    bool keep_ = false;
};

// What a check found wrong; empty when the invariant holds.
using Problems = std::vector<std::string>;

// One command, with the files it works on.
struct Scenario {
    std::string label;              // "hide", "copy --move"
    std::string setupText;          // how Setup prepares the folder, for a replay by hand
    std::function<void(Box&)> setup;
    std::function<std::vector<std::string>(const Box&)> args;
    std::string input;              // standard input: the password line
    // Looks at the folder after the faulty run `faulty` and runs the
    // program again as the user would; adds what breaks the invariant.
    std::function<void(Box&, const Ended& faulty, Problems&)> check;
    // Swept again as on a file system that cannot make unnamed files.
    bool alsoNamed = true;
};

struct BrokenPoint {
    Fault fault;
    bool named = false;
    std::string replay;
    std::string folder;             // kept for a look, when it was
    Ended faulty;
    Problems problems;
};

struct Report {
    std::string label;
    std::string setupText;
    bool named = false;
    std::map<std::string, int> counts;      // occurrences of each swept call in a clean run
    int points = 0;                          // faulty runs
    int missed = 0;                          // runs in which the fault did not happen
    std::vector<Fault> missedFaults;
    std::vector<BrokenPoint> broken;
    std::chrono::duration<double> elapsed{};
};

// Sweeps one scenario in one mode: a clean run under strace to count the
// calls (which must pass its own check), then every point, several at once.
// Fails the current test (with a message) when strace cannot do its work.
Report Sweep(const Scenario& scenario, bool named);

// Prints a report and every broken point with its replay; true when none broke.
bool Print(const std::string& command, const std::vector<Report>& reports, std::chrono::duration<double> elapsed);

// Fails the current test when strace is missing or cannot inject faults
// here; to be called first.
bool StraceWorks();

// Helpers for the checks.
std::optional<std::string> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
// Temporary files (".cloakbox-tmp-*") and claim folders anywhere under `root`.
std::vector<std::string> Leftovers(const std::string& root);
// "5000 bytes, the original" / "missing" and the like, for messages.
std::string Show(const std::optional<std::string>& bytes, const std::vector<std::pair<std::string, std::string>>& known);

}  // namespace cloakbox::sweep
