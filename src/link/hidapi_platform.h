// SPDX-License-Identifier: MIT
// The backend over hidapi, for systems where neither hidraw nor the Win32 HID
// stack serves (macOS's IOHIDManager, the BSDs), and on Linux through either
// of hidapi's flavours: hidraw (the kernel's hidraw nodes, found through
// udev) or libusb (the USB device itself). The flavour is the hidapi library
// that the build links.
//
// The library's own copy of hidapi is initialised while a set or a device is
// held, and finalised (hid_exit) as soon as neither is, so that a closed or
// unloaded library leaves nothing of hidapi's behind: no context, no thread.
// The library starts no thread itself; hidapi's libusb flavour does (see the
// README's platforms table).
#ifndef KOVRA_LINK_HIDAPI_PLATFORM_H
#define KOVRA_LINK_HIDAPI_PLATFORM_H

#include <string>

#include "link/hid_platform.h"

namespace kovra {

// The order of the set: paths compared as text, except that runs of digits
// compare as the numbers they spell. hidraw's "/dev/hidraw9" comes before
// "/dev/hidraw10", as the hidraw backend orders its nodes; the libusb
// flavour's "1-2:1.0" (bus, ports, configuration, interface) before
// "1-10:1.0". Equal numbers spelt differently ("07", "7") fall back to the
// plain text, so the order is total.
bool PathBefore(const std::string& a, const std::string& b) noexcept;

class HidapiPlatform final : public HidPlatform {
public:
    static constexpr int kDefaultIoBoundMs = 1000;

    // io_bound_ms: how long a read waits for an input report before it
    // counts as failed.
    explicit HidapiPlatform(int io_bound_ms = kDefaultIoBoundMs) noexcept;

    // Every HID interface that hid_enumerate lists, in PathBefore order.
    // kNoHandle when hidapi cannot be initialised; hidapi tells no failed
    // listing from an empty one, so both give an empty set.
    PlatformHandle CreateSet() noexcept override;
    void ReleaseSet(PlatformHandle set) noexcept override;
    bool InterfacePath(PlatformHandle set, int index, PathBuffer& path) noexcept override;
    PlatformHandle Open(const char* path) noexcept override;
    // The IDs of the device's enumeration record (hid_get_device_info).
    bool Attributes(PlatformHandle device, DeviceIds& ids) noexcept override;
    bool WriteReport(PlatformHandle device, const Report& report) noexcept override;
    Take TakeReport(PlatformHandle device, Report& report, bool wait) noexcept override;
    // The flavour's queue: the kernel's 63 for hidapi's hidraw flavour; 0 for
    // the libusb flavour and macOS, whose queues drop the oldest.
    int QueueDropsNewestAt() const noexcept override;
    void Close(PlatformHandle device) noexcept override;
    void Sleep(unsigned milliseconds) noexcept override;
    int LastError() const noexcept override;

    // The IDs that the enumeration listed for the interface at index of a
    // set, without opening it: false when the set has no interface there.
    static bool ListedIds(PlatformHandle set, int index, DeviceIds& ids) noexcept;

    // The path of an open device, as the enumeration listed it: a hidraw
    // node ("/dev/hidraw3") in the hidraw flavour, a USB interface ("1-1:1.0")
    // in the libusb flavour. False when hidapi has no record of it.
    static bool DevicePath(PlatformHandle device, std::string& path) noexcept;

private:
    int io_bound_ms_;
};

// How many sets and devices of this process's HidapiPlatforms are held now:
// hidapi is initialised exactly while this is above zero.
int HidapiHeld() noexcept;

}  // namespace kovra

#endif
