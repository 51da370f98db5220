// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Terminal.hpp"

#include "platform/Files.hpp"
#include "platform/Utf8.hpp"

#include <cerrno>
#include "engine/FolderArchive.hpp"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace cloakbox::cli {

// isatty returns 1 only for a terminal, so any failure on the descriptor counts as no terminal.
bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

// ---- Signals and the terminal's settings -----------------------------------

namespace {

// The number of the first stop signal, set by OnStop and returned by StopSignal; zero means none
// came.
volatile std::sig_atomic_t g_stop = 0;
// The settings to put back while the echo is off; read by the handlers.
termios g_saved{};
// Set only after g_saved holds the settings to put back, and cleared once they are back, so a
// handler restores real settings and restores them at most once.
volatile std::sig_atomic_t g_echoOff = 0;

// Clearing the flag makes a second call do nothing, whether the handler or ReadHidden gets there
// first; TCSAFLUSH also drops typed input not yet read.
void RestoreTerminal() noexcept {
    if (g_echoOff) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
        g_echoOff = 0;
    }
}

// Ends the process as the signal itself would. After restoring the terminal and removing temporary
// files and folders, it resets the signal to its default action and unblocks it, since it stays
// blocked while its own handler runs. raise then ends the process with that signal, so a parent
// sees the real cause; _exit with 128 + signal is reached only if the raised signal does not end
// it.
[[noreturn]] void EndNow(int signal) {
    RestoreTerminal();
    platform::RemoveTemporaryFiles();
    folder::RemoveTemporaryFolders();
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

// The first signal only records its number, for the work under way to notice at its next check; a
// second one, of any of the three, ends the tool. Example: Ctrl-C twice sets g_stop to 2, then
// calls EndNow(2).
void OnStop(int signal) {
    if (g_stop != 0) EndNow(signal);
    g_stop = signal;
}

// SIGQUIT waits for no check.
void OnQuit(int signal) { EndNow(signal); }

}  // namespace

// Handlers are installed with an empty sa_mask, so no other signal is blocked while one runs.
void InstallStopSignals() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read of the password returns, and the prompt ends.
    action.sa_flags = 0;
    action.sa_handler = OnStop;
    // One handler serves all three; g_stop keeps which came, so the exit status tells them apart.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
    action.sa_handler = OnQuit;
    ::sigaction(SIGQUIT, &action, nullptr);
}

int StopSignal() noexcept { return g_stop; }
// Example: SIGINT (2) gives 130, SIGTERM (15) 143, SIGHUP (1) 129; with no signal the result is
// 128.
int StoppedStatus() noexcept { return 128 + g_stop; }

// ---- Names on a terminal ---------------------------------------------------

