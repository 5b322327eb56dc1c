// SPDX-License-Identifier: MIT
#include "wine/wine_rig.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/files.h"

namespace kovra::wine {
namespace {

using Clock = std::chrono::steady_clock;

char g_reason[200] = "the test program did not call PrepareRigProcess()";
bool g_prepared = false;

// Wine's own HID devices, listed beside the emulated ones.
constexpr std::size_t kWinesOwnDevices = 2;
// The major number that the fake sysfs gives the nodes (a real one is
// dynamic); nothing opens them by number.
constexpr int kHidrawMajor = 240;
// Generous bounds, reached only when something is broken. The first answer
// waits for Wine to make its prefix and start, which takes over a minute in
// a guest on a loaded machine.
constexpr int kOrderBoundSeconds = 60;
constexpr int kStartBoundSeconds = 180;
constexpr auto kExitBound = std::chrono::seconds(20);
constexpr int kListingWaitSeconds = 20;  // as the host program's "wait" does

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
}

bool IsExecutable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// The program's path through PATH, or "" when it is not found.
std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && IsExecutable(folder + "/" + name)) return folder + "/" + name;
    }
    return "";
}

bool Exists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

void MakeDirectory(const std::string& path) {
    errno = 0;
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Fail("mkdir " + path);
}

void MakeDirectories(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        MakeDirectory(path.substr(0, slash));
    }
    MakeDirectory(path);
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) Fail("cannot write " + path);
}

void Symlink(const std::string& target, const std::string& link) {
    errno = 0;
    if (symlink(target.c_str(), link.c_str()) != 0) Fail("symlink " + link);
}

void Mount(const std::string& source, const std::string& target, const char* type,
           unsigned long flags, const std::string& data = "") {
    errno = 0;
    if (mount(source.c_str(), target.c_str(), type, flags, data.empty() ? nullptr : data.c_str()) !=
        0) {
        Fail("mount " + source + " on " + target);
    }
}

