// SPDX-License-Identifier: MIT
#include "kovra/list.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "link/binding.h"

namespace kovra::tool {
namespace {

// Prints a table of the HID interfaces in the scan window and counts the adapters among them.
// ListInterfaces first gathers a Row for each interface and prints only after the scan, because
// the width of the path column and the last adapter are not known before. Whatever is needed from
// the set is read before the set is released.
struct Row {
    int index;
    std::string path;
    std::string ids;
    bool adapter;
};

std::string UsbId(const DeviceIds& ids) {
    // Four hex digits, a colon, four more and the closing null fill the 10 bytes exactly, as in
    // "134a:9020".
    char text[10];
    std::snprintf(text, sizeof text, "%04x:%04x", ids.vendor, ids.product);
    return text;
}

}  // namespace

int ListInterfaces(HidPlatform& platform, std::ostream& out) {
    const PlatformHandle set = platform.CreateSet();
    if (set == kNoHandle) return 0;
    std::vector<Row> rows;
    ScanInterfaces(platform, set, [&rows](const ScannedInterface& seen) {
        const std::string ids = seen.device == kNoHandle ? "(could not be opened)"
                                : seen.has_ids           ? UsbId(seen.ids)
                                                         : "(IDs unreadable)";
        rows.push_back({seen.index, seen.path, ids, seen.is_adapter});
        return false;
    });
    PathBuffer beyond;
    // Index kScanLimit is the first one past the window, so this only asks whether anything is
    // there; the path itself is not used.
    const bool more = platform.InterfacePath(set, kScanLimit, beyond);
    platform.ReleaseSet(set);

    std::size_t width = 4;
    for (const Row& row : rows) width = std::max(width, row.path.size());
    int adapters = 0;
    int last = -1;
    for (const Row& row : rows) {
        if (row.adapter) {
            ++adapters;
            last = row.index;
        }
    }
    for (const Row& row : rows) {
        std::string index = std::to_string(row.index);
        index.resize(4, ' ');
        std::string path = row.path;
        // Two spaces follow the longest path, and shorter ones are padded to match.
        path.resize(width + 2, ' ');
        std::string line = index + path + row.ids;
        if (row.adapter) {
            line += row.index == last ? "  adapter, the one KOVRA_Open binds (the last found)"
                                      : "  adapter";
        }
        out << line << "\n";
    }
    if (more) {
        out << "(more interfaces follow; the scan looks at the first " << kScanLimit << " only)\n";
    }
    return adapters;
}

}  // namespace kovra::tool
