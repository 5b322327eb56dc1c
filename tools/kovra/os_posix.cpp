// SPDX-License-Identifier: MIT
// POSIX: signals, the adapter claim and bounded reads of the user's files.
// The adapter's platform, what the claim locks and why no adapter was found
// are in the file of this build's backend (os_hidraw.cpp, os_hidapi.cpp or
// os_null.cpp), on whichever POSIX system it runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "kovra/os.h"
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h>  // major, minor
#endif

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kovra::tool {
namespace {

// The first signal caught while a catcher lives, 0 for none.
volatile sig_atomic_t g_caught = 0;
// The pipe that each signal caught writes a byte to, so that a program
// waiting on its read end wakes: -1 while no catcher lives.
int g_wake[2] = {-1, -1};

// Signals that report a fault of the running code itself: when the kernel
// sends one, returning from a handler would only run the faulting
// instruction again.
bool IsFault(int signal) {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE ||
           signal == SIGTRAP || signal == SIGSYS;
}

extern "C" void OnSignal(int signal, siginfo_t* info, void*) {
    if (IsFault(signal) && info != nullptr && info->si_code > 0) {
        // A real fault: the process ends of it as it would have, at once.
        ::signal(signal, SIG_DFL);
        return;
    }
    if (g_caught == 0) g_caught = signal;
    if (g_wake[1] >= 0) {
        const int saved = errno;  // the interrupted code may be about to read it
        const char byte = 1;
        (void)!write(g_wake[1], &byte, 1);  // full: it is readable already
        errno = saved;
    }
}

// A pipe whose ends are closed on exec and never block.
void MakeWakePipe() {
    if (pipe(g_wake) != 0) {
        g_wake[0] = g_wake[1] = -1;
        return;
    }
    for (const int fd : g_wake) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
}

// Every catchable signal whose default action ends the process, and the
// three that stop it from the terminal. SIGPIPE is not among them: the tool
// ignores it, so that output to a closed pipe is a write error.
std::vector<int> CaughtSignals() {
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,
                                SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM,
                                SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,
                                SIGSYS,  SIGTSTP, SIGTTIN, SIGTTOU};
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
    signals.push_back(SIGPWR);
#endif
#ifdef SIGEMT
    signals.push_back(SIGEMT);
#endif
#ifdef SIGLOST
    signals.push_back(SIGLOST);
#endif
#ifdef SIGRTMIN
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
#endif
    return signals;
}

struct Disposition {
    int signal;
    struct sigaction previous;
};
std::vector<Disposition> g_previous;

bool IsStop(int signal) { return signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU; }

// A holder of an flock on the file behind fd other than this process, from
// /proc/locks ("1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF"): its pid, 0
// when none can be found, and whether its lock is exclusive (a kovra
// process's) or shared (a host's library). An exclusive holder comes first.
struct Holder {
    long pid = 0;
    bool exclusive = false;
};

Holder LockHolder(int fd) {
    Holder found;
    struct stat file {};
    if (fstat(fd, &file) != 0) return found;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, device;
        long pid = 0;
        if (!(fields >> number >> kind) || kind != "FLOCK") continue;  // "->" lines wait
        if (!(fields >> advisory >> mode >> pid >> device)) continue;
        unsigned major_number = 0, minor_number = 0;
        unsigned long long inode = 0;
        if (std::sscanf(device.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) != 3) {
            continue;
        }
        if (major_number != major(file.st_dev) || minor_number != minor(file.st_dev) ||
            inode != file.st_ino || pid <= 0 || pid == getpid()) {
            continue;
        }
        const bool exclusive = mode == "WRITE";
        if (found.pid == 0 || (exclusive && !found.exclusive)) found = {pid, exclusive};
    }
    return found;
}

}  // namespace

InterruptCatcher::InterruptCatcher() {
    g_caught = 0;
    MakeWakePipe();
    struct sigaction action {};
    action.sa_sigaction = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;  // no SA_RESTART: a blocked call returns early
    g_previous.clear();
    for (const int signal : CaughtSignals()) {
        Disposition saved{signal, {}};
        if (sigaction(signal, &action, &saved.previous) == 0) g_previous.push_back(saved);
    }
}

