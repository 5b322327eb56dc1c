// SPDX-License-Identifier: MIT
// A scripted platform for unit tests and the fuzzer: devices with IDs and
// behaviour, a queue of input reports on each open handle, a log of every
// platform call, a count of every handle, and a Sleep that only records.
#ifndef KOVRA_TESTS_SUPPORT_FAKE_PLATFORM_H
#define KOVRA_TESTS_SUPPORT_FAKE_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adapter_ids.h"
#include "link/hid_platform.h"

namespace kovra::test_support {

using Bytes = std::vector<std::uint8_t>;

// One platform call as it happened (or as a model expects it to). Handles
// are serial numbers: devices 1, 2, ... in the order opened, sets 1, 2, ...
// in the order made, 0 for one that was not made.
struct Event {
    char kind;  // C create set, R release set, P path, O open, A attributes,
                // W write, D read, X close, S sleep
    int a = 0, b = 0, c = 0, d = 0;
    bool operator==(const Event& o) const {
        return kind == o.kind && a == o.a && b == o.b && c == o.c && d == o.d;
    }
};

inline std::string Describe(const std::vector<Event>& log) {
    std::string text;
    char line[64];
    for (const Event& e : log) {
        std::snprintf(line, sizeof line, "  %c %d %d %d %d\n", e.kind, e.a, e.b, e.c, e.d);
        text += line;
    }
    return text;
}

struct FakeDevice {
    std::uint16_t vendor = kVendor;
    std::uint16_t product = kProduct;
    bool has_path = true;            // InterfacePath succeeds
    bool opens = true;               // Open succeeds
    bool has_attributes = true;      // Attributes succeeds
    bool write_fails = false;        // writes fail once write_results is used up
    std::deque<bool> write_results;  // outcome of each next write, true accepted
    // True: each accepted write queues one report of the byte written on
    // every handle open on the device, as an adapter that answers commands.
    bool answers_writes = false;
    // What a read that finds its handle's queue empty gets while it waits
    // for the next report, one per such read; nullopt is a failed read. When
    // the script is empty, the next report holds the last byte written (0
    // at first).
    std::deque<std::optional<Bytes>> reads;
    std::uint8_t last_written = 0;
    Bytes written;  // data byte of every report accepted
    int opens_count = 0;
    int reads_count = 0;
};

class FakePlatform final : public HidPlatform {
public:
    static constexpr PlatformHandle kFirstSet = 1000000;

    std::vector<FakeDevice> devices;
    bool set_fails = false;        // CreateSet fails once set_results is used up
    std::deque<bool> set_results;  // outcome of each next CreateSet

    std::vector<Event> log;
    std::vector<unsigned> sleeps;
    int sets_made = 0;
    int sets_released = 0;
    int open_handles = 0;
    int bad_releases = 0;           // closes or releases of handles not held
    std::vector<Bytes> raw_writes;  // every output report as written
    int error = 0;                  // what LastError gives, as the system's errno would

    FakeDevice& Add(std::uint16_t vendor = kVendor, std::uint16_t product = kProduct) {
        devices.emplace_back();
        devices.back().vendor = vendor;
        devices.back().product = product;
        return devices.back();
    }

    // The device behind an open handle.
    FakeDevice& DeviceOf(PlatformHandle handle) { return devices.at(handles_.at(handle).device); }

    // The device sends an input report: it is queued on every handle open on
    // it. A handle opened later starts with an empty queue.
    void Send(std::size_t device, const Bytes& report) {
        for (auto& [handle, open] : handles_) {
            if (open.device == device) open.queue.push_back(report);
        }
    }
    std::size_t Queued(PlatformHandle handle) const { return handles_.at(handle).queue.size(); }
    int open_sets() const { return static_cast<int>(live_sets_.size()); }

    int LastError() const noexcept override { return error; }

