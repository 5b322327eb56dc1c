// SPDX-License-Identifier: MIT
#include "link/hidapi_platform.h"

#include <hidapi.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <thread>
#include <vector>

// How the flavour's input queue behaves when full. On Linux, hidapi's hidraw
// flavour reads the kernel's queue of each open node: 63 reports, the newest
// dropped when full (HIDRAW_BUFFER_SIZE in drivers/hid/hidraw.c). The libusb
// flavour and macOS's queue the reports in hidapi itself and drop the oldest:
// 0 says so. The build sets it by the flavour it links.
#ifndef KOVRA_HIDAPI_KERNEL_QUEUE
#define KOVRA_HIDAPI_KERNEL_QUEUE 0
#endif

namespace kovra {
namespace {

constexpr int kDropsNewestWhenFull = KOVRA_HIDAPI_KERNEL_QUEUE;
// A call that an interrupted system call failed is made again this often at
// most: the libusb flavour leaves errno as it finds it, so a stale EINTR
// must not loop for ever.
constexpr int kInterruptRetries = 8;

// Sets and devices held across every HidapiPlatform: hidapi's state is the
// process's (this library's copy of it). A plain int, zero before any code
// runs: no constructor, one caller at a time.
int held = 0;

void Hold() noexcept { ++held; }

void Let() noexcept {
    if (--held == 0) hid_exit();
}

// After a call that would have held something failed: nothing stays
// initialised that nothing holds.
void ExitIfIdle() noexcept {
    if (held == 0) hid_exit();
}

struct Listed {
    std::string path;
    DeviceIds ids;
};

struct InterfaceSet {
    std::vector<Listed> interfaces;
};

const Listed* At(PlatformHandle set, int index) noexcept {
    const auto& interfaces = reinterpret_cast<const InterfaceSet*>(set)->interfaces;
    if (index < 0 || static_cast<std::size_t>(index) >= interfaces.size()) return nullptr;
    return &interfaces[static_cast<std::size_t>(index)];
}

hid_device* ToDevice(PlatformHandle handle) noexcept {
    return reinterpret_cast<hid_device*>(handle);
}

using Take = HidPlatform::Take;

// One read that waits up to milliseconds (0: takes what is queued now). An
// unnumbered report arrives as its data alone; a longer one is cut to what
// the buffer holds.
Take ReadOne(hid_device* device, int milliseconds, std::uint8_t& data) noexcept {
    unsigned char buffer[64];
    for (int attempt = 0;; ++attempt) {
        errno = 0;
        const int got = hid_read_timeout(device, buffer, sizeof buffer, milliseconds);
        if (got > 0) {
            data = buffer[0];
            return Take::kReport;
        }
        if (got == 0) return Take::kNone;
        if (errno != EINTR || attempt == kInterruptRetries) return Take::kFailed;
        if (milliseconds > 0) return Take::kNone;  // the caller waits again, for what is left
    }
}

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

bool PathBefore(const std::string& a, const std::string& b) noexcept {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            std::size_t a_end = i;
            std::size_t b_end = j;
            while (a_end < a.size() && IsDigit(a[a_end])) ++a_end;
            while (b_end < b.size() && IsDigit(b[b_end])) ++b_end;
            while (i + 1 < a_end && a[i] == '0') ++i;
            while (j + 1 < b_end && b[j] == '0') ++j;
            const std::size_t a_digits = a_end - i;
            const std::size_t b_digits = b_end - j;
            if (a_digits != b_digits) return a_digits < b_digits;
            const int order = std::char_traits<char>::compare(a.data() + i, b.data() + j, a_digits);
            if (order != 0) return order < 0;
            i = a_end;
            j = b_end;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    if ((i < a.size()) != (j < b.size())) return j < b.size();
    return a < b;
}

int HidapiHeld() noexcept { return held; }

HidapiPlatform::HidapiPlatform(int io_bound_ms) noexcept : io_bound_ms_(io_bound_ms) {}

PlatformHandle HidapiPlatform::CreateSet() noexcept {
    if (hid_init() != 0) {
        ExitIfIdle();
        return kNoHandle;
    }
    hid_device_info* const listed = hid_enumerate(0, 0);
    std::unique_ptr<InterfaceSet> set;
    try {
        set = std::make_unique<InterfaceSet>();
        for (const hid_device_info* info = listed; info != nullptr; info = info->next) {
            if (info->path == nullptr) continue;
            set->interfaces.push_back({info->path, {info->vendor_id, info->product_id}});
        }
    } catch (...) {  // out of memory: no set
        set.reset();
    }
    hid_free_enumeration(listed);
    if (!set) {
        ExitIfIdle();
        return kNoHandle;
    }
    // hid_enumerate's own order is the system's (udev's by device path, on
    // Linux): sorted, the set follows the paths, whatever order they came in.
    std::sort(set->interfaces.begin(), set->interfaces.end(),
              [](const Listed& a, const Listed& b) noexcept { return PathBefore(a.path, b.path); });
    Hold();
    return reinterpret_cast<PlatformHandle>(set.release());
}

void HidapiPlatform::ReleaseSet(PlatformHandle set) noexcept {
    delete reinterpret_cast<InterfaceSet*>(set);
    Let();
}

bool HidapiPlatform::InterfacePath(PlatformHandle set, int index, PathBuffer& path) noexcept {
    const Listed* const listed = At(set, index);
    if (listed == nullptr) return false;
    return CopyPath(listed->path.data(), listed->path.size(), path);
}

bool HidapiPlatform::ListedIds(PlatformHandle set, int index, DeviceIds& ids) noexcept {
    const Listed* const listed = At(set, index);
    if (listed == nullptr) return false;
    ids = listed->ids;
    return true;
}

PlatformHandle HidapiPlatform::Open(const char* path) noexcept {
    hid_device* const device = hid_open_path(path);
    if (device == nullptr) {
        ExitIfIdle();
        return kNoHandle;
    }
    Hold();
    return reinterpret_cast<PlatformHandle>(device);
}

bool HidapiPlatform::Attributes(PlatformHandle device, DeviceIds& ids) noexcept {
    const hid_device_info* const info = hid_get_device_info(ToDevice(device));
    if (info == nullptr) return false;
    ids.vendor = info->vendor_id;
    ids.product = info->product_id;
    return true;
}

bool HidapiPlatform::DevicePath(PlatformHandle device, std::string& path) noexcept {
    const hid_device_info* const info = hid_get_device_info(ToDevice(device));
    if (info == nullptr || info->path == nullptr) return false;
    try {
        path = info->path;
    } catch (...) {
        return false;
    }
    return true;
}

bool HidapiPlatform::WriteReport(PlatformHandle device, const Report& report) noexcept {
    for (int attempt = 0;; ++attempt) {
        errno = 0;
        if (hid_write(ToDevice(device), report, sizeof report) >= 0) return true;
        if (errno != EINTR || attempt == kInterruptRetries) return false;
    }
}

HidPlatform::Take HidapiPlatform::TakeReport(PlatformHandle device, Report& report,
                                             bool wait) noexcept {
    hid_device* const hid = ToDevice(device);
    std::uint8_t data = 0;
    Take take = ReadOne(hid, 0, data);
    if (take == Take::kNone && wait) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(io_bound_ms_);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() < 0) break;
            take = ReadOne(hid, static_cast<int>(left.count()), data);
            if (take != Take::kNone || left.count() == 0)
                break;  // a report, a failure, or the bound spent
            // hidapi 0.13's libusb flavour returns from a timed read at once
            // when nothing is queued: wait a little before asking again,
            // rather than spin for the rest of the bound.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (take == Take::kNone) errno = ETIMEDOUT;
    }
    if (take == Take::kReport) {
        report[0] = 0x00;
        report[1] = data;
    }
    return take;
}

int HidapiPlatform::QueueDropsNewestAt() const noexcept { return kDropsNewestWhenFull; }

void HidapiPlatform::Close(PlatformHandle device) noexcept {
    hid_close(ToDevice(device));
    Let();
}

void HidapiPlatform::Sleep(unsigned milliseconds) noexcept {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int HidapiPlatform::LastError() const noexcept { return errno; }

HidPlatform& DefaultPlatform() noexcept {
    static HidapiPlatform platform;
    return platform;
}

}  // namespace kovra