InterruptCatcher::~InterruptCatcher() {
    for (const Disposition& saved : g_previous) sigaction(saved.signal, &saved.previous, nullptr);
    g_previous.clear();
    for (int& fd : g_wake) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

std::intptr_t InterruptCatcher::WakeHandle() const noexcept { return g_wake[0]; }

bool InterruptCatcher::Caught() const noexcept { return g_caught != 0; }

bool InterruptCatcher::CaughtStop() const noexcept { return IsStop(g_caught); }

void InterruptCatcher::StopIfAsked() noexcept {
    const int signal = g_caught;
    if (!IsStop(signal)) return;
    // Stopped by the signal itself, as the shell expects of a job; the work
    // it cut short is not taken up again on SIGCONT.
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction mine {};
    sigaction(signal, &stop, &mine);
    raise(signal);
    sigaction(signal, &mine, nullptr);
}

void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

common::ErrorKind KindOfError(int error) {
    switch (error) {
    case 0: return common::ErrorKind::kNone;
    case EACCES:
    case EPERM: return common::ErrorKind::kPermission;
    case ENODEV:
    case ENXIO:
    case ENOENT:
    case EIO:
    case EPIPE:
    case ESHUTDOWN: return common::ErrorKind::kGone;
    case ETIMEDOUT: return common::ErrorKind::kTimedOut;
    default: return common::ErrorKind::kOther;
    }
}

std::string TextOfError(int error) { return error == 0 ? "" : std::strerror(error); }

bool ReadUserFile(const std::string& path, std::size_t limit, std::string& text, bool& partial,
                  bool& missing, std::string& error) {
    text.clear();
    partial = false;
    missing = false;
    // Non-blocking, so that a pipe with no writer cannot hold the open.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) {
            missing = true;
            return true;
        }
        error = std::strerror(errno);
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat file {};
    if (fstat(fd, &file) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(file.st_mode)) {
        error = "not a regular file (a device or a pipe may never end)";
        return false;
    }
    if (static_cast<unsigned long long>(file.st_size) > limit) {
        partial = true;
        if (lseek(fd, static_cast<off_t>(file.st_size) - static_cast<off_t>(limit), SEEK_SET) < 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
    }
    char buffer[4096];
    while (text.size() < limit) {
        const std::size_t want = std::min(sizeof buffer, limit - text.size());
        const ssize_t got = read(fd, buffer, want);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR && g_caught == 0) continue;
            error = errno == EINTR ? "interrupted" : std::strerror(errno);
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

AdapterClaim::~AdapterClaim() {
    // A lock on the library's own descriptor goes with it.
    if (opened_ >= 0) close(opened_);
    if (folder_ >= 0) close(folder_);
}

namespace {

// The device's own folder in sysfs, as the library's hidraw backend finds it
// for its mark: /sys/dev/char/M:N from the node's numbers, one inode for
// every node of the device and every mount namespace that shares sysfs. -1
// for a node that is no character device, or without such a folder.
int OpenDeviceFolder(int fd) {
    struct stat node {};
    if (fstat(fd, &node) != 0 || !S_ISCHR(node.st_mode)) return -1;
    const std::string path = "/sys/dev/char/" + std::to_string(major(node.st_rdev)) + ":" +
                             std::to_string(minor(node.st_rdev));
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// An exclusive flock, tried again when a signal cut it short.
int LockExclusive(int fd) {
    int locked;
    int tries = 0;
    do {
        locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR && ++tries < 100);
    return locked;
}

}  // namespace

bool AdapterClaim::Take(PlatformHandle device) {
    // The claiming platform keeps the library from marking the adapter with
    // its shared lock, so the descriptor has none of this process's.
    bool opened = false;
    const int fd = ClaimDescriptor(device, opened);
    if (fd < 0) {
        refusal_.clear();
        return true;
    }
    if (opened) {
        if (opened_ >= 0) close(opened_);
        opened_ = fd;
    }
    if (folder_ >= 0) close(folder_);
    folder_ = -1;
    // The node, then the device's folder: another node of the same device
    // (another folder, a container's own /dev) is another inode, but leads
    // to the same folder.
    int locked = LockExclusive(fd);
    int refused = fd;
    if (locked == 0) {
        const int folder = OpenDeviceFolder(fd);
        if (folder >= 0) {
            locked = LockExclusive(folder);
            if (locked == 0) {
                folder_ = folder;
            } else {
                const int saved = errno;
                refused = folder;
                (void)flock(fd, LOCK_UN);
                errno = saved;
            }
        }
    }
    // A folder whose lock was refused is closed once its holder is known.
    struct FolderCloser {
        int fd;
        ~FolderCloser() {
            if (fd >= 0) close(fd);
        }
    } folder_closer{refused != fd ? refused : -1};
    if (locked == 0) {
        refusal_.clear();
        return true;
    }
    if (errno != EWOULDBLOCK) {
        refusal_ = std::string("cannot lock the adapter: ") + std::strerror(errno);
        return false;
    }
    const Holder holder = LockHolder(refused);
    if (holder.pid == 0) {
        refusal_ = "the adapter is in use by another process (which one cannot be found)";
    } else {
        refusal_ = std::string("the adapter is in use by another ") +
                   (holder.exclusive ? "kovra process" : "program") + " (pid " +
                   std::to_string(holder.pid) + ")";
    }
    return false;
}

}  // namespace kovra::tool
