// SPDX-License-Identifier: MIT
// kovra-test-adapter: one adapter for shell tests in a guest of the real
// kernel (tests/vm/guest), as a uhid device or, with --gadget, as a USB
// gadget on the guest's dummy controller (this program is then its
// firmware). Plugs it in, prints its node (/dev/hidrawN) on a line of its
// own (and again each time it comes back), appends every output report it
// receives to the record file as a line of hex bytes ("00 32"), and with
// --times to another file with its arrival in milliseconds after the start
// ("1234.5 00 32"). Unplugs it on SIGTERM or SIGINT.
//
//   kovra-test-adapter [--gadget] [--vendor HEX] [--product HEX] [--state HEX]
//                      [--stream MS | --answer | --silent] [--keyboard]
//                      [--script MS:HEX[,MS:HEX]...] [--wedged]
//                      [--disconnect-at MS [--reconnect-after MS]]
//                      [--record FILE] [--times FILE]
//
// By default: the adapter (134a:9020), holding 00, streaming every 10 ms.
// --script sends the input report HEX MS milliseconds after the start.
// --wedged (gadget only): the firmware never reads its OUT endpoint.
// --disconnect-at unplugs the adapter (a gadget: a USB disconnect) MS after
// the start, --reconnect-after plugs it in again MS after that. SIGUSR1
// unplugs it at once, SIGUSR2 plugs it in again; SIGHUP (gadget only)
// toggles --wedged.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vm/gadget_device.h"
#include "vm/test_adapter.h"
#include "vm/uhid_device.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int Usage() {
    std::fprintf(stderr,
                 "usage: kovra-test-adapter [--gadget] [--vendor HEX] [--product HEX] "
                 "[--state HEX]\n"
                 "       [--stream MS | --answer | --silent] [--keyboard]\n"
                 "       [--script MS:HEX[,MS:HEX]...] [--wedged]\n"
                 "       [--disconnect-at MS [--reconnect-after MS]] [--record FILE] "
                 "[--times FILE]\n");
    return 2;
}

bool Hex(const char* text, unsigned long max, unsigned long& value) {
    char* end = nullptr;
    value = std::strtoul(text, &end, 16);
    return *text != '\0' && *end == '\0' && value <= max;
}

bool Milliseconds(const char* text, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return *text != '\0' && *end == '\0' && value >= 0;
}

// "MS:HEX,MS:HEX...", in any order of times.
bool Script(const std::string& text, std::vector<std::pair<long, std::uint8_t>>& script) {
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        const auto colon = item.find(':');
        if (colon == std::string::npos) return false;
        long at = 0;
        unsigned long data = 0;
        if (!Milliseconds(item.substr(0, colon).c_str(), at) ||
            !Hex(item.substr(colon + 1).c_str(), 0xFF, data)) {
            return false;
        }
        script.emplace_back(at, static_cast<std::uint8_t>(data));
    }
    return !script.empty();
}

