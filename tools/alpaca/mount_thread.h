// SPDX-License-Identifier: MIT
// The mount thread: the one thread that calls the library. It owns the
// Telescope, runs the jobs that the HTTP side hands it one after another, in
// the order they came, and wakes at the end time of each pulse (an absolute
// deadline on the monotonic clock) to release its line. While the adapter is
// bound it also looks every kWatchEvery whether the adapter has gone. After
// every change it publishes the device's state, which the HTTP side reads
// without asking, so that what needs no adapter call is answered while a job
// waits on the adapter.
#ifndef KOVRA_TOOLS_ALPACA_MOUNT_THREAD_H
#define KOVRA_TOOLS_ALPACA_MOUNT_THREAD_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "alpaca/telescope.h"

namespace kovra::alpaca {

// How often a bound adapter is looked at, whether it has gone. A thread
// waiting in poll on its node would be woken by every input report the
// adapter streams, tens a second; five looks a second cost less and still
// tell an unplug well within half a second.
constexpr std::chrono::milliseconds kWatchEvery{200};

class MountThread {
public:
    // Runs on the mount thread; now is when the job started.
    using Job = std::function<Outcome(Telescope&, Clock::time_point now)>;
    // Called on the mount thread with the job's outcome, after the state it
    // left has been published. Must not block.
    using Done = std::function<void(const Outcome&)>;

    // Called on the mount thread with each pulse once it has ended, after the
    // state has been published. Must not block.
    using PulseEnded = std::function<void(const PulseRecord&)>;

    // Starts the thread. The telescope is the thread's alone from now on.
    explicit MountThread(Telescope& telescope, PulseEnded ended = {});
    // Stop, if it has not been called.
    ~MountThread();
    MountThread(const MountThread&) = delete;
    MountThread& operator=(const MountThread&) = delete;

    void Submit(Job job, Done done);
    // The snapshot of the device last published.
    DeviceSnapshot Published() const;
    // Whether the client was connected, as last published.
    bool IsConnected(const ClientKey& client) const;
    // IsPulseGuiding, as last published: whether a line is asserted; once
    // after the adapter failed or went, that failure instead.
    Outcome TakePulseGuiding(bool& guiding);
    // Connecting, as last published: whether a Connect is under way; once
    // after a Connect that found no adapter, that failure instead.
    Outcome TakeConnecting(bool& connecting);

    // Disconnects the telescope (every line released) as soon as the job
    // that is running ends, before any other queued job, and ends the
    // thread; queued jobs and later ones are answered with an error.
    void Stop();

private:
    void Run();
    void Publish();
    bool Stopping() const;

    Telescope& telescope_;
    PulseEnded ended_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<Job, Done>> jobs_;
    bool stopping_ = false;
    std::atomic<bool> has_jobs_{false};  // read without the lock while spinning
    DeviceSnapshot published_;
    std::vector<ClientKey> published_clients_;
    std::uint64_t told_guiding_failure_ = 0;  // the failure serials told already
    std::uint64_t told_connect_failure_ = 0;
    std::thread thread_;
};

}  // namespace kovra::alpaca

#endif
