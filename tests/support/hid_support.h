// SPDX-License-Identifier: MIT
// Small pieces that the fixtures of real and emulated HID devices share.
#ifndef KOVRA_TESTS_SUPPORT_HID_SUPPORT_H
#define KOVRA_TESTS_SUPPORT_HID_SUPPORT_H

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kovra::test_support {

// The report descriptor of a vendor-defined device with one 8-bit input and
// one 8-bit output report and no report IDs: the adapter's kind of device.
// HID parsers make both reports two bytes long, report number included.
inline std::vector<std::uint8_t> AdapterReportDescriptor() {
    return {
        0x06, 0x00, 0xFF,  // usage page: vendor-defined 0xFF00
        0x09, 0x01,        // usage 1
        0xA1, 0x01,        // collection: application
        0x15, 0x00,        //   logical minimum 0
        0x26, 0xFF, 0x00,  //   logical maximum 255
        0x75, 0x08,        //   report size: 8 bits
        0x95, 0x01,        //   report count: 1
        0x09, 0x02,        //   usage 2
        0x81, 0x02,        //   input: data, variable, absolute
        0x09, 0x03,        //   usage 3
        0x91, 0x02,        //   output: data, variable, absolute
        0xC0,              // end collection
    };
}

// The descriptors open in this process now, for tests that check that code
// under test closes what it opens; -1 when they cannot be counted.
inline int OpenDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count - 1;  // the directory's own
}

// Of those, the ones open on sysfs folders: the hidraw backend's mark of a
// bound adapter holds one on the device's folder. Only for real kernel
// nodes: valgrind cannot follow the links of files that this process itself
// serves from FUSE.
inline int SysfsDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        count += length > 5 && std::string(target, 5) == "/sys/";
    }
    closedir(dir);
    return count;
}

}  // namespace kovra::test_support

#endif
