// SPDX-License-Identifier: MIT
// POSIX: signals and the adapter lock. The adapter's platform and why no
// adapter was found are in the file of this build's backend
// (os_hidraw.cpp, os_null.cpp).
#include "os.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h>  // major, minor
#endif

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

volatile sig_atomic_t g_caught = 0;

extern "C" void OnInterrupt(int) { g_caught = 1; }

constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

constexpr char kLockName[] = "kovra.lock";

std::vector<std::string> LockDirectories() {
    const char* chosen = std::getenv("KOVRA_LOCK_DIR");
    if (chosen != nullptr && *chosen != '\0') return {chosen};
    std::vector<std::string> directories = {"/run/lock"};
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') directories.push_back(runtime);
    return directories;
}

// Opens the lock file, making it when missing. /run/lock is shared by every
// user, so it never follows a symbolic link, opens nothing but a regular file
// (O_NONBLOCK: a FIFO in its place does not hang the open) and only reads:
// flock needs no more. An existing file is opened without O_CREAT, which a
// sticky folder refuses for another user's file (fs.protected_regular).
int OpenLockFile(const std::string& path) {
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = open(path.c_str(), kFlags);
        if (fd < 0 && errno == ENOENT) {
            fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
            if (fd < 0 && errno == EEXIST) continue;  // made meanwhile by another
        }
        if (fd < 0) return -1;
        struct stat file {};
        if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
            close(fd);
            errno = EINVAL;
            return -1;
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

// The process that holds an flock on the file behind fd, from /proc/locks
// ("1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF"), or 0 when unknown.
long LockHolder(int fd) {
    struct stat file {};
    if (fstat(fd, &file) != 0) return 0;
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
        if (major_number == major(file.st_dev) && minor_number == minor(file.st_dev) &&
            inode == file.st_ino && pid > 0) {
            return pid;
        }
    }
    return 0;
}

}  // namespace

InterruptCatcher::InterruptCatcher() {
    g_caught = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked call returns early
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        sigaction(kSignals[i], &action, &g_previous[i]);
    }
}

InterruptCatcher::~InterruptCatcher() {
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        sigaction(kSignals[i], &g_previous[i], nullptr);
    }
}

bool InterruptCatcher::Caught() const noexcept { return g_caught != 0; }

AdapterLock::AdapterLock() {
    std::string failure;
    for (const std::string& directory : LockDirectories()) {
        const std::string path = directory + "/" + kLockName;
        const int fd = OpenLockFile(path);
        if (fd < 0) {
            if (failure.empty()) failure = path + " (" + std::strerror(errno) + ")";
            continue;
        }
        int locked;
        do {
            locked = flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked == 0) {
            held_ = true;
            handle_ = fd;
            return;
        }
        const int error = errno;
        const long holder = error == EWOULDBLOCK ? LockHolder(fd) : 0;
        close(fd);
        if (error == EWOULDBLOCK) {
            refusal_ = "the adapter is in use by another kovra process";
            if (holder > 0) refusal_ += " (pid " + std::to_string(holder) + ")";
        } else {
            refusal_ = "cannot lock " + path + ": " + std::strerror(error);
        }
        return;
    }
    refusal_ = "cannot open the lock file " + failure +
               "; set KOVRA_LOCK_DIR to a folder where kovra may make it";
}

AdapterLock::~AdapterLock() {
    if (held_) close(static_cast<int>(handle_));
}

}  // namespace kovra::tool
