// SPDX-License-Identifier: MIT
#include "link/hidraw_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace kovra {
namespace {

// A snapshot of the hidraw nodes of a directory, in ascending node number.
struct NodeSet {
    std::vector<std::string> paths;
};

struct DirCloser {
    void operator()(DIR* dir) const noexcept { closedir(dir); }
};

int ToFd(PlatformHandle handle) noexcept { return static_cast<int>(handle); }

// The kernel's input queue per open file: a ring of 64 slots, one kept free
// (HIDRAW_BUFFER_SIZE in drivers/hid/hidraw.c); a full ring drops the newest.
constexpr int kKernelQueueLength = 63;

using Take = HidPlatform::Take;

long long NowMs() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// True while a call interrupted by a signal may be tried again: a storm of
// signals must not keep a call going past its deadline.
bool RetryInterrupted(long long deadline_ms) noexcept {
    return errno == EINTR && NowMs() <= deadline_ms;
}

// One read of the non-blocking descriptor: a report, none queued now, or a
// failure (the device is gone, or reads kept being interrupted until the
// deadline). An unnumbered report arrives as its data alone; a longer one is
// cut to what the buffer holds.
Take TakeQueued(int fd, std::uint8_t& data, long long deadline_ms) noexcept {
    std::uint8_t buffer[64];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            data = buffer[0];
            return Take::kReport;
        }
        if (got < 0 && RetryInterrupted(deadline_ms)) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Take::kNone;
        return Take::kFailed;
    }
}

}  // namespace

long HidrawNodeNumber(const char* name) noexcept {
    static constexpr char kPrefix[] = "hidraw";
    const std::size_t prefix = sizeof kPrefix - 1;
    if (std::char_traits<char>::compare(name, kPrefix, prefix) != 0) return -1;
    const char* digits = name + prefix;
    if (*digits == '\0') return -1;
    long number = 0;
    for (const char* c = digits; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || number > 1000000) return -1;
        number = number * 10 + (*c - '0');
    }
    return number;
}

int ListHidrawNodes(const std::string& directory, std::vector<std::string>& paths) noexcept {
    try {
        std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
        if (!dir) return errno;
        std::vector<std::pair<long, std::string>> found;
        for (;;) {
            // readdir tells the end of the folder from a failure only by errno
            // (EOVERFLOW for a large inode number without 64-bit offsets, EIO).
            errno = 0;
            const dirent* entry = readdir(dir.get());
            if (entry == nullptr) {
                if (errno != 0) return errno;
                break;
            }
            const long number = HidrawNodeNumber(entry->d_name);
            if (number >= 0) found.emplace_back(number, directory + "/" + entry->d_name);
        }
        std::sort(found.begin(), found.end());
        paths.clear();
        paths.reserve(found.size());
        for (auto& node : found) paths.push_back(std::move(node.second));
        return 0;
    } catch (...) {  // out of memory
        return ENOMEM;
    }
}

HidrawPlatform::HidrawPlatform(std::string directory, int io_bound_ms) noexcept
    : directory_(std::move(directory)), io_bound_ms_(io_bound_ms) {}

PlatformHandle HidrawPlatform::CreateSet() noexcept {
    try {
        auto set = std::make_unique<NodeSet>();
        if (ListHidrawNodes(directory_, set->paths) != 0) return kNoHandle;
        return reinterpret_cast<PlatformHandle>(set.release());
    } catch (...) {  // out of memory: no set
        return kNoHandle;
    }
}

void HidrawPlatform::ReleaseSet(PlatformHandle set) noexcept {
    delete reinterpret_cast<NodeSet*>(set);
}

bool HidrawPlatform::InterfacePath(PlatformHandle set, int index, PathBuffer& path) noexcept {
    const auto* nodes = reinterpret_cast<const NodeSet*>(set);
    if (index < 0 || static_cast<std::size_t>(index) >= nodes->paths.size()) return false;
    const std::string& node = nodes->paths[static_cast<std::size_t>(index)];
    return CopyPath(node.data(), node.size(), path);
}

