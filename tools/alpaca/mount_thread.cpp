// SPDX-License-Identifier: MIT
#include "alpaca/mount_thread.h"

namespace kovra::alpaca {
namespace {

// How long before a pulse's end the thread wakes, to spin the rest.
constexpr std::chrono::microseconds kSpin{1000};

Outcome Stopped() { return {kInvalidOperation, "the server is shutting down", ""}; }

}  // namespace

MountThread::MountThread(Telescope& telescope, PulseEnded ended)
    : telescope_(telescope), ended_(std::move(ended)), published_(telescope.snapshot()) {
    thread_ = std::thread([this] { Run(); });
}

MountThread::~MountThread() { Stop(); }

void MountThread::Submit(Job job, Done done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopping_) {
            jobs_.emplace_back(std::move(job), std::move(done));
            has_jobs_ = true;
            wake_.notify_one();
            return;
        }
    }
    done(Stopped());
}

DeviceSnapshot MountThread::Published() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return published_;
}

void MountThread::Stop() {
    telescope_.Hurry();  // a job stuck on a write the adapter does not take ends sooner
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        has_jobs_ = true;  // ends a spin
        wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
}

bool MountThread::Stopping() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

void MountThread::Publish() {
    const DeviceSnapshot snapshot = telescope_.snapshot();
    DeviceSnapshot before;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        before = published_;
        published_ = snapshot;
    }
    if (!ended_) return;
    for (std::size_t i = 0; i < kPulsesKept; ++i) {
        const PulseRecord& now = snapshot.pulses[i];
        const PulseRecord& was = before.pulses[i];
        if (now.end && (was.serial != now.serial || !was.end)) ended_(now);
    }
}

void MountThread::Run() {
    std::deque<std::pair<Job, Done>> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!stopping_ && jobs_.empty()) {
                // Only this thread touches the telescope, lock or not.
                const auto deadline = telescope_.NextDeadline();
                if (!deadline) {
                    wake_.wait(lock);
                } else if (wake_.wait_until(lock, *deadline - kSpin) == std::cv_status::timeout) {
                    break;
                }
            }
            if (stopping_) break;
            batch.swap(jobs_);
            has_jobs_ = false;
        }
        if (batch.empty()) {
            // Woken for a pulse's end, a little early: a timed wait oversleeps
            // by as much as the scheduler likes, so the rest is spun, giving
            // way to any job that comes meanwhile.
            const auto deadline = telescope_.NextDeadline();
            while (deadline && Clock::now() < *deadline && !has_jobs_) std::this_thread::yield();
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
        for (auto& entry : jobs_) batch.push_back(std::move(entry));
        jobs_.clear();
    }
    for (auto& entry : batch) entry.second(Stopped());
}

}  // namespace kovra::alpaca
