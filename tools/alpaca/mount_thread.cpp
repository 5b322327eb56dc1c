// SPDX-License-Identifier: MIT
#include "alpaca/mount_thread.h"

#include <algorithm>
#include <optional>

namespace kovra::alpaca {
namespace {

// How long before a pulse's end the thread wakes, to spin the rest.
constexpr std::chrono::microseconds kSpin{1000};
// How far from a pulse's end the adapter may be looked at.
constexpr std::chrono::milliseconds kLookClear{50};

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

bool MountThread::IsConnected(const ClientKey& client) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return published_.connected && std::find(published_clients_.begin(), published_clients_.end(),
                                             client) != published_clients_.end();
}

Outcome MountThread::TakePulseGuiding(bool& guiding) {
    guiding = false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (published_.guiding_failure != 0 && published_.guiding_failure != told_guiding_failure_) {
        told_guiding_failure_ = published_.guiding_failure;
        return {kAdapterFailed, published_.guiding_failure_text, ""};
    }
    if (!published_.connected) return {kNotConnected, "not connected", ""};
    guiding = published_.guiding;
    return {};
}

Outcome MountThread::TakeConnecting(bool& connecting) {
    std::lock_guard<std::mutex> lock(mutex_);
    connecting = published_.connecting;
    if (published_.connect_failure != 0 && published_.connect_failure != told_connect_failure_) {
        told_connect_failure_ = published_.connect_failure;
        return {kNoAdapter, published_.connect_failure_text, ""};
    }
    return {};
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
        if (published_clients_ != telescope_.clients()) published_clients_ = telescope_.clients();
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
    // When the bound adapter is next looked at: never at a pulse's end or
    // for a job, which want the thread at once.
    Clock::time_point next_look = Clock::now();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!stopping_ && jobs_.empty()) {
                // Only this thread touches the telescope, lock or not.
                std::optional<Clock::time_point> wake;
                if (const auto deadline = telescope_.NextDeadline()) wake = *deadline - kSpin;
                if (telescope_.Watched() && published_.connected) {
                    if (!wake || next_look < *wake) wake = next_look;
                }
                if (!wake) {
                    wake_.wait(lock);
                } else if (wake_.wait_until(lock, *wake) == std::cv_status::timeout) {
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
            if (deadline && *deadline - Clock::now() <= kSpin) {
                while (Clock::now() < *deadline && !has_jobs_) std::this_thread::yield();
            }
        }
        const auto now = Clock::now();
        telescope_.Expire(now);
        if (now >= next_look) {
            // A look may wait on the system (a node served by a program, as
            // in tests): not just before a pulse's end, but right after it.
            const auto deadline = telescope_.NextDeadline();
            if (deadline && *deadline - now < kLookClear) {
                next_look = *deadline;
            } else {
                telescope_.Watch(now);
                next_look = now + kWatchEvery;
            }
        }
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
    // The pulses cut short by the stop end now, as long as they really ran.
    (void)telescope_.DisconnectAll(Clock::now());
    Publish();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& entry : jobs_) batch.push_back(std::move(entry));
        jobs_.clear();
    }
    for (auto& entry : batch) entry.second(Stopped());
}

}  // namespace kovra::alpaca
