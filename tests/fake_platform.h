// A scripted platform for unit tests: devices with IDs and behaviour, a log
// of every report written, a count of every handle, and a fake clock that
// only Sleep advances.
#ifndef KOVRA_TESTS_FAKE_PLATFORM_H
#define KOVRA_TESTS_FAKE_PLATFORM_H

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "link/hid_platform.h"

namespace kovra::testing {

constexpr std::uint16_t kVendor = 0x134A;
constexpr std::uint16_t kProduct = 0x9020;

struct FakeDevice {
    std::uint16_t vendor = kVendor;
    std::uint16_t product = kProduct;
    bool has_path = true;       // InterfacePath succeeds
    bool opens = true;          // Open succeeds
    bool has_attributes = true; // Attributes succeeds
    bool write_fails = false;
    // Scripted input reports, taken one per read; nullopt is a failed read.
    // When the script is empty, reads echo the last byte written (0 at first).
    std::deque<std::optional<std::vector<std::uint8_t>>> reads;
    std::uint8_t last_written = 0;
    std::vector<std::uint8_t> written;  // data byte of every report written
    int opens_count = 0;
    int reads_count = 0;
};

class FakePlatform final : public HidPlatform {
public:
    std::vector<FakeDevice> devices;
    bool set_fails = false;

    std::uint64_t now_ms = 0;  // the fake clock
    std::vector<unsigned> sleeps;
    int sets_made = 0;
    int sets_released = 0;
    int open_handles = 0;
    int bad_releases = 0;  // closes or releases of handles not held
    std::vector<std::vector<std::uint8_t>> raw_writes;  // every output report as written

    FakeDevice& Add(std::uint16_t vendor = kVendor, std::uint16_t product = kProduct) {
        devices.emplace_back();
        devices.back().vendor = vendor;
        devices.back().product = product;
        return devices.back();
    }

    // The device behind an open handle.
    FakeDevice& DeviceOf(PlatformHandle handle) { return devices.at(handles_.at(handle)); }

    PlatformHandle CreateSet() noexcept override {
        if (set_fails) return kNoHandle;
        ++sets_made;
        live_sets_.insert(1000 + sets_made);
        return 1000 + sets_made;
    }
    void ReleaseSet(PlatformHandle set) noexcept override {
        if (live_sets_.erase(set) == 0) ++bad_releases;
        ++sets_released;
    }
    bool InterfacePath(PlatformHandle, int index, std::string& path) noexcept override {
        if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) return false;
        if (!devices[static_cast<std::size_t>(index)].has_path) return false;
        path = std::to_string(index);
        return true;
    }
    PlatformHandle Open(const std::string& path) noexcept override {
        const auto index = static_cast<std::size_t>(std::stoul(path));
        FakeDevice& device = devices.at(index);
        if (!device.opens) return kNoHandle;
        ++device.opens_count;
        ++open_handles;
        const PlatformHandle handle = next_handle_++;
        handles_[handle] = index;
        return handle;
    }
    bool Attributes(PlatformHandle handle, DeviceIds& ids) noexcept override {
        FakeDevice& device = DeviceOf(handle);
        if (!device.has_attributes) return false;
        ids = {device.vendor, device.product};
        return true;
    }
    bool WriteReport(PlatformHandle handle, const Report& report) noexcept override {
        FakeDevice& device = DeviceOf(handle);
        raw_writes.push_back({report[0], report[1]});
        if (device.write_fails) return false;
        device.last_written = report[1];
        device.written.push_back(report[1]);
        return true;
    }
    bool ReadReport(PlatformHandle handle, Report& report) noexcept override {
        FakeDevice& device = DeviceOf(handle);
        ++device.reads_count;
        if (device.reads.empty()) {
            report[0] = 0;
            report[1] = device.last_written;
            return true;
        }
        const auto next = device.reads.front();
        device.reads.pop_front();
        if (!next) return false;
        for (std::size_t i = 0; i < next->size() && i < sizeof report; ++i) report[i] = (*next)[i];
        return true;
    }
    void Close(PlatformHandle handle) noexcept override {
        if (handles_.erase(handle) == 0) {
            ++bad_releases;
        } else {
            --open_handles;
        }
    }
    void Sleep(unsigned milliseconds) noexcept override {
        sleeps.push_back(milliseconds);
        now_ms += milliseconds;
    }

    bool IsOpen(PlatformHandle handle) const { return handles_.count(handle) != 0; }

private:
    PlatformHandle next_handle_ = 1;
    std::map<PlatformHandle, std::size_t> handles_;
    std::set<PlatformHandle> live_sets_;
};

}  // namespace kovra::testing

#endif