namespace {

// Writes one byte as a backslash and three octal digits, high bits first, always four characters:
// 0x1B gives "\033", 0xFF gives "\377".
void Octal(std::string& out, unsigned char byte) {
    out += '\\';
    out += static_cast<char>('0' + ((byte >> 6) & 7));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

// Walks the text one UTF-8 character at a time. A byte that starts no valid character is written
// as octal and stepped over alone, so decoding picks up again at the next byte. Printable
// characters keep their original bytes; control characters become C-style escapes or octal.
// keepLineBreaks lets a line feed through raw, and doubleBackslash makes a real backslash tell
// apart from an escape.
std::string Escape(std::string_view text, bool keepLineBreaks, bool doubleBackslash) {
    std::string out;
    // The input size is only a lower bound: escapes make the text longer, never shorter.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const platform::Utf8Char c = platform::DecodeUtf8At(text, i);
        // A zero length marks a byte that does not decode.
        if (c.length == 0) {
            Octal(out, static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        const char32_t p = c.point;
        // Tested before the control range, since a line feed is below 0x20 and would be escaped
        // there.
        if (p == '\n' && keepLineBreaks) {
            out += '\n';
        } else if (p < 0x20 || p == 0x7F) {
            switch (p) {
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\v': out += "\\v"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            case 0x1B: out += "\\e"; break;
            default: Octal(out, static_cast<unsigned char>(p));
            }
        } else if (p >= 0x80 && p <= 0x9F) {
            // C1 controls: some terminals act on them too.
            for (std::size_t k = 0; k < c.length; ++k) Octal(out, static_cast<unsigned char>(text[i + k]));
        } else if (p == '\\' && doubleBackslash) {
            out += "\\\\";
        } else {
            // A printable character is copied as its c.length original bytes.
            out.append(text.substr(i, c.length));
        }
        i += c.length;
    }
    return out;
}

}  // namespace

// A name with a line feed between x and y shows as x\ny, and a name holding a real backslash, x\y,
// shows as x\\y, so the two read differently.
std::string EscapedName(std::string_view name) { return Escape(name, false, true); }
// Line breaks pass through and a backslash stays single, since a message is read by a person, not
// read back as a name.
std::string EscapedMessage(std::string_view text) { return Escape(text, true, false); }

// Decided on every call; output to a pipe or a file keeps the raw bytes for scripts.
std::string ShownOnStdout(std::string_view name) {
    return StdoutIsTerminal() ? EscapedName(name) : std::string(name);
}

std::string ShownOnStderr(std::string_view name) {
    return StderrIsTerminal() ? EscapedName(name) : std::string(name);
}

// ---- The password ----------------------------------------------------------

namespace {

// The outcome of reading one line; Explain treats only Line as success.
enum class Read { Line, End, Stopped, TooLong, Failed };

// One byte of standard input: 1, 0 at its end, -1 on a failure; waits in
// short steps, so that a stop signal that comes just before the read is
// not missed.
ssize_t ReadByte(char& c) {
    for (;;) {
        // Checked before every wait; poll gives up after 200 ms, so a signal that arrives between
        // this check and poll is still seen within about 200 ms.
        if (StopSignal() != 0) return -1;
        pollfd in{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&in, 1, 200);
        // EINTR means a signal interrupted the wait; looping back lets the check above see it.
        if (ready < 0 && errno != EINTR) return -1;
        // A timeout (0) or an interrupted poll waits again.
        if (ready <= 0) continue;
        // Exactly one byte, so nothing past the line feed is taken from standard input.
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // 1 for a byte, 0 at end of input, or a negative value for any other read failure.
        return n;
    }
}

// Reads one line from standard input into `into`, a byte at a time, until
// a line feed (not kept) or the end of input.
Read ReadLine(platform::Secret& into) {
    // Room for kMaxPassword bytes is asked for before any byte is read; without it the read fails
    // and standard input is left untouched.
    if (!into.Reserve(kMaxPassword)) return Read::Failed;
    for (;;) {
        char c = 0;
        const ssize_t n = ReadByte(c);
        // The stop is tested before n, so a signal that made ReadByte return -1 is reported as
        // Stopped, not Failed.
        if (StopSignal() != 0) return Read::Stopped;
        if (n < 0) return Read::Failed;
        // At end of input an empty line is no password, while a last line without a line feed
        // still counts: "abc" and then end of input gives Line holding abc.
        if (n == 0) return into.empty() ? Read::End : Read::Line;
        if (c == '\n') return Read::Line;
        // A byte the secret refuses ends the read as TooLong; the rest of the line stays unread.
        if (!into.Push(c)) return Read::TooLong;
    }
}

// Asks on the terminal with the echo off; the settings come back on every
// way out, a signal included.
Read ReadHidden(const char* question, platform::Secret& into) {
    termios old{};
    // tcgetattr fails when standard input is no terminal; then the echo is left as it is.
    const bool haveTerm = ::tcgetattr(STDIN_FILENO, &old) == 0;
    if (haveTerm) {
        termios quiet = old;
        // ECHO off hides the typed characters; ECHONL still echoes the Enter key, so the cursor
        // moves to a new line after the password.
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        // g_saved is written before g_echoOff is set, so a handler that sees the flag finds the
        // whole old settings.
        g_saved = old;
        g_echoOff = 1;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    // Asked once nothing typed shows any more.
    std::cerr << question << std::flush;
    const Read got = ReadLine(into);
    // Reached on every outcome of ReadLine; if a handler ended the process it had already restored
    // them.
    RestoreTerminal();
    // A stopped prompt leaves the cursor after the question, with no Enter echoed, so a line break
    // keeps the next message on its own line.
    if (got == Read::Stopped) std::cerr << '\n';
    return got;
}

// Writes the reason for each failed outcome to standard error and returns true only for Line.
bool Explain(Read got) {
    switch (got) {
    case Read::Line: return true;
    case Read::End: std::cerr << "cloakbox-cli: no password given\n"; break;
    case Read::Stopped: std::cerr << "cloakbox-cli: stopped\n"; break;
    case Read::TooLong:
        std::cerr << "cloakbox-cli: the password is longer than " << kMaxPassword << " bytes\n";
        break;
    case Read::Failed: std::cerr << "cloakbox-cli: the password could not be read\n"; break;
    }
    return false;
}

}  // namespace

// Without a terminal one line is read and confirm is ignored: there is nobody to type it twice.
std::optional<platform::Secret> ReadPassword(bool confirm) {
    platform::Secret first;
    if (!StdinIsTerminal()) {
        const Read got = ReadLine(first);
        // ReadLine has already dropped the line feed; a single carriage return before it goes
        // here, so "pass\r\n" gives "pass".
        if (got == Read::Line && !first.empty() && first.data()[first.size() - 1] == '\r') first.Pop();
        // On failure the partly read secret goes with `first`.
        if (!Explain(got)) return std::nullopt;
        return first;
    }
    // The second prompt comes only after the first gave a line.
    if (!Explain(ReadHidden("Password: ", first))) return std::nullopt;
    if (!confirm) return first;
    platform::Secret second;
    if (!Explain(ReadHidden("Repeat password: ", second))) return std::nullopt;
    // Any difference, length included, refuses both entries.
    if (!(second == first)) {
        std::cerr << "cloakbox-cli: the passwords do not match\n";
        return std::nullopt;
    }
    return first;
}

// ---- Questions -------------------------------------------------------------

void TerminalPrompt::Message(const std::string& text, const std::string& caption) {
    // Only the text is escaped on a terminal; the caption is written as given.
    std::cerr << caption << ": " << (StderrIsTerminal() ? EscapedMessage(text) : text) << '\n';
}

// Written exactly as Message writes it.
void TerminalPrompt::Warning(const std::string& text, const std::string& caption) {
    std::cerr << caption << ": " << (StderrIsTerminal() ? EscapedMessage(text) : text) << '\n';
}

bool TerminalPrompt::Confirm(const std::string& text, const std::string& caption) {
    std::string shown = text;
    // Carriage returns become line breaks, which EscapedMessage keeps, so a carriage return cannot
    // move the cursor back over the question.
    for (auto& c : shown)
        if (c == '\r') c = '\n';
    if (StderrIsTerminal()) shown = EscapedMessage(shown);
    std::cerr << caption << ": " << shown << " [y/N] " << std::flush;
    // Without a terminal the answer is No without reading, shown after the question so the log
    // reads whole.
    if (!StdinIsTerminal()) {
        std::cerr << "n (no terminal)\n";
        return false;
    }
    std::string answer;
    // Reads up to a line feed, end of input, a failure or a stop; only the first 16 bytes are
    // kept, but the rest of the line is still consumed.
    for (char c = 0;;) {
        if (ReadByte(c) <= 0 || c == '\n') break;
        if (answer.size() < 16) answer += c;
    }
    // A stop during the question counts as No, with a line break to end the question's line.
    if (StopSignal() != 0) {
        std::cerr << '\n';
        return false;
    }
    // Only the first byte decides: "yes", "Y" or "yep" accept; an empty line or anything else is
    // the default No.
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

}  // namespace cloakbox::cli
