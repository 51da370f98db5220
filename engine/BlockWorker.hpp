// SPDX-License-Identifier: GPL-3.0-or-later
// A second thread for the lock and unlock loops: it runs a job on each
// block of a file in turn while the calling thread reads the next blocks
// and writes the ones before.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace cloakbox {

// Runs a job on each block handed to it, in file order. With a thread it
// does so on that thread, which owns what the job works on until Finish (or
// destruction, which stops it after the block it is on); without one,
// Submit runs the job at once. A block is the calling thread's until
// Submit, the worker's until Await returns for it. A job that throws stops
// the worker; Await then throws the same for that block and every later one.
class BlockWorker {
public:
    using Job = std::function<void(std::uint64_t)>;

    BlockWorker(Job job, bool threaded) : job_(std::move(job)) {
        if (!threaded) return;
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            // No thread to be had: the work is done in line, just slower.
        }
    }
    BlockWorker(const BlockWorker&) = delete;
    BlockWorker& operator=(const BlockWorker&) = delete;
    ~BlockWorker() { Finish(); }

    void Submit(std::uint64_t seq) {
        if (!thread_.joinable()) {
            job_(seq);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            submitted_ = seq + 1;
        }
        wake_.notify_all();
    }

    void Await(std::uint64_t seq) {
        if (!thread_.joinable()) return;
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return done_ > seq || failure_; });
        if (done_ <= seq) std::rethrow_exception(failure_);
    }

    void Finish() noexcept {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || done_ < submitted_; });
            if (stop_) return;
            const std::uint64_t seq = done_;
            lock.unlock();
            std::exception_ptr failure;
            try {
                job_(seq);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (failure) {
                failure_ = failure;
                wake_.notify_all();
                return;
            }
            done_ = seq + 1;
            wake_.notify_all();
        }
    }

    Job job_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t submitted_ = 0;  // blocks handed over
    std::uint64_t done_ = 0;       // blocks finished
    std::exception_ptr failure_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace cloakbox
