// SPDX-License-Identifier: MIT
#include "link/virtual_adapter.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

#include "link/adapter_ids.h"

namespace kovra {
namespace {

constexpr PlatformHandle kSetHandle = 1000;
constexpr int kMaxHandles = 31;

int HexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses "hh hh" (surrounding blanks allowed) into its second byte.
bool ParseReportLine(std::string line, std::uint8_t& data) {
    const auto first = line.find_first_not_of(" \t\r");
    const auto last = line.find_last_not_of(" \t\r");
    if (first == std::string::npos) return false;
    line = line.substr(first, last - first + 1);
    if (line.size() != 5 || line[2] != ' ') return false;
    const int digits[4] = {HexDigit(line[0]), HexDigit(line[1]), HexDigit(line[3]),
                           HexDigit(line[4])};
    for (int d : digits) {
        if (d < 0) return false;
    }
    data = static_cast<std::uint8_t>(digits[2] * 16 + digits[3]);
    return true;
}

}  // namespace

VirtualAdapter::VirtualAdapter(std::uint8_t state, bool real_time) noexcept
    : state_(state), real_time_(real_time) {}

bool VirtualAdapter::UseRecord(const std::string& path, const std::string& recorded, bool partial,
                               std::string& error) {
    std::uint8_t state = 0;
    std::size_t start = 0;
    if (partial) {
        const std::size_t first_end = recorded.find('\n');
        start = first_end == std::string::npos ? recorded.size() : first_end + 1;
    }
    int number = 0;
    while (start < recorded.size()) {
        std::size_t end = recorded.find('\n', start);
        if (end == std::string::npos) end = recorded.size();
        const std::string line = recorded.substr(start, end - start);
        start = end + 1;
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        if (!ParseReportLine(line, state)) {
            error = path + (partial ? " (read from its end) line " : " line ") +
                    std::to_string(number) + " is not a report such as \"00 30\"";
            return false;
        }
    }
    state_ = state;
    record_path_ = path;
    return true;
}

void VirtualAdapter::SetObserver(std::function<void(const VirtualEvent&)> observer) {
    observer_ = std::move(observer);
}

PlatformHandle VirtualAdapter::CreateSet() noexcept {
    ++live_sets_;
    return kSetHandle;
}

void VirtualAdapter::ReleaseSet(PlatformHandle set) noexcept {
    if (set == kSetHandle && live_sets_ > 0) --live_sets_;
}

bool VirtualAdapter::InterfacePath(PlatformHandle set, int index, PathBuffer& path) noexcept {
    if (set != kSetHandle || live_sets_ == 0 || index != 0) return false;
    return CopyPath(kPath, path);
}

PlatformHandle VirtualAdapter::Open(const char* path) noexcept {
    if (std::strcmp(path, kPath) != 0) return kNoHandle;
    for (int handle = 1; handle <= kMaxHandles; ++handle) {
        const std::uint32_t bit = 1u << handle;
        if ((open_mask_ & bit) == 0) {
            open_mask_ |= bit;
            ++open_handles_;
            return handle;
        }
    }
    return kNoHandle;  // as many opens as a real device would bear, and more
}

bool VirtualAdapter::Attributes(PlatformHandle device, DeviceIds& ids) noexcept {
    if (!IsOpen(device)) return false;
    ids.vendor = kAdapterVendor;
    ids.product = kAdapterProduct;
    return true;
}

bool VirtualAdapter::WriteReport(PlatformHandle device, const Report& report) noexcept {
    if (!IsOpen(device) || report[0] != 0x00) {
        last_error_ = EIO;
        return false;
    }
    if (!record_path_.empty()) {
        char line[8];
        std::snprintf(line, sizeof line, "%02x %02x\n", report[0], report[1]);
        try {
            errno = 0;
            std::ofstream out(record_path_, std::ios::app);
            out << line;
            out.close();
            if (!out) {
                last_error_ = errno != 0 ? errno : EIO;
                return false;
            }
        } catch (...) {
            last_error_ = ENOMEM;
            return false;
        }
    }
    state_ = report[1];
    Notify(VirtualEvent::Kind::kWrite, report, 0);
    return true;
}

HidPlatform::Take VirtualAdapter::TakeReport(PlatformHandle device, Report& report,
                                             bool wait) noexcept {
    if (!IsOpen(device)) {
        last_error_ = EIO;
        return Take::kFailed;
    }
    if (!wait) return Take::kNone;
    report[0] = 0x00;
    report[1] = state_;
    Notify(VirtualEvent::Kind::kRead, report, 0);
    return Take::kReport;
}

void VirtualAdapter::Close(PlatformHandle device) noexcept {
    if (!IsOpen(device)) return;
    open_mask_ &= ~(1u << device);
    --open_handles_;
}

void VirtualAdapter::Sleep(unsigned milliseconds) noexcept {
    const Report none = {0, 0};
    Notify(VirtualEvent::Kind::kSleep, none, milliseconds);
    slept_ms_ += milliseconds;
    if (real_time_) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool VirtualAdapter::IsOpen(PlatformHandle device) const noexcept {
    return device >= 1 && device <= kMaxHandles && (open_mask_ & (1u << device)) != 0;
}

void VirtualAdapter::Notify(VirtualEvent::Kind kind, const Report& report,
                            unsigned milliseconds) const noexcept {
    if (!observer_) return;
    VirtualEvent event;
    event.kind = kind;
    event.report[0] = report[0];
    event.report[1] = report[1];
    event.milliseconds = milliseconds;
    try {
        observer_(event);
    } catch (...) {  // an observer's failure is not the adapter's
    }
}

}  // namespace kovra
