// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/StoreRunner.hpp"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace cloakbox {

namespace {

// The explicit length takes every byte of the string, not just those before a zero byte.
QString FromBytes(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The worker yields the processor to the window's thread: on a busy machine
// the window still gets its turn at once. The cipher's helper thread,
// started from the worker, inherits the same niceness.
void LowerWorkerPriority() {
    // With a thread id, PRIO_PROCESS lowers only this thread on Linux, not the whole program.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    // getpriority may rightly return -1, so only errno tells a failure apart.
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, tid);
    // Niceness rises by 5 and stops at 19: 0 becomes 5, 17 becomes 19.
    if (errno == 0) ::setpriority(PRIO_PROCESS, tid, std::min(now + 5, 19));
}

}  // namespace

// The store's observer on the worker: every call is passed to the window's
// thread; progress only when it shows something new.
class StoreRunner::Relay : public store::Observer {
public:
    Relay(StoreRunner& runner, Probe probe) : runner_(runner), probe_(std::move(probe)) {}

    void Progress(store::Phase phase, std::int64_t done, std::int64_t total) override {
        // The probe runs before the throttle below, so it sees every report, not just the ones
        // passed on.
        if (probe_ && probe_(phase, done, total)) runner_.Cancel();
        // Per-mille of the work: 250 of 1000 bytes gives 250; a total of 0 counts as finished,
        // 1000.
        const int permille = total > 0 ? int(std::min<std::int64_t>(1000, done * 1000 / total)) : 1000;
        // The first report, a new phase, a new per-mille or the final done == total always goes
        // through; any other repeat is dropped.
        if (started_ && phase == phase_ && permille == permille_ && done != total) return;
        started_ = true;
        phase_ = phase;
        permille_ = permille;
        runner_.Post([&listener = runner_.listener_, phase, done, total] {
            if (listener.progress) listener.progress(phase, done, total);
        });
    }
    void Listed(const std::string& name) override {
        runner_.Post([&listener = runner_.listener_, name] {
            if (listener.listed) listener.listed(name);
        });
    }
    void Wiped(const std::string& name, std::int64_t passes) override {
        runner_.Post([&listener = runner_.listener_, name, passes] {
            if (listener.wiped) listener.wiped(name, passes);
        });
    }
    bool Ask(const std::string& question, const std::string& caption) override {
        return AskWith(&StoreRunner::Listener::ask, question, caption);
    }
    bool AskDefaultNo(const std::string& question, const std::string& caption) override {
        return AskWith(&StoreRunner::Listener::askDefaultNo, question, caption);
    }
    void Entry(const std::string& relative, std::int64_t done, std::int64_t total) override {
        EntrySlot& slot = runner_.entry_;
        {
            std::lock_guard<std::mutex> lock(slot.mutex);
            slot.relative = relative;
            slot.done = done;
            slot.total = total;
            // A call is already on its way and will read the slot's latest values, so only the
            // slot is updated.
            if (slot.posted) return;
            slot.posted = true;
        }
        // The window reads the slot when the call arrives: a tree of many
        // small files sends one call per turn of the window's loop, not one
        // per file.
        runner_.Post([&listener = runner_.listener_, &slot] {
            std::string name;
            std::int64_t entriesDone = 0, entriesTotal = 0;
            {
                std::lock_guard<std::mutex> lock(slot.mutex);
                // The swap takes the name and leaves the slot empty; clearing posted lets the next
                // Entry post again.
                name.swap(slot.relative);
                entriesDone = slot.done;
                entriesTotal = slot.total;
                slot.posted = false;
            }
            if (listener.entry) listener.entry(name, entriesDone, entriesTotal);
        });
    }
    bool Cancelled() override { return runner_.cancel_; }

private:
    using Question = std::function<bool(const QString&, const QString&)> StoreRunner::Listener::*;
    bool AskWith(Question which, const std::string& question, const std::string& caption) {
        // The promise sits behind a shared pointer because a std::function needs a copyable
        // callable and a promise can only be moved.
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> answered = answer->get_future();
        runner_.Post([&listener = runner_.listener_, which, answer, q = FromBytes(question), c = FromBytes(caption)] {
            const auto& ask = listener.*which;
            // An unset callback answers No.
            answer->set_value(ask ? ask(q, c) : false);
        });
        // The window may go away before it answers: that is a No.
        while (answered.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            if (runner_.stopping_) return false;
        return answered.get();
    }

    StoreRunner& runner_;
    const Probe probe_;
    bool started_ = false;
    store::Phase phase_ = store::Phase::Storing;
    // -1 never equals a computed per-mille, so the first report is never mistaken for a repeat.
    int permille_ = -1;
};

StoreRunner::StoreRunner(QObject* window, Listener listener)
    : window_(window), listener_(std::move(listener)), thread_([this] { Work(); }) {}

StoreRunner::~StoreRunner() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Both flags are set under the lock that Work waits with, so the wake-up cannot be missed;
        // queued jobs are dropped without running.
        stopping_ = true;
        cancel_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void StoreRunner::Run(std::function<void(store::Observer&)> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void StoreRunner::Post(std::function<void()> call) {
    // The call is queued on window_'s thread, even when Post is called from that thread.
    QMetaObject::invokeMethod(window_, std::move(call), Qt::QueuedConnection);
}

void StoreRunner::SetProbe(Probe probe) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Work copies the probe when it takes a job, so a new probe applies from the next job on.
    probe_ = std::move(probe);
}

void StoreRunner::Work() {
    LowerWorkerPriority();
    for (;;) {
        std::function<void(store::Observer&)> job;
        Probe probe;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Stopping wins over any job still queued.
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            probe = probe_;
        }
        // A fresh Relay per job restarts the progress throttle for each operation.
        Relay relay(*this, std::move(probe));
        // The job runs outside the lock, so Run and SetProbe never wait for it.
        job(relay);
    }
}

}  // namespace cloakbox
