// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandQueue.hpp"

#include "platform/Files.hpp"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace cloakbox {

namespace {

// Paths pass through Qt's file name encoding in both directions, as the store takes raw bytes.
QString FromPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }
std::string ToPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// At most this many special files are named in the question; the rest are
// counted.
constexpr std::size_t kSpecialShown = 10;

// lstat does not follow links, so a symbolic link to a folder counts as a file here.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string SpecialFilesQuestion(const std::string& folder, const std::vector<std::string>& special) {
    const std::size_t n = special.size();
    std::string text = platform::BareName(folder) + " holds " + std::to_string(n) +
                       (n == 1 ? " special file" : " special files") +
                       " (a device, FIFO or socket), which cannot be hidden:\n";
    for (std::size_t i = 0; i < n && i < kSpecialShown; ++i) text += "  " + special[i] + "\n";
    // For example, 13 special files gives 10 names and then "and 3 more".
    if (n > kSpecialShown) text += "  and " + std::to_string(n - kSpecialShown) + " more\n";
    text += "\nHide the rest of the folder? The special files stay where they are. No leaves the whole folder as "
            "it is.";
    return text;
}

}  // namespace

CommandQueue::CommandQueue(QObject* window, store::Store* store, Listener listener)
    : window_(window), store_(store), listener_(std::move(listener)) {
    StoreRunner::Listener relay;
    relay.progress = [this](store::Phase phase, std::int64_t done, std::int64_t total) {
        // Progress and entry reports are dropped when no command is under way.
        if (busy_ && listener_.progress) listener_.progress(phase, done, total);
    };
    relay.entry = [this](const std::string& relative, std::int64_t done, std::int64_t total) {
        if (busy_ && listener_.entry) listener_.entry(relative, done, total);
    };
    relay.listed = [this](const std::string& name) {
        // hidingFolder_ describes the source under way, which NextHide set on the window's thread
        // before starting the task.
        if (listener_.listed) listener_.listed(name, hidingFolder_);
    };
    relay.ask = [this](const QString& question, const QString& caption) {
        // A question with no listener to answer it counts as No.
        return listener_.ask ? listener_.ask(question, caption) : false;
    };
    relay.askDefaultNo = [this](const QString& question, const QString& caption) {
        return listener_.askDefaultNo ? listener_.askDefaultNo(question, caption) : false;
    };
    runner_ = std::make_unique<StoreRunner>(window_, std::move(relay));
}

CommandQueue::~CommandQueue() {
    // The runner goes first, so the worker has ended before the stored passwords are overwritten.
    runner_.reset();
    platform::Burn(hideOptions_.password);
    platform::Burn(restoreOptions_.password);
}

void CommandQueue::Begin(int count) {
    busy_ = true;
    stop_ = false;
    cancelled_ = false;
    count_ = count;
    index_ = 0;
    // A cancel left from an earlier command must not stop this one.
    runner_->ClearCancel();
}

void CommandQueue::Cancel() {
    if (!busy_) return;
    stop_ = true;
    // cancelled_ tells End that the stop was a cancel, even when nothing was left queued.
    cancelled_ = true;
    runner_->Cancel();
}

void CommandQueue::StopAfterCurrent() {
    // Only stop_ is set: the file under way runs to its end, and NextHide or NextUnhide then ends
    // the command.
    if (busy_) stop_ = true;
}

void CommandQueue::Hide(const store::HideRequest& options, std::vector<std::string> sources) {
    // Ignored while a command runs, without a store or with nothing to hide; the options are kept
    // for every file.
    if (busy_ || !store_ || sources.empty()) return;
    hideOptions_ = options;
    sources_.assign(sources.begin(), sources.end());
    unhiding_ = false;
    Begin(int(sources_.size()));
    NextHide();
}

