// SPDX-License-Identifier: MIT
#include "vm/uhid_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "vm/firmware_record.h"

namespace kovra::uhid {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_devices_made{0};

bool WriteEvent(int fd, const uhid_event& event) {
    ssize_t written;
    do {
        written = write(fd, &event, sizeof event);
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(sizeof event);
}

// The number N of the hidraw node whose HID device has this uniq string, or -1.
int FindNode(const std::string& uniq) {
    DIR* dir = opendir("/sys/class/hidraw");
    if (dir == nullptr) return -1;
    int found = -1;
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, "hidraw", 6) != 0) continue;
        std::ifstream uevent(std::string("/sys/class/hidraw/") + entry->d_name + "/device/uevent");
        std::string line;
        while (std::getline(uevent, line)) {
            if (line == "HID_UNIQ=" + uniq) found = std::atoi(entry->d_name + 6);
        }
    }
    closedir(dir);
    return found;
}

}  // namespace

Bytes AdapterDescriptor() { return test_support::AdapterReportDescriptor(); }

Bytes KeyboardDescriptor() {
    return {
        0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,  // generic desktop, keyboard, application
        0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,  //   modifier keys
        0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01,
        0x75, 0x08, 0x81, 0x01,                                                  //   reserved byte
        0x05, 0x08, 0x19, 0x01, 0x29, 0x05,                                      //   five LEDs
        0x95, 0x05, 0x75, 0x01, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01,  //   LED padding
        0x05, 0x07, 0x19, 0x00, 0x29, 0x65,                                      //   six key codes
        0x15, 0x00, 0x25, 0x65, 0x75, 0x08, 0x95, 0x06, 0x81, 0x00, 0xC0,
    };
}

DeviceOptions OtherDevice(std::uint16_t vendor, std::uint16_t product) {
    DeviceOptions options;
    options.vendor = vendor;
    options.product = product;
    options.reports = Reports::kSilent;
    return options;
}

DeviceOptions Keyboard() {
    DeviceOptions options;
    options.vendor = 0x046D;
    options.product = 0xC31C;
    options.reports = Reports::kSilent;
    options.descriptor = KeyboardDescriptor();
    return options;
}

struct UhidDevice::State : vm::FirmwareRecord {
    explicit State(const DeviceOptions& made) : options(made) {}

    const DeviceOptions options;
    const std::string uniq =
        "kovra-" + std::to_string(getpid()) + "-" + std::to_string(g_devices_made++);
    int opens = 0;
    int closes = 0;
    bool started = false;

    // While plugged in.
    int fd = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::string node;
    int number = -1;

    void Plug();
    void Unplug();
    void Serve();
    void Handle(const uhid_event& event);
    void SendNow(std::uint8_t data) const;
};

void UhidDevice::State::SendNow(std::uint8_t data) const {
    uhid_event event{};
    event.type = UHID_INPUT2;
    event.u.input2.size = 1;
    event.u.input2.data[0] = data;
    WriteEvent(fd, event);
}

void UhidDevice::State::Handle(const uhid_event& event) {
    std::unique_lock<std::mutex> lock(mutex);
    switch (event.type) {
    case UHID_START: started = true; break;
    case UHID_OPEN: ++opens; break;
    case UHID_CLOSE: ++closes; break;
    case UHID_OUTPUT: {
        const auto& output = event.u.output;
        outputs.push_back({Clock::now(), Bytes(output.data, output.data + output.size)});
        if (output.size > 0) held = output.data[output.size - 1];
        if (reports == Reports::kAnswering) SendNow(held);
        break;
    }
    case UHID_GET_REPORT:
    case UHID_SET_REPORT: {
        // No feature or input reports on request: the kernel waits for a
        // reply, so refuse at once. The two replies begin alike: id, err.
        uhid_event reply{};
        reply.type = event.type == UHID_GET_REPORT ? UHID_GET_REPORT_REPLY : UHID_SET_REPORT_REPLY;
        reply.u.get_report_reply.id = event.u.get_report.id;
        reply.u.get_report_reply.err = EIO;
        WriteEvent(fd, reply);
        break;
    }
    default: break;
    }
    changed.notify_all();
}

