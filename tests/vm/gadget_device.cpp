// SPDX-License-Identifier: MIT
#include "vm/gadget_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "vm/firmware_record.h"

namespace kovra::gadget {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kGadgets[] = "/sys/kernel/config/usb_gadget";
// Numbers the gadgets made by this process, so that each State gets a folder name of its own.
std::atomic<int> g_gadgets_made{0};

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Hands the whole text over in a single write, since a sysfs-style attribute takes its value per
// write; a short count is a failure and is not continued. errno is saved around close so that Fail
// reports the error of the write.
void Write(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) Fail("open " + path);
    const ssize_t written = write(fd, text.data(), text.size());
    const int error = errno;
    close(fd);
    errno = error;
    if (written != static_cast<ssize_t>(text.size())) Fail("write " + path);
}

// Gives "" when the file cannot be opened, which Bind's polling relies on to mean "not there yet".
std::string ReadLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

void MakeDir(const std::string& path) {
    // An existing folder is accepted; any other failure throws.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Fail("mkdir " + path);
}

// The first USB device controller (dummy_udc.0), or "" when there is none.
std::string Controller() {
    DIR* dir = opendir("/sys/class/udc");
    if (dir == nullptr) return "";
    std::string name;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            name = entry->d_name;
            break;
        }
    }
    closedir(dir);
    return name;
}

// The number N of the hidraw node of a HID device on the dummy controller's
// bus, or -1.
int FindNode() {
    DIR* dir = opendir("/sys/class/hidraw");
    if (dir == nullptr) return -1;
    int found = -1;
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, "hidraw", 6) != 0) continue;
        std::ifstream uevent(std::string("/sys/class/hidraw/") + entry->d_name + "/device/uevent");
        std::string line;
        while (std::getline(uevent, line)) {
            // The text after "hidraw" is the number: "hidraw3" gives 3. The loop reads on after a
            // match, so the last match in directory order wins.
            if (line.rfind("HID_PHYS=usb-dummy_hcd", 0) == 0) found = std::atoi(entry->d_name + 6);
        }
    }
    closedir(dir);
    return found;
}

// Tests the condition before the deadline, so it runs at least once even with a limit of zero, and
// once more after the last sleep. Conditions may have side effects: Bind's fill in the paths they
// look for.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

// Bind opens the gadget's end and starts Serve on a thread; Unbind joins that thread before it
// closes anything. The mutex of the base guards held, reports, outputs, wedged and to_send, which
// the test and the thread both touch. fd and wake need no lock in the thread, because they are set
// before it starts and closed after it has ended.
struct GadgetDevice::State : vm::FirmwareRecord {
    explicit State(const DeviceOptions& given) : options(given) {}

    const DeviceOptions options;
    // Process id and counter keep names distinct: the second gadget of process 812 is kovra-812-1.
    const std::string root = std::string(kGadgets) + "/kovra-" + std::to_string(getpid()) + "-" +
                             std::to_string(g_gadgets_made++);
    std::string controller;
    // Set as soon as the root folder exists, so that Remove also clears up after a Make that
    // failed half way.
    bool made = false;

    // Bind does not reset this, nor the recorded outputs: both outlast a replug.
    bool wedged = false;
    std::deque<std::uint8_t> to_send;  // answers and reports sent on demand

    // While bound.
    int fd = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::string node;
    int number = -1;

    void Make();
    void Remove();
    void Bind();
    void Unbind();
    void Serve();
};

// Each configfs folder must be made before its attributes are written, because the kernel creates
// the attributes with the folder. Nothing reaches the host until Bind names the controller.
void GadgetDevice::State::Make() {
    controller = Controller();
    if (controller.empty()) throw std::runtime_error("no USB device controller in /sys/class/udc");
    MakeDir(root);
    made = true;
    char id[8];
    std::snprintf(id, sizeof id, "0x%04x", options.vendor);
    Write(root + "/idVendor", id);
    std::snprintf(id, sizeof id, "0x%04x", options.product);
    Write(root + "/idProduct", id);
    Write(root + "/bcdUSB", "0x0200");
    Write(root + "/bcdDevice", "0x0100");
    MakeDir(root + "/strings/0x409");
    Write(root + "/strings/0x409/manufacturer", "kovra tests");
    char product[32];
    std::snprintf(product, sizeof product, "kovra test %04x:%04x", options.vendor, options.product);
    Write(root + "/strings/0x409/product", product);
    const std::string function = root + "/functions/hid.usb0";
    MakeDir(function);
    Write(function + "/protocol", "0");
    Write(function + "/subclass", "0");
    // One data byte per report, matching the one-byte writes in Serve.
    Write(function + "/report_length", "1");
    // The descriptor is binary; building the string from a range keeps its zero bytes.
    Write(function + "/report_desc",
          std::string(options.descriptor.begin(), options.descriptor.end()));
    MakeDir(root + "/configs/c.1");
    // The link is what puts the function into the configuration.
    if (symlink(function.c_str(), (root + "/configs/c.1/hid.usb0").c_str()) != 0) {
        Fail("symlink " + root + "/configs/c.1/hid.usb0");
    }
}

