// SPDX-License-Identifier: GPL-3.0-or-later
// The window's worker: one thread of its own that runs store operations one
// at a time, so that the window keeps painting and answering while a file
// is locked, checked, wiped or restored. What the store's observer hears
// on that thread is carried back to the window's thread; a question the
// store asks blocks the worker, never the window, until the window has the
// answer.
#pragma once

#include "store/Store.hpp"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class QObject;

namespace cloakbox {

class StoreRunner {
public:
    // What the window hears; each is called on the window's thread, in the
    // order the store reported it.
    struct Listener {
        // At a phase's start and end and whenever its per-mille changes.
        std::function<void(store::Phase phase, std::int64_t done, std::int64_t total)> progress;
        std::function<void(const std::string& name)> listed;
        std::function<void(const std::string& name, std::int64_t passes)> wiped;
        // A folder's entry under way (relative to the folder), and how many
        // of its entries are done of `total`. Only the latest is passed on
        // when they come faster than the window takes them.
        std::function<void(const std::string& relative, std::int64_t done, std::int64_t total)> entry;
        // Yes or No; true for Yes.
        std::function<bool(const QString& question, const QString& caption)> ask;
        // The same with No offered first; unset: No.
        std::function<bool(const QString& question, const QString& caption)> askDefaultNo;
    };
    // Called on the worker at every progress report, before the store asks
    // whether to stop; true stops the operation as Cancel does. A seam for
    // tests and measurements.
    using Probe = std::function<bool(store::Phase phase, std::int64_t done, std::int64_t total)>;

    // `window` is the object whose thread hears the listener; calls still
    // on their way when it is destroyed are dropped.
    StoreRunner(QObject* window, Listener listener);
    // Cancels the operation under way, answers a pending question with No
    // and waits for the thread to end.
    ~StoreRunner();
    StoreRunner(const StoreRunner&) = delete;
    StoreRunner& operator=(const StoreRunner&) = delete;

    // Runs `job` on the worker, after the jobs given before it. The job
    // hands its result back with Post.
    void Run(std::function<void(store::Observer& observer)> job);
    // Runs `call` on the window's thread.
    void Post(std::function<void()> call);

    // From any thread: the operation under way stops as the store allows
    // (storing and checking at once, wiping after the pass under way).
    void Cancel() { cancel_ = true; }
    // Before a new command: nothing is cancelled.
    void ClearCancel() { cancel_ = false; }
    bool CancelRequested() const { return cancel_; }

    void SetProbe(Probe probe);

private:
    class Relay;
    void Work();

    QObject* window_;
    const Listener listener_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void(store::Observer&)>> jobs_;
    Probe probe_;
    // The latest folder entry reported, and whether a call to show it is
    // on its way to the window.
    struct EntrySlot {
        std::mutex mutex;
        std::string relative;
        std::int64_t done = 0;
        std::int64_t total = 0;
        bool posted = false;
    } entry_;
    std::thread thread_;
};

}  // namespace cloakbox
