// SPDX-License-Identifier: GPL-3.0-or-later
// Hide and unhide as the window runs them: one file after another on the
// window's worker (StoreRunner), each file's result handed back on the
// window's thread before the next begins. For an unhide, where each entry
// goes is asked on the window's thread before its restore starts. A
// folder the store refuses for the devices, FIFOs or sockets in its tree
// (which cannot be hidden) is not refused yet: the user sees them and is
// asked whether to hide the rest; No leaves the folder as it is (a skip).
// Cancel
// stops the file under way and every file after it; StopAfterCurrent lets
// the file under way end and begins no other.
#pragma once

#include "app/HiddenList.hpp"
#include "app/StoreRunner.hpp"
#include "store/Store.hpp"

#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;

namespace cloakbox {

class CommandQueue {
public:
    // Where an entry goes.
    struct Target {
        enum class Kind { Path, Skip, Stop };
        Kind kind = Kind::Skip;
        QString path;           // absolute
        bool replace = true;    // a file there may be replaced
        // The absolute path's bytes, when a name in it is kept as it was
        // hidden (one that is not valid UTF-8 has no text that gives it
        // back); else those of `path`.
        std::string bytes;
    };
    // Asked for each entry on the window's thread; `left` counts it and the
    // entries after it.
    using TargetChooser = std::function<Target(const HiddenList::Entry& entry, int left)>;

    // What the window hears, on its own thread.
    struct Listener {
        std::function<void(store::Phase phase, std::int64_t done, std::int64_t total)> progress;
        // A folder's entry under way (relative to the folder).
        std::function<void(const std::string& relative, std::int64_t done, std::int64_t total)> entry;
        // The name is hidden now; `folder` when a folder's tree was.
        std::function<void(const std::string& name, bool folder)> listed;
        std::function<bool(const QString& question, const QString& caption)> ask;
        // The same with No offered first; unset: No.
        std::function<bool(const QString& question, const QString& caption)> askDefaultNo;
        // A file's work begins: its name as shown, its place in the command.
        std::function<void(const QString& name, int index, int count)> started;
        std::function<void(const store::HideResult& result)> hidden;
        std::function<void(const HiddenList::Entry& entry, const QString& target, const store::RestoreResult& result,
                           bool stillStored)>
            restored;
        // An entry not restored, or a folder not hidden, as the user chose.
        std::function<void(const HiddenList::Entry& entry)> skipped;
        // The command has ended; `stopped` when Cancel or StopAfterCurrent
        // left files not begun (or stopped one under way).
        std::function<void(bool stopped)> ended;
    };

    CommandQueue(QObject* window, store::Store* store, Listener listener);
    // Stops what is under way (the wipe after its pass) and waits for the
    // worker to end.
    ~CommandQueue();
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    StoreRunner& Runner() { return *runner_; }
    bool Busy() const { return busy_; }
    bool Unhiding() const { return busy_ && unhiding_; }
    // Cancel or StopAfterCurrent was asked during this command.
    bool Stopping() const { return stop_ || runner_->CancelRequested(); }
    // The files (entries) of the command under way.
    int Count() const { return count_; }

    // `options` without its source; the files to hide, in order.
    void Hide(const store::HideRequest& options, std::vector<std::string> sources);
    // `options` without name and target; the entries in order.
    void Unhide(const store::RestoreRequest& options, std::vector<HiddenList::Entry> entries, TargetChooser choose);

    void Cancel();
    void StopAfterCurrent();

private:
    void Begin(int count);
    void NextHide();
    void NextUnhide();
    void End();

    QObject* window_;
    store::Store* store_;
    Listener listener_;
    bool busy_ = false;
    bool unhiding_ = false;
    bool stop_ = false;
    bool cancelled_ = false;
    int count_ = 0;
    int index_ = 0;
    bool hidingFolder_ = false;   // the source under way is a folder
    store::HideRequest hideOptions_;
    std::deque<std::string> sources_;
    store::RestoreRequest restoreOptions_;
    std::deque<HiddenList::Entry> entries_;
    TargetChooser choose_;
    // Last: it goes first, so nothing it reports arrives at a half-gone queue.
    std::unique_ptr<StoreRunner> runner_;
};

}  // namespace cloakbox
