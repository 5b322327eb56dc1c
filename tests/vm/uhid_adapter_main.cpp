// SPDX-License-Identifier: MIT
// kovra-uhid-device: one uhid device for shell tests in a guest of the real
// kernel. Plugs it in, prints its node (/dev/hidrawN) on a line of its own,
// appends every output report it is sent to the record file as a line of hex
// bytes ("00 32"), and unplugs it on SIGTERM or SIGINT.
//
//   kovra-uhid-device [--vendor HEX] [--product HEX] [--state HEX]
//                     [--stream MS | --answer | --silent] [--keyboard]
//                     [--record FILE]
//
// By default: the adapter (134a:9020), holding 00, streaming every 10 ms.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "vm/uhid_device.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: kovra-uhid-device [--vendor HEX] [--product HEX] [--state HEX]\n"
                 "       [--stream MS | --answer | --silent] [--keyboard] [--record FILE]\n");
    return 2;
}

bool Hex(const char* text, unsigned long max, unsigned long& value) {
    char* end = nullptr;
    value = std::strtoul(text, &end, 16);
    return *text != '\0' && *end == '\0' && value <= max;
}

}  // namespace

int main(int argc, char** argv) {
    using kovra::uhid::Reports;
    kovra::uhid::DeviceOptions options;
    std::string record;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long number = 0;
        if (arg == "--keyboard") {
            const auto keyboard = kovra::uhid::Keyboard();
            options.descriptor = keyboard.descriptor;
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
            options.interval = std::chrono::milliseconds(std::atoi(value));
            if (options.interval.count() <= 0) return Usage();
            ++i;
        } else if (arg == "--record") {
            record = value;
            ++i;
        } else {
            return Usage();
        }
    }
    if (const char* why = kovra::uhid::SkipReason()) {
        std::fprintf(stderr, "kovra-uhid-device: %s\n", why);
        return 1;
    }

    // Blocked before the device's thread starts, so that only sigtimedwait
    // below receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    try {
        kovra::uhid::UhidDevice device(options);
        std::printf("%s\n", device.node().c_str());
        std::fflush(stdout);
        std::size_t recorded = 0;
        const timespec tick{0, 10 * 1000 * 1000};
        for (;;) {
            const int signal = sigtimedwait(&stop, nullptr, &tick);
            const auto outputs = device.Outputs();
            if (!record.empty() && outputs.size() > recorded) {
                FILE* file = std::fopen(record.c_str(), "a");
                if (file == nullptr) {
                    std::perror(record.c_str());
                    return 1;
                }
                for (; recorded < outputs.size(); ++recorded) {
                    const auto& report = outputs[recorded];
                    for (std::size_t b = 0; b < report.size(); ++b) {
                        std::fprintf(file, b == 0 ? "%02x" : " %02x", report[b]);
                    }
                    std::fprintf(file, "\n");
                }
                std::fclose(file);
            }
            if (signal > 0) return 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kovra-uhid-device: %s\n", error.what());
        return 1;
    }
}