void UhidDevice::State::Serve() {
    auto next = Clock::now() + options.interval;
    while (!stopping) {
        int wait_ms = -1;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (reports == Reports::kStreaming) {
                const auto now = Clock::now();
                if (now >= next) {
                    SendNow(held);
                    next += options.interval;
                    if (next < now) next = now + options.interval;  // fell behind
                }
                wait_ms = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count());
                if (wait_ms < 0) wait_ms = 0;
            } else {
                next = Clock::now() + options.interval;
            }
        }
        pollfd ready[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (poll(ready, 2, wait_ms) < 0) continue;
        if (ready[1].revents & POLLIN) {
            char drained[16];
            (void)!read(wake[0], drained, sizeof drained);
        }
        if (ready[0].revents & POLLIN) {
            uhid_event event{};
            if (read(fd, &event, sizeof event) > 0) Handle(event);
        }
    }
}

void UhidDevice::State::Plug() {
    fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::string("open /dev/uhid: ") + std::strerror(errno));
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2");
    {
        std::lock_guard<std::mutex> lock(mutex);
        held = options.state;
        reports = options.reports;
        started = false;
    }
    uhid_event create{};
    create.type = UHID_CREATE2;
    auto& c = create.u.create2;
    std::snprintf(reinterpret_cast<char*>(c.name), sizeof c.name, "kovra test %04x:%04x",
                  options.vendor, options.product);
    std::snprintf(reinterpret_cast<char*>(c.phys), sizeof c.phys, "kovra-vm/%s", uniq.c_str());
    std::snprintf(reinterpret_cast<char*>(c.uniq), sizeof c.uniq, "%s", uniq.c_str());
    c.rd_size = static_cast<std::uint16_t>(options.descriptor.size());
    std::memcpy(c.rd_data, options.descriptor.data(), options.descriptor.size());
    c.bus = 0x03;  // BUS_USB
    c.vendor = options.vendor;
    c.product = options.product;
    c.version = 0x0100;
    if (!WriteEvent(fd, create)) {
        throw std::runtime_error(std::string("UHID_CREATE2: ") + std::strerror(errno));
    }
    stopping = false;
    thread = std::thread([this] { Serve(); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(60), [this] { return started; })) {
            throw std::runtime_error("no UHID_START within 60 s");
        }
    }
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        number = FindNode(uniq);
        node = "/dev/hidraw" + std::to_string(number);
        if (number >= 0 && access(node.c_str(), F_OK) == 0) return;
        if (Clock::now() > deadline) throw std::runtime_error("no hidraw node within 60 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void UhidDevice::State::Unplug() {
    if (fd < 0) return;
    stopping = true;
    Wake();
    if (thread.joinable()) thread.join();
    uhid_event destroy{};
    destroy.type = UHID_DESTROY;
    WriteEvent(fd, destroy);
    close(fd);
    close(wake[0]);
    close(wake[1]);
    fd = wake[0] = wake[1] = -1;
    // The node goes with the device; wait until it has.
    for (int tries = 0; tries < 5000 && access(node.c_str(), F_OK) == 0; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    number = -1;
}

UhidDevice::UhidDevice(const DeviceOptions& options) : state_(std::make_shared<State>(options)) {
    try {
        state_->Plug();
    } catch (...) {
        state_->Unplug();
        throw;
    }
}

UhidDevice::~UhidDevice() { state_->Unplug(); }

const std::string& UhidDevice::node() const noexcept { return state_->node; }
int UhidDevice::number() const noexcept { return state_->number; }

void UhidDevice::Unplug() { state_->Unplug(); }

void UhidDevice::Replug() {
    state_->Unplug();
    state_->Plug();
}

void UhidDevice::SetState(std::uint8_t state) { state_->Hold(state); }

void UhidDevice::SetReports(Reports reports) { state_->Report(reports); }

void UhidDevice::Send(std::uint8_t data) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->SendNow(data);
}

std::vector<Received> UhidDevice::Arrivals(std::size_t at_least) const {
    return state_->Arrivals(at_least);
}

std::optional<int> UhidDevice::Opens(int at_least) const {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::seconds(1),
                             [&] { return state_->opens >= at_least; });
    return state_->opens;
}

std::optional<int> UhidDevice::Closes(int at_least) const {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::seconds(1),
                             [&] { return state_->closes >= at_least; });
    return state_->closes;
}

const char* SkipReason() {
    if (geteuid() != 0) return "uhid devices need root";
    if (access("/dev/uhid", R_OK | W_OK) != 0) {
        return "no /dev/uhid: run in a guest of the real kernel (tests/vm/guest)";
    }
    return nullptr;
}

}  // namespace kovra::uhid