// Undoes Make in reverse: the link goes first, as configfs keeps a linked function and a
// configuration that holds a link from being removed. Errors are ignored, and a second call does
// nothing.
void GadgetDevice::State::Remove() {
    if (!made) return;
    // Still bound if binding failed part way.
    const int udc = open((root + "/UDC").c_str(), O_WRONLY | O_CLOEXEC);
    if (udc >= 0) {
        (void)!write(udc, "\n", 1);
        close(udc);
    }
    unlink((root + "/configs/c.1/hid.usb0").c_str());
    rmdir((root + "/configs/c.1").c_str());
    rmdir((root + "/functions/hid.usb0").c_str());
    rmdir((root + "/strings/0x409").c_str());
    rmdir(root.c_str());
    made = false;
}

// Used for the first plug and for each replug. It waits twice: for the gadget's own node, then,
// with the firmware already running, for the host's hidraw node. A throw may leave it part done;
// the constructor then calls Unbind and Remove.
void GadgetDevice::State::Bind() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A replugged adapter starts from its options again, not from the last byte written to it,
        // and unsent reports are lost.
        held = options.state;
        reports = options.reports;
        to_send.clear();
    }
    Write(root + "/UDC", controller);
    // The gadget's end appears with the binding: /dev/hidgN, N from configfs.
    std::string device;
    const bool appeared = WaitFor(
        [&] {
            // The function's dev attribute holds major:minor. With "236:0",
            // /sys/dev/char/236:0/uevent is read, and its line DEVNAME=hidg0 gives /dev/hidg0.
            const std::string numbers = ReadLine(root + "/functions/hid.usb0/dev");
            const std::string uevent = "/sys/dev/char/" + numbers + "/uevent";
            std::ifstream file(uevent);
            std::string line;
            while (std::getline(file, line)) {
                if (line.rfind("DEVNAME=", 0) == 0) device = "/dev/" + line.substr(8);
            }
            return !device.empty() && access(device.c_str(), F_OK) == 0;
        },
        std::chrono::seconds(60));
    if (!appeared) throw std::runtime_error("no /dev/hidg node within 60 s of binding");
    // Non-blocking, because Serve reads and writes with the mutex held, and a busy endpoint would
    // otherwise stall the test's calls too.
    fd = open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) Fail("open " + device);
    // Non-blocking at both ends: Wake cannot hang on a full pipe, and a full pipe already has a
    // wake-up pending.
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) Fail("pipe2");
    // Still true from the last Unbind on a replug; Serve would return at once.
    stopping = false;
    thread = std::thread([this] { Serve(); });
    const bool enumerated = WaitFor(
        [&] {
            number = FindNode();
            node = "/dev/hidraw" + std::to_string(number);
            return number >= 0 && access(node.c_str(), F_OK) == 0;
        },
        std::chrono::seconds(60));
    if (!enumerated) throw std::runtime_error("no hidraw node within 60 s of binding the gadget");
}

void GadgetDevice::State::Unbind() {
    // Makes a repeated call harmless, as when the destructor or Replug follows Unplug.
    if (fd < 0) return;
    // Set before the wake-up, so that the thread finds it when poll returns. The join must come
    // before the closes, since Serve still uses these descriptors.
    stopping = true;
    Wake();
    if (thread.joinable()) thread.join();
    close(fd);
    close(wake[0]);
    close(wake[1]);
    fd = wake[0] = wake[1] = -1;
    Write(root + "/UDC", "\n");
    // The node goes with the disconnect; wait until it has.
    WaitFor([&] { return access(node.c_str(), F_OK) != 0; }, std::chrono::seconds(5));
    number = -1;
}

