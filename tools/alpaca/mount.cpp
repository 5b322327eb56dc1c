// SPDX-License-Identifier: MIT
#include "mount.h"

namespace kovra::alpaca {
namespace {

// Runs jobs on the telescope one after another on a single thread, and keeps a published copy of
// its state for other threads to read. Submit queues a job under mutex_ and wakes Run, which takes
// the whole queue at once, runs each job, publishes, and only then passes the outcome to its
// callback. Once Stop has set stopping_, the job under way finishes, the telescope is disconnected
// and the jobs left get the Stopped outcome.
Outcome Stopped() { return {kInvalidOperation, "the server is shutting down", ""}; }

}  // namespace

Mount::Mount(Telescope& telescope) : telescope_(telescope), published_(telescope.state()) {
    thread_ = std::thread([this] { Run(); });
}

Mount::~Mount() { Stop(); }

void Mount::Submit(Job job, Done done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopping_) {
            jobs_.emplace_back(std::move(job), std::move(done));
            wake_.notify_one();
            return;
        }
    }
    // Runs on the submitting thread with the lock released, so the callback may itself call Submit
    // or Snapshot.
    done(Stopped());
}

DeviceState Mount::Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return published_;
}

void Mount::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
}

bool Mount::Stopping() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

void Mount::Publish() {
    const DeviceState state = telescope_.state();
    std::lock_guard<std::mutex> lock(mutex_);
    published_ = state;
}

void Mount::Run() {
    std::deque<std::pair<Job, Done>> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!stopping_ && jobs_.empty()) {
                // Only this thread touches the telescope, lock or not.
                const auto deadline = telescope_.NextDeadline();
                if (!deadline) {
                    wake_.wait(lock);
                } else if (wake_.wait_until(lock, *deadline) == std::cv_status::timeout) {
                    // A deadline has passed: leaves with an empty batch, so that Expire runs
                    // without a job.
                    break;
                }
            }
            if (stopping_) break;
            // batch is empty here, so the swap empties jobs_, and jobs then run without holding up
            // Submit.
            batch.swap(jobs_);
        }
        telescope_.Expire(Clock::now());
        Publish();
        while (!batch.empty() && !Stopping()) {
            auto [job, done] = std::move(batch.front());
            batch.pop_front();
            const Outcome outcome = job(telescope_, Clock::now());
            Publish();
            done(outcome);
        }
        if (Stopping()) break;
        // A background Connect binds once its caller has been answered.
        if (telescope_.RunPendingConnect()) Publish();
    }
    (void)telescope_.Disconnect();
    Publish();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // What is left in batch was submitted before what is in jobs_, so appending keeps the
        // order.
        for (auto& entry : jobs_) batch.push_back(std::move(entry));
        jobs_.clear();
    }
    for (auto& entry : batch) entry.second(Stopped());
}

}  // namespace kovra::alpaca