std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// As sysfs and HID_ID write IDs: upper case, 4 or 8 digits.
std::string HexUpper(std::uint16_t value, int digits) {
    char text[12];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// Waits for a child until the bound; kills it when it is not done by then.
void WaitOrKill(pid_t child, std::chrono::steady_clock::duration bound) {
    const auto until = Clock::now() + bound;
    while (waitpid(child, nullptr, WNOHANG) == 0) {
        if (Clock::now() > until) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// "NAME=value" for every variable a Wine process of the rig gets: this
// process's, with Wine's kept quiet and pointed at the prefix.
std::vector<std::string> WineEnvironment(const std::string& prefix) {
    std::vector<std::string> environment;
    const char* const replaced[] = {
        "WINEPREFIX=", "WINEDEBUG=",       "WINEDLLOVERRIDES=", "SYSTEMD_DEVICE_VERIFY_SYSFS=",
        "DISPLAY=",    "WAYLAND_DISPLAY=", "WINEARCH="};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        bool keep = true;
        for (const char* name : replaced) {
            if (std::strncmp(*variable, name, std::strlen(name)) == 0) keep = false;
        }
        if (keep) environment.emplace_back(*variable);
    }
    const char* debug = std::getenv("KOVRA_WINE_RIG_WINEDEBUG");  // for looking into a failure
    environment.push_back(std::string("WINEDEBUG=") +
                          (debug != nullptr ? debug : "-all,err+module"));
    environment.push_back("WINEPREFIX=" + prefix);
    environment.push_back("WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d");
    // Debian's libudev otherwise refuses device folders that are not on the
    // real sysfs, and lists none of the fake ones.
    environment.push_back("SYSTEMD_DEVICE_VERIFY_SYSFS=0");
    return environment;
}

// Starts program with arguments and environment; standard input and output
// are in_fd and out_fd, standard error goes to the file error_path.
pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            int in_fd, int out_fd, const std::string& error_path) {
    // Everything exec needs is made before fork: the child only calls
    // async-signal-safe functions (another thread serves the nodes).
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    const int error_fd = open(error_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (error_fd < 0) Fail("cannot open " + error_path);
    const pid_t child = fork();
    if (child == 0) {
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(error_fd, 2);
        // Nothing else of this process's reaches Wine: CTest's pipes held
        // open by Wine's helper processes would keep CTest waiting.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(error_fd);
    if (child < 0) Fail("fork");
    return child;
}

// Where Wine keeps its wineservers' sockets for this user: /tmp/.wine-<uid>.
std::string RigTemporaryFolder() { return "/tmp/.wine-" + std::to_string(getuid()); }

}  // namespace

std::string WindowsBuild::host() const { return folder + "/tests/windows/kovra_remote_host.exe"; }
std::string WindowsBuild::dll() const { return folder + "/HarrowfenKOVRA_DLL.dll"; }
std::string WindowsBuild::prefix() const { return folder + "/wine-prefix"; }

void PrepareRigProcess(int, char**) {
    if (!emulated::PrepareTestProcess()) return;  // SkipReason says why
    if (unshare(CLONE_NEWPID) != 0) {
        std::snprintf(g_reason, sizeof g_reason, "cannot make a PID namespace (%s)",
                      std::strerror(errno));
        return;
    }
    const pid_t init = fork();
    if (init < 0) {
        std::snprintf(g_reason, sizeof g_reason, "fork failed (%s)", std::strerror(errno));
        return;
    }
    if (init > 0) {
        // The caller waits; if it is killed, the kernel kills init, and with
        // init every process of the namespace.
        int status = 0;
        while (waitpid(init, &status, 0) < 0 && errno == EINTR) {
        }
        // _exit: this process only waited, and its /proc is the new one now,
        // in which it is not seen (a leak checker at exit would fail on that).
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    // Process 1 of the namespace: it reaps every orphan, Wine's among them,
    // and ends with the tests.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A /proc of this namespace, so that process numbers read there are ours,
    // and a folder of Wine's own for its wineservers' sockets, in memory:
    // they and the rigs' folders in it go with the namespace even when the
    // program is killed, and no wineserver outside can answer a rig's Wine.
    mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
    const std::string sockets = RigTemporaryFolder();
    mkdir(sockets.c_str(), 0700);
    const bool mounted =
        mount("kovra-wine-rig", sockets.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") == 0;
    if (!mounted) {
        std::snprintf(g_reason, sizeof g_reason, "cannot mount a tmpfs on %s (%s)", sockets.c_str(),
                      std::strerror(errno));
    }
    const pid_t tests = fork();
    if (tests == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        g_prepared = mounted;
        return;
    }
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(-1, &status, 0);
        if (ended == tests) _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        if (ended < 0 && errno == ECHILD) _exit(1);
    }
}

const char* SkipReason(const WindowsBuild& build) {
    static std::string reason;
    if (const char* why = emulated::SkipReason()) return why;
    if (!g_prepared) return g_reason;
    if (FindProgram("wine").empty() || FindProgram("wineserver").empty()) {
        return "Wine is not installed (scripts/install-deps installs it)";
    }
    for (const std::string& path : {build.dll(), build.host(), build.prefix() + "/kovra-ready"}) {
        if (!Exists(path)) {
            reason = "no Windows build in " + build.folder + " (" + path +
                     " is missing): build it with cmake --workflow --preset windows-x86 "
                     "(or windows-x64) first";
            return reason.c_str();
        }
    }
    if (!Exists("/sys/class/hidraw"))
        return "/sys/class/hidraw is missing: no place for the fake sysfs";
    return nullptr;
}

WineRig::WineRig(WindowsBuild build)
    : build_(std::move(build)), nodes_(std::make_unique<emulated::EmulatedHidraw>()) {}

std::unique_ptr<WineRig> WineRig::OnSystemDevices(WindowsBuild build, int system_devices) {
    auto rig = std::make_unique<WineRig>(std::move(build));
    rig->nodes_.reset();
    rig->system_devices_ = system_devices;
    return rig;
}

WineRig::~WineRig() { Stop(); }

int WineRig::AddDevice(const emulated::NodeOptions& options, const std::string& serial) {
    const int node = nodes_->AddNode(options);
    devices_.push_back(options);
    serials_.push_back(serial.empty() ? Serial(node) : serial);
    return node;
}

int WineRig::NodeOf(const ListedInterface& interface) const {
    for (std::size_t i = 0; i < serials_.size(); ++i) {
        if (serials_[i] == interface.serial) return static_cast<int>(i);
    }
    return -1;
}

std::string WineRig::Serial(int node) { return "kovra-node-" + std::to_string(node); }

void WineRig::Start() {
    std::string pattern = RigTemporaryFolder() + "/kovra-wine-rig-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
    work_ = pattern;
    Mount("kovra-wine-rig", work_, "tmpfs", MS_NOSUID, "mode=0755");
    std::string host = build_.host(), dll = build_.dll();
    if (system_devices_ < 0) {
        MountFakeSysfs();
        MountFreshDev();
    } else {
        host = work_ + "/kovra_remote_host.exe";
        dll = work_ + "/HarrowfenKOVRA_DLL.dll";
        WriteText(host, test_support::ReadWholeFile(build_.host()));
        WriteText(dll, test_support::ReadWholeFile(build_.dll()));
    }
    MountPrefix();

    int to_host[2], from_host[2];
    if (pipe2(to_host, O_CLOEXEC) != 0 || pipe2(from_host, O_CLOEXEC) != 0) Fail("pipe");
    to_host_ = to_host[1];
    from_host_ = from_host[0];
    const std::vector<std::string> arguments = {FindProgram("wine"), host, "Z:" + dll};
    host_ = Spawn(arguments, WineEnvironment(work_ + "/prefix"), to_host[0], from_host[1],
                  work_ + "/host.log");
    close(to_host[0]);
    close(from_host[1]);

    // Wine's HID bus finds the devices a moment after the system starts.
    const std::size_t wanted =
        (system_devices_ < 0 ? devices_.size() : static_cast<std::size_t>(system_devices_)) +
        kWinesOwnDevices;
    const std::string listed = OrderWithin("wait " + std::to_string(wanted), kStartBoundSeconds);
    if (std::stoul(listed) < wanted) {
        throw std::runtime_error(
            "SetupAPI lists " + listed + " HID interfaces, not " + std::to_string(wanted) +
            ", after " + std::to_string(kListingWaitSeconds) + " s; host log:\n" + HostLog());
    }
}

void WineRig::MountFakeSysfs() {
    // A device's folder chain, as the kernel makes it for a USB HID device:
    // the USB interface, its HID device, and the hidraw node below it. The
    // folders live in a dot-folder, which an enumeration of the class skips;
    // the class lists only the hidraw<N> links. libudev takes a device's
    // subsystem from the last part of its "subsystem" link, and its parents
    // from the folders above it.
    const std::string root = work_ + "/sys";
    MakeDirectories(root + "/.subsystems/usb");
    MakeDirectory(root + "/.subsystems/hid");
    MakeDirectory(root + "/.subsystems/hidraw");
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const emulated::NodeOptions& device = devices_[i];
        const std::string n = std::to_string(i);
        const std::string usb = root + "/.devices/1-" + n + ":1.0";
        const std::string hid = usb + "/0003:" + HexUpper(device.vendor, 4) + ":" +
                                HexUpper(device.product, 4) + "." + n;
        const std::string node = hid + "/hidraw/hidraw" + n;
        MakeDirectories(node);
        WriteText(usb + "/uevent", "DEVTYPE=usb_interface\nPRODUCT=" + Hex4(device.vendor) + "/" +
                                       Hex4(device.product) + "/100\nINTERFACE=3/0/0\n");
        Symlink("../../.subsystems/usb", usb + "/subsystem");
        WriteText(hid + "/uevent", "HID_ID=0003:" + HexUpper(device.vendor, 8) + ":" +
                                       HexUpper(device.product, 8) + "\nHID_NAME=Emulated device " +
                                       n + "\nHID_PHYS=usb-kovra-" + n +
                                       "/input0\nHID_UNIQ=" + serials_[i] + "\n");
        Symlink("../../../.subsystems/hid", hid + "/subsystem");
        WriteText(node + "/uevent", "MAJOR=" + std::to_string(kHidrawMajor) + "\nMINOR=" + n +
                                        "\nDEVNAME=hidraw" + n + "\n");
        WriteText(node + "/dev", std::to_string(kHidrawMajor) + ":" + n + "\n");
        Symlink("../../../../../.subsystems/hidraw", node + "/subsystem");
        Symlink(".devices/1-" + n + ":1.0/" + hid.substr(usb.size() + 1) + "/hidraw/hidraw" + n,
                root + "/hidraw" + n);
    }
    Mount(root, "/sys/class/hidraw", nullptr, MS_BIND);
    mounts_.push_back("/sys/class/hidraw");
}

void WineRig::MountFreshDev() {
    // The usual top-level nodes, the terminals and shared memory of the
    // machine's /dev, and the emulated nodes as /dev/hidraw<N>.
    const std::string dev = work_ + "/dev";
    MakeDirectory(dev);
    Mount("kovra-wine-dev", dev, "tmpfs", MS_NOSUID, "mode=0755");
    struct Character {
        const char* name;
        unsigned major, minor;
    };
    const Character nodes[] = {{"null", 1, 3},   {"zero", 1, 5},    {"full", 1, 7},
                               {"random", 1, 8}, {"urandom", 1, 9}, {"tty", 5, 0}};
    for (const Character& node : nodes) {
        errno = 0;
        if (mknod((dev + "/" + node.name).c_str(), S_IFCHR | 0666,
                  makedev(node.major, node.minor)) != 0) {
            Fail(std::string("mknod ") + node.name);
        }
    }
    Symlink("/proc/self/fd", dev + "/fd");
    Symlink("/proc/self/fd/0", dev + "/stdin");
    Symlink("/proc/self/fd/1", dev + "/stdout");
    Symlink("/proc/self/fd/2", dev + "/stderr");
    Symlink("pts/ptmx", dev + "/ptmx");
    for (const char* shared : {"pts", "shm"}) {
        MakeDirectory(dev + "/" + shared);
        if (Exists(std::string("/dev/") + shared)) {
            Mount(std::string("/dev/") + shared, dev + "/" + shared, nullptr, MS_BIND | MS_REC);
        }
    }
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const std::string node = dev + "/hidraw" + std::to_string(i);
        WriteText(node, "");
        Mount(nodes_->Path(static_cast<int>(i)), node, nullptr, MS_BIND);
    }
    Mount(dev, "/dev", nullptr, MS_MOVE);
    mounts_.push_back("/dev");
}

void WineRig::MountPrefix() {
    const std::string prefix = work_ + "/prefix";
    for (const char* folder : {"/prefix", "/upper", "/overlay-work"}) MakeDirectory(work_ + folder);
    Mount("kovra-wine-prefix", prefix, "overlay", 0,
          "lowerdir=" + build_.prefix() + ",upperdir=" + work_ + "/upper,workdir=" + work_ +
              "/overlay-work");
    mounts_.push_back(prefix);

    // With SDL enabled, Wine never starts its udev and hidraw backend. The
    // registry file is edited before any wineserver reads it.
    const std::string registry = prefix + "/system.reg";
    std::string text = test_support::ReadWholeFile(registry);
    const std::string key = "[System\\\\CurrentControlSet\\\\Services\\\\winebus]";
    const std::string value = "\"Enable SDL\"=dword:00000000\n";
    const std::size_t at = text.find("\n" + key);
    if (at == std::string::npos) {
        text += "\n" + key + "\n" + value;
    } else {
        const std::size_t line_end = text.find('\n', at + 1);
        text.insert(line_end == std::string::npos ? text.size() : line_end + 1, value);
    }
    WriteText(registry, text);
}

std::string WineRig::Order(const std::string& order) {
    return OrderWithin(order, kOrderBoundSeconds);
}

std::string WineRig::OrderWithin(const std::string& order, int bound_seconds) {
    const std::string line = order + "\n";
    if (write(to_host_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        throw std::runtime_error("the host program does not take orders; host log:\n" + HostLog());
    }
    const auto until = Clock::now() + std::chrono::seconds(bound_seconds);
    for (;;) {
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            std::string answer = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!answer.empty() && answer.back() == '\r') answer.pop_back();
            if (answer.rfind("= ", 0) == 0) return answer.substr(2);
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        pollfd readable{from_host_, POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            throw std::runtime_error("no answer to \"" + order + "\"; host log:\n" + HostLog());
        }
        char buffer[4096];
        const ssize_t got = read(from_host_, buffer, sizeof buffer);
        if (got <= 0) {
            throw std::runtime_error("the host program ended at \"" + order + "\"; host log:\n" +
                                     HostLog());
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

std::vector<std::string> WineRig::OrderWords(const std::string& order) {
    std::istringstream answer(Order(order));
    std::vector<std::string> words;
    for (std::string word; answer >> word;) words.push_back(word);
    return words;
}

std::vector<ListedInterface> WineRig::List() {
    const std::vector<std::string> words = OrderWords("list");
    std::vector<ListedInterface> listed;
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::istringstream entry(words[i]);
        ListedInterface interface;
        std::string vendor, product;
        std::getline(entry, interface.path, '|');
        std::getline(entry, vendor, '|');
        std::getline(entry, product, '|');
        std::getline(entry, interface.serial);
        interface.vendor = static_cast<std::uint16_t>(std::stoul(vendor, nullptr, 16));
        interface.product = static_cast<std::uint16_t>(std::stoul(product, nullptr, 16));
        listed.push_back(interface);
    }
    return listed;
}

std::string WineRig::HostLog() const {
    return work_.empty() ? "" : test_support::ReadWholeFile(work_ + "/host.log");
}

void WineRig::Stop() noexcept {
    if (host_ > 0) {
        static const char quit[] = "quit\n";
        if (write(to_host_, quit, sizeof quit - 1) < 0) {
            // Gone already; it is reaped below.
        }
        close(to_host_);
        WaitOrKill(host_, kExitBound);
        close(from_host_);
        host_ = -1;
    }
    if (!work_.empty() && Exists(work_ + "/prefix/system.reg")) {
        // Ends the prefix's wineserver and every Wine process it serves.
        try {
            const std::vector<std::string> arguments = {FindProgram("wineserver"), "-k"};
            const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
            const pid_t stopper = Spawn(arguments, WineEnvironment(work_ + "/prefix"), null_fd,
                                        null_fd, work_ + "/host.log");
            close(null_fd);
            WaitOrKill(stopper, kExitBound);
        } catch (const std::exception&) {
            // Nothing more can be done here; the namespace ends them.
        }
    }
    for (auto mount = mounts_.rbegin(); mount != mounts_.rend(); ++mount) {
        umount2(mount->c_str(), MNT_DETACH);
    }
    mounts_.clear();
    if (!work_.empty()) {
        umount2(work_.c_str(), MNT_DETACH);
        rmdir(work_.c_str());
        work_.clear();
    }
}

}  // namespace kovra::wine