bool Append(const std::string& path, const std::string& line) {
    FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    std::fprintf(file, "%s\n", line.c_str());
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    using kovra::vm::Reports;
    kovra::vm::DeviceOptions options;
    bool gadget = false, wedged = false;
    std::string record, times;
    std::vector<std::pair<long, std::uint8_t>> script;
    long disconnect_at = -1, reconnect_after = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long number = 0;
        if (arg == "--gadget") {
            gadget = true;
        } else if (arg == "--wedged") {
            wedged = true;
        } else if (arg == "--keyboard") {
            options.descriptor = kovra::uhid::KeyboardDescriptor();
        } else if (arg == "--answer") {
            options.reports = Reports::kAnswering;
        } else if (arg == "--silent") {
            options.reports = Reports::kSilent;
        } else if (value == nullptr) {
            return Usage();
        } else if (arg == "--vendor" && Hex(value, 0xFFFF, number)) {
            options.vendor = static_cast<std::uint16_t>(number);
            ++i;
        } else if (arg == "--product" && Hex(value, 0xFFFF, number)) {
            options.product = static_cast<std::uint16_t>(number);
            ++i;
        } else if (arg == "--state" && Hex(value, 0xFF, number)) {
            options.state = static_cast<std::uint8_t>(number);
            ++i;
        } else if (arg == "--stream") {
            options.reports = Reports::kStreaming;
            options.interval = milliseconds(std::atoi(value));
            if (options.interval.count() <= 0) return Usage();
            ++i;
        } else if (arg == "--script" && Script(value, script)) {
            ++i;
        } else if (arg == "--disconnect-at" && Milliseconds(value, disconnect_at)) {
            ++i;
        } else if (arg == "--reconnect-after" && Milliseconds(value, reconnect_after)) {
            ++i;
        } else if (arg == "--record") {
            record = value;
            ++i;
        } else if (arg == "--times") {
            times = value;
            ++i;
        } else {
            return Usage();
        }
    }
    if (wedged && !gadget) return Usage();
    if (reconnect_after >= 0 && disconnect_at < 0) return Usage();
    const kovra::vm::Rig rig = gadget ? kovra::vm::Rig::kGadget : kovra::vm::Rig::kUhid;
    if (const char* why = kovra::vm::SkipReason(rig)) {
        std::fprintf(stderr, "kovra-test-adapter: %s\n", why);
        return 1;
    }

    // Blocked before the device's thread starts, so that only sigtimedwait
    // below receives them.
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP}) sigaddset(&signals, signal);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    try {
        const auto started = Clock::now();
        const auto since_start = [&](Clock::time_point at) {
            return std::chrono::duration<double, std::milli>(at - started).count();
        };
        std::unique_ptr<kovra::vm::TestAdapter> adapter = kovra::vm::MakeAdapter(rig, options);
        auto* firmware = dynamic_cast<kovra::gadget::GadgetDevice*>(adapter.get());
        if (firmware != nullptr) firmware->SetWedged(wedged);
        bool plugged = true;
        const auto plug = [&](bool in) {
            if (in == plugged) return;
            if (in) {
                adapter->Replug();
                if (firmware != nullptr) firmware->SetWedged(wedged);
            } else {
                adapter->Unplug();
            }
            plugged = in;
            if (in) {
                std::printf("%s\n", adapter->node().c_str());
                std::fflush(stdout);
            }
        };
        std::printf("%s\n", adapter->node().c_str());
        std::fflush(stdout);
        std::size_t recorded = 0;
        const timespec tick{0, 2 * 1000 * 1000};
        for (;;) {
            const int signal = sigtimedwait(&signals, nullptr, &tick);
            const double now = since_start(Clock::now());
            for (auto& [at, data] : script) {
                if (at >= 0 && now >= static_cast<double>(at)) {
                    if (plugged) adapter->Send(data);
                    at = -1;
                }
            }
            if (disconnect_at >= 0 && now >= static_cast<double>(disconnect_at)) {
                plug(false);
                disconnect_at = -1;
                if (reconnect_after >= 0) disconnect_at = -2;  // reconnect pending
                reconnect_after =
                    reconnect_after >= 0 ? static_cast<long>(now) + reconnect_after : -1;
            } else if (disconnect_at == -2 && now >= static_cast<double>(reconnect_after)) {
                plug(true);
                disconnect_at = reconnect_after = -1;
            }
            if (signal == SIGUSR1) plug(false);
            if (signal == SIGUSR2) plug(true);
            if (signal == SIGHUP && firmware != nullptr) firmware->SetWedged(wedged = !wedged);

            const auto arrivals = adapter->Arrivals();
            for (; recorded < arrivals.size(); ++recorded) {
                std::string hex;
                char byte[4];
                for (std::uint8_t b : arrivals[recorded].report) {
                    std::snprintf(byte, sizeof byte, hex.empty() ? "%02x" : " %02x", b);
                    hex += byte;
                }
                char at[32];
                std::snprintf(at, sizeof at, "%.1f ", since_start(arrivals[recorded].at));
                if ((!record.empty() && !Append(record, hex)) ||
                    (!times.empty() && !Append(times, at + hex))) {
                    return 1;
                }
            }
            if (signal == SIGTERM || signal == SIGINT) return 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kovra-test-adapter: %s\n", error.what());
        return 1;
    }
}