void CommandQueue::NextHide() {
    // Each call starts one file. The next call comes from the posted continuation on the window's
    // thread, so one file at a time reaches the worker.
    if (sources_.empty() || Stopping()) {
        End();
        return;
    }
    store::HideRequest request = hideOptions_;   // the worker's copy, burnt there
    request.source = sources_.front();
    sources_.pop_front();
    hidingFolder_ = IsFolder(request.source);
    const std::string name = platform::BareName(request.source);
    // index_ is 1-based: the first file is "1 of count_".
    if (listener_.started) listener_.started(FromPath(name), ++index_, count_);
    StoreRunner* runner = runner_.get();
    store::Store* hiddenStore = store_;
    const bool folder = hidingFolder_;
    // The task runs on the worker; it captures copies, and reaches the window's thread only
    // through the relay and Post.
    runner->Run([this, runner, hiddenStore, request, folder, name](store::Observer& observer) mutable {
        store::HideResult result = hiddenStore->Hide(request, observer);
        // A folder refused before anything was written: when special files
        // are why, the user sees them and may hide the rest. The store
        // refuses a tree that holds its own folder before it walks it, so
        // no second walk is made of one it would refuse anyway.
        if (folder && result.outcome == store::HideOutcome::NotStored && !request.skipSpecial &&
            !observer.Cancelled()) {
            std::vector<std::string> special;
            try {
                // A tree that cannot be read leaves special empty, so the first refusal is
                // reported as it is.
                special = hiddenStore->SpecialFilesIn(request.source);
            } catch (const std::exception&) {
                // The tree cannot be read: the refusal says why.
            }
            if (!special.empty()) {
                // Paths are turned into their shown form before they go into the question.
                for (std::string& file : special) file = observer.Shown(file);
                if (!observer.Ask(SpecialFilesQuestion(observer.Shown(request.source), special), "Cloakbox")) {
                    // A No burns the worker's copy, reports the folder as skipped and moves on; no
                    // result is reported for it.
                    platform::Burn(request.password);
                    runner->Post([this, name] {
                        if (listener_.skipped) listener_.skipped({name, FromPath(name), true});
                        NextHide();
                    });
                    return;
                }
                request.skipSpecial = true;
                // The second try hides everything but the special files; its result replaces the
                // refusal.
                result = hiddenStore->Hide(request, observer);
            }
        }
        platform::Burn(request.password);
        // The result travels by value to the window's thread, and the next file starts only after
        // the listener has had it.
        runner->Post([this, result] {
            if (listener_.hidden) listener_.hidden(result);
            NextHide();
        });
    });
}

void CommandQueue::Unhide(const store::RestoreRequest& options, std::vector<HiddenList::Entry> entries,
                          TargetChooser choose) {
    if (busy_ || !store_ || entries.empty()) return;
    restoreOptions_ = options;
    entries_.assign(entries.begin(), entries.end());
    choose_ = std::move(choose);
    unhiding_ = true;
    Begin(int(entries_.size()));
    // Unhide follows the same one-at-a-time course as Hide, but asks each entry's target first.
    NextUnhide();
}

void CommandQueue::NextUnhide() {
    // A loop, so that skipped entries move on to the next without a round trip through the worker.
    while (!entries_.empty() && !Stopping()) {
        const HiddenList::Entry entry = entries_.front();
        const int left = int(entries_.size());
        // Where it goes is asked here, before its restore starts.
        const Target target = choose_(entry, left);
        // Stop leaves the entry queued, so End finds work left and reports the command as stopped.
        if (target.kind == Target::Kind::Stop) {
            stop_ = true;
            break;
        }
        entries_.pop_front();
        // Skipped entries count too, so index_ keeps each entry's place in the command.
        ++index_;
        if (target.kind == Target::Kind::Skip) {
            if (listener_.skipped) listener_.skipped(entry);
            continue;
        }
        if (Stopping()) break;   // Cancel came while the question was open
        store::RestoreRequest request = restoreOptions_;
        request.name = entry.name;
        // The raw bytes win when given; otherwise the chosen path is made absolute and encoded.
        request.target = !target.bytes.empty() ? target.bytes : ToPath(QFileInfo(target.path).absoluteFilePath());
        request.replace = target.replace;
        if (listener_.started) listener_.started(entry.text, index_, count_);
        StoreRunner* runner = runner_.get();
        store::Store* hiddenStore = store_;
        const QString chosen = target.path;
        runner->Run([this, runner, hiddenStore, request, entry, chosen](store::Observer& observer) mutable {
            const store::RestoreResult result = hiddenStore->Restore(request, observer);
            platform::Burn(request.password);
            // Asked on the worker after the restore, so the window learns whether the name is
            // still hidden; for example, it is after a restore that failed.
            const bool stillStored = hiddenStore->IsStored(request.name);
            runner->Post([this, entry, chosen, result, stillStored] {
                if (listener_.restored) listener_.restored(entry, chosen, result, stillStored);
                NextUnhide();
            });
        });
        // One restore is under way; its posted continuation resumes the loop.
        return;
    }
    End();
}

void CommandQueue::End() {
    const bool cancelled = cancelled_ || runner_->CancelRequested();
    // Stopped only when a cancel came or files were left unstarted. For example, StopAfterCurrent
    // during the last file leaves nothing queued and reports not stopped.
    const bool stopped = Stopping() && (cancelled || !sources_.empty() || !entries_.empty());
    // busy_ is cleared before ended runs, so Busy() is false inside the listener.
    busy_ = false;
    platform::Burn(hideOptions_.password);
    platform::Burn(restoreOptions_.password);
    sources_.clear();
    entries_.clear();
    // Dropping the chooser releases whatever it captured.
    choose_ = nullptr;
    if (listener_.ended) listener_.ended(stopped);
    unhiding_ = false;
}

}  // namespace cloakbox