// Each round works out under the lock what to wait for, polls without it so that the test can
// change things, then locks again to act on the result. Changes made during the poll take effect
// through Wake, which ends the poll early.
void GadgetDevice::State::Serve() {
    auto next = Clock::now() + options.interval;
    while (!stopping) {
        // No time-out unless streaming: the thread sleeps until a report, a writable endpoint or a
        // wake-up.
        int wait_ms = -1;
        short events = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto now = Clock::now();
            if (reports == Reports::kStreaming) {
                if (now >= next) {
                    // The IN endpoint holds one report until the host polls
                    // it: one that finds it busy is dropped, as a
                    // streaming adapter's next report takes its place.
                    (void)!write(fd, &held, 1);
                    // Stepping from the due time rather than from now keeps the rate steady. With
                    // an interval of 10 ms, a report due at 100 and sent at 103 puts the next at
                    // 110; sent at 125, the missed ones are skipped and the next is due at 135.
                    next += options.interval;
                    if (next < now) next = now + options.interval;  // fell behind
                }
                wait_ms = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count());
                if (wait_ms < 0) wait_ms = 0;
            } else {
                next = now + options.interval;
            }
            // Asked for only with something to send, as an idle endpoint is writable and poll
            // would return at once, over and over.
            if (!to_send.empty()) events |= POLLOUT;
            if (!wedged) events |= POLLIN;
        }
        pollfd ready[2] = {{fd, events, 0}, {wake[0], POLLIN, 0}};
        // An interrupted poll starts the round again, which also checks stopping.
        if (poll(ready, 2, wait_ms) < 0) continue;
        if (ready[1].revents & POLLIN) {
            char drained[16];
            (void)!read(wake[0], drained, sizeof drained);
        }
        // poll reports these even when not asked for; the pause keeps the loop from spinning while
        // they last.
        if (ready[0].revents & (POLLERR | POLLHUP)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::lock_guard<std::mutex> lock(mutex);
        // Wedged since the poll began: the report stays in the gadget's queue.
        if ((ready[0].revents & POLLIN) && !wedged) {
            std::uint8_t data[64];
            const ssize_t got = read(fd, data, sizeof data);
            if (got > 0) {
                Bytes report{0x00};  // the host's report number, which usbhid strips
                // A host write of 00 c7 arrives here as c7 and is recorded as 00 c7, the form in
                // which the tests compare it.
                report.insert(report.end(), data, data + got);
                outputs.push_back({Clock::now(), report});
                held = data[got - 1];
                if (reports == Reports::kAnswering) to_send.push_back(held);
                changed.notify_all();
            }
        }
        if ((ready[0].revents & POLLOUT) && !to_send.empty()) {
            // A report the endpoint does not take stays at the front for a later round, unlike a
            // streamed one.
            if (write(fd, &to_send.front(), 1) == 1) to_send.pop_front();
        }
    }
}

GadgetDevice::GadgetDevice(const DeviceOptions& options)
    : state_(std::make_shared<State>(options)) {
    try {
        state_->Make();
        state_->Bind();
    } catch (...) {
        // The destructor does not run when the constructor throws, so the thread must be joined
        // here: destroying a joinable std::thread ends the process.
        state_->Unbind();
        state_->Remove();
        throw;
    }
}

GadgetDevice::~GadgetDevice() {
    try {
        state_->Unbind();
    } catch (...) {  // a destructor must not throw; the removal below still runs
    }
    state_->Remove();
}

// After Unplug the path keeps its last value, while the number becomes -1.
const std::string& GadgetDevice::node() const noexcept { return state_->node; }
int GadgetDevice::number() const noexcept { return state_->number; }

void GadgetDevice::Unplug() { state_->Unbind(); }

void GadgetDevice::Replug() {
    state_->Unbind();
    state_->Bind();
}

// Needs no wake-up: Serve reads the byte when the next streamed report is due.
void GadgetDevice::SetState(std::uint8_t state) { state_->Hold(state); }

void GadgetDevice::SetReports(Reports reports) { state_->Report(reports); }

void GadgetDevice::SetWedged(bool wedged) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->wedged = wedged;
    }
    // The running poll still waits for the old set of events; without this, a thread with no
    // time-out might not notice the change.
    state_->Wake();
}

// Queued whatever the report mode, and sent in order after answers already waiting.
void GadgetDevice::Send(std::uint8_t data) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->to_send.push_back(data);
    }
    state_->Wake();
}

std::vector<Received> GadgetDevice::Arrivals(std::size_t at_least) const {
    return state_->Arrivals(at_least);
}

std::optional<int> GadgetDevice::Opens(int) const { return std::nullopt; }
std::optional<int> GadgetDevice::Closes(int) const { return std::nullopt; }

const char* SkipReason() {
    if (geteuid() != 0) return "USB gadgets need root";
    if (access(kGadgets, W_OK) != 0) {
        return "no configfs USB gadgets: run in a guest of the real kernel (tests/vm/guest)";
    }
    if (Controller().empty()) return "no USB device controller (dummy_hcd) in /sys/class/udc";
    return nullptr;
}

}  // namespace kovra::gadget