PlatformHandle HidrawPlatform::Open(const char* path) noexcept {
    // Non-blocking: ReadReport takes what is queued without waiting, and
    // waits only in poll, so that a report that another reader of the same
    // open file took between poll and read cannot block it past its bound.
    const long long deadline = NowMs() + io_bound_ms_;
    int fd;
    do {
        fd = open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && RetryInterrupted(deadline));
    return fd < 0 ? kNoHandle : fd;
}

bool HidrawPlatform::Attributes(PlatformHandle device, DeviceIds& ids) noexcept {
    hidraw_devinfo info{};
    if (ioctl(ToFd(device), HIDIOCGRAWINFO, &info) < 0) return false;
    // The kernel's fields are signed 16-bit: product 0x9020 reads negative.
    ids.vendor = static_cast<std::uint16_t>(info.vendor);
    ids.product = static_cast<std::uint16_t>(info.product);
    return true;
}

bool HidrawPlatform::WriteReport(PlatformHandle device, const Report& report) noexcept {
    const long long deadline = NowMs() + io_bound_ms_;
    ssize_t written;
    do {
        written = write(ToFd(device), report, sizeof report);
    } while (written < 0 && RetryInterrupted(deadline));
    return written >= 0;
}

HidPlatform::Take HidrawPlatform::TakeReport(PlatformHandle device, Report& report,
                                             bool wait) noexcept {
    const int fd = ToFd(device);
    const long long deadline = NowMs() + io_bound_ms_;
    std::uint8_t data = 0;
    const Take queued = TakeQueued(fd, data, deadline);
    if (queued == Take::kReport) {
        report[0] = 0x00;
        report[1] = data;
    }
    if (queued != Take::kNone || !wait) return queued;
    for (;;) {
        const long long left = deadline - NowMs();
        if (left < 0) break;
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && RetryInterrupted(deadline)) continue;
        if (polled < 0) return Take::kFailed;
        if (polled == 0) break;                                   // no report within the bound
        if ((ready.revents & POLLIN) == 0) return Take::kFailed;  // error or hang-up only
        // Another reader of the same open file may have taken it first: then
        // wait again, within what is left of the bound.
        const Take take = TakeQueued(fd, data, deadline);
        if (take == Take::kFailed) return Take::kFailed;
        if (take == Take::kReport) {
            report[0] = 0x00;
            report[1] = data;
            return Take::kReport;
        }
    }
    errno = ETIMEDOUT;
    return Take::kNone;
}

int HidrawPlatform::QueueDropsNewestAt() const noexcept { return kKernelQueueLength; }

int OpenDeviceFolder(int fd) noexcept {
    struct stat node {};
    if (fstat(fd, &node) != 0 || !S_ISCHR(node.st_mode)) return -1;
    char path[64];
    std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u", major(node.st_rdev),
                  minor(node.st_rdev));
    return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void HidrawPlatform::MarkBound(PlatformHandle device) noexcept {
    // A shared lock on the node and on the device's folder in sysfs: it never
    // conflicts with another host's, and tells the kovra tool, which asks for
    // an exclusive one, that a host has the adapter, through whichever node
    // of it the tool opened. Held by open files, so closing the device (Close,
    // unload, the end of the process) releases it. Refused when the tool
    // holds the adapter; a host binds all the same.
    const int fd = ToFd(device);
    (void)flock(fd, LOCK_SH | LOCK_NB);
    for (Mark& mark : marks_) {
        if (mark.device != -1) continue;
        const int folder = OpenDeviceFolder(fd);
        if (folder < 0) return;
        if (flock(folder, LOCK_SH | LOCK_NB) != 0) {
            close(folder);
            return;
        }
        mark = {fd, folder};
        return;
    }
}

void HidrawPlatform::Close(PlatformHandle device) noexcept {
    for (Mark& mark : marks_) {
        if (mark.device != ToFd(device)) continue;
        close(mark.folder);
        mark = {};
    }
    close(ToFd(device));
}

void HidrawPlatform::Sleep(unsigned milliseconds) noexcept {
    // To an absolute time, so that interruptions neither stretch nor end it.
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(milliseconds / 1000);
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_nsec -= 1000000000L;
        ++until.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

int HidrawPlatform::LastError() const noexcept { return errno; }

HidPlatform& DefaultPlatform() noexcept {
    static HidrawPlatform platform;
    return platform;
}

}  // namespace kovra