    PlatformHandle CreateSet() noexcept override {
        bool ok = !set_fails;
        if (!set_results.empty()) {
            ok = set_results.front();
            set_results.pop_front();
        }
        if (!ok) {
            log.push_back({'C', 0});
            return kNoHandle;
        }
        ++sets_made;
        log.push_back({'C', sets_made});
        live_sets_.insert(kFirstSet + sets_made);
        return kFirstSet + sets_made;
    }
    void ReleaseSet(PlatformHandle set) noexcept override {
        log.push_back({'R', static_cast<int>(set - kFirstSet)});
        if (live_sets_.erase(set) == 0) ++bad_releases;
        ++sets_released;
    }
    bool InterfacePath(PlatformHandle set, int index, PathBuffer& path) noexcept override {
        const bool ok = index >= 0 && static_cast<std::size_t>(index) < devices.size() &&
                        devices[static_cast<std::size_t>(index)].has_path;
        log.push_back({'P', static_cast<int>(set - kFirstSet), index, ok});
        if (ok) CopyPath(std::to_string(index).c_str(), path);
        return ok;
    }
    PlatformHandle Open(const char* path) noexcept override {
        const auto index = static_cast<std::size_t>(std::stoul(path));
        FakeDevice& device = devices.at(index);
        if (!device.opens) {
            log.push_back({'O', static_cast<int>(index), 0});
            return kNoHandle;
        }
        ++device.opens_count;
        ++open_handles;
        const PlatformHandle handle = next_handle_++;
        handles_[handle] = OpenHandle{index, {}};
        log.push_back({'O', static_cast<int>(index), static_cast<int>(handle)});
        return handle;
    }
    bool Attributes(PlatformHandle handle, DeviceIds& ids) noexcept override {
        FakeDevice& device = DeviceOf(handle);
        log.push_back({'A', static_cast<int>(handle), device.has_attributes});
        if (!device.has_attributes) return false;
        ids = {device.vendor, device.product};
        return true;
    }
    bool WriteReport(PlatformHandle handle, const Report& report) noexcept override {
        FakeDevice& device = DeviceOf(handle);
        raw_writes.push_back({report[0], report[1]});
        bool ok = !device.write_fails;
        if (!device.write_results.empty()) {
            ok = device.write_results.front();
            device.write_results.pop_front();
        }
        log.push_back({'W', static_cast<int>(handle), report[0], report[1], ok});
        if (!ok) return false;
        device.last_written = report[1];
        device.written.push_back(report[1]);
        if (device.answers_writes) Send(handles_.at(handle).device, {0x00, report[1]});
        return true;
    }
    // As the seam's contract says: the newest report queued on the handle,
    // the queue emptied; with none queued, the next report (the script's,
    // else the last byte written).
    bool ReadReport(PlatformHandle handle, Report& report) noexcept override {
        FakeDevice& device = DeviceOf(handle);
        ++device.reads_count;
        std::deque<Bytes>& queue = handles_.at(handle).queue;
        std::optional<Bytes> next = Bytes{0x00, device.last_written};
        if (!queue.empty()) {
            next = queue.back();
            queue.clear();
        } else if (!device.reads.empty()) {
            next = device.reads.front();
            device.reads.pop_front();
        }
        if (!next) {
            log.push_back({'D', static_cast<int>(handle), false, 0});
            return false;
        }
        for (std::size_t i = 0; i < next->size() && i < sizeof report; ++i) report[i] = (*next)[i];
        log.push_back({'D', static_cast<int>(handle), true, report[1]});
        return true;
    }
    void Close(PlatformHandle handle) noexcept override {
        log.push_back({'X', static_cast<int>(handle)});
        if (handles_.erase(handle) == 0) {
            ++bad_releases;
        } else {
            --open_handles;
        }
    }
    void Sleep(unsigned milliseconds) noexcept override {
        log.push_back({'S', static_cast<int>(milliseconds)});
        sleeps.push_back(milliseconds);
    }

private:
    struct OpenHandle {
        std::size_t device;
        std::deque<Bytes> queue;  // input reports not read yet, oldest first
    };

    PlatformHandle next_handle_ = 1;
    std::map<PlatformHandle, OpenHandle> handles_;
    std::set<PlatformHandle> live_sets_;
};

}  // namespace kovra::test_support

#endif
