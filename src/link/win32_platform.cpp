// SPDX-License-Identifier: MIT
#include "link/win32_platform.h"

#include <windows.h>

#include <setupapi.h>
extern "C" {  // mingw's hidsdi.h has no C++ guard of its own
#include <hidsdi.h>
}

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

namespace kovra {
namespace {

HANDLE ToHandle(PlatformHandle handle) noexcept { return reinterpret_cast<HANDLE>(handle); }

PlatformHandle FromHandle(HANDLE handle) noexcept {
    return handle == INVALID_HANDLE_VALUE ? kNoHandle : reinterpret_cast<PlatformHandle>(handle);
}

GUID HidClass() noexcept {
    GUID hid_class;
    HidD_GetHidGuid(&hid_class);
    return hid_class;
}

struct FreeDeleter {
    void operator()(void* memory) const noexcept { std::free(memory); }
};

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// One report-sized write with overlapped I/O: waits at most bound_ms for it
// to finish, then cancels it. Always waits for the outcome of the request
// before returning, so that the system never reads buffer after this returns.
bool WriteWithin(HANDLE device, std::uint8_t* buffer, unsigned bound_ms) noexcept {
    UniqueHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!event) return false;
    OVERLAPPED request{};
    request.hEvent = event.get();
    if (!WriteFile(device, buffer, kReportSize, nullptr, &request)) {
        if (GetLastError() != ERROR_IO_PENDING) return false;
        if (WaitForSingleObject(request.hEvent, bound_ms) != WAIT_OBJECT_0) CancelIo(device);
    }
    DWORD transferred = 0;
    if (GetOverlappedResult(device, &request, &transferred, TRUE)) return true;
    // Cancelled here: the device did not take the report within the bound.
    if (GetLastError() == ERROR_OPERATION_ABORTED) SetLastError(ERROR_TIMEOUT);
    return false;
}

// The mark's name, Global\kovra-host-<pid> with the process ID in decimal, put
// together by hand: the C library's formatted output, as mingw gives it to
// C++, would be half of the DLL.
void MarkName(DWORD process, char (&name)[64]) noexcept {
    static const char kPrefix[] = "Global\\kovra-host-";
    std::memcpy(name, kPrefix, sizeof kPrefix - 1);
    char digits[10];  // a DWORD has at most 10
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + process % 10);
        process /= 10;
    } while (process != 0);
    std::size_t at = sizeof kPrefix - 1;
    while (count > 0) name[at++] = digits[--count];
    name[at] = '\0';
}

}  // namespace

Win32Platform::Win32Platform(unsigned io_bound_ms) noexcept : io_bound_ms_(io_bound_ms) {}

PlatformHandle Win32Platform::CreateSet() noexcept {
    GUID hid_class = HidClass();
    const HDEVINFO set =
        SetupDiGetClassDevsA(&hid_class, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    return FromHandle(set);
}

void Win32Platform::ReleaseSet(PlatformHandle set) noexcept {
    SetupDiDestroyDeviceInfoList(ToHandle(set));
}

bool Win32Platform::InterfacePath(PlatformHandle set, int index, PathBuffer& path) noexcept {
    if (index < 0) return false;
    const HDEVINFO devices = ToHandle(set);
    GUID hid_class = HidClass();
    SP_DEVICE_INTERFACE_DATA interface_data{};
    interface_data.cbSize = sizeof interface_data;
    if (!SetupDiEnumDeviceInterfaces(devices, nullptr, &hid_class, static_cast<DWORD>(index),
                                     &interface_data)) {
        return false;
    }
    // First the size of the detail record, then the record in a buffer of
    // that size, which lives for this call only.
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(devices, &interface_data, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return false;
    std::unique_ptr<void, FreeDeleter> buffer(std::malloc(size));
    if (!buffer) return false;
    auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.get());
    // The size of the fixed header, not of the buffer.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(devices, &interface_data, detail, size, nullptr,
                                          nullptr)) {
        return false;
    }
    // The path ends within the buffer even if the system did not end it.
    const std::size_t room = size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    const void* end = std::memchr(detail->DevicePath, '\0', room);
    const std::size_t length =
        end == nullptr
            ? room
            : static_cast<std::size_t>(static_cast<const char*>(end) - detail->DevicePath);
    return CopyPath(detail->DevicePath, length, path);
}

PlatformHandle Win32Platform::Open(const char* path) noexcept {
    const HANDLE device =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    return FromHandle(device);
}

bool Win32Platform::Attributes(PlatformHandle device, DeviceIds& ids) noexcept {
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(ToHandle(device), &attributes)) return false;
    ids.vendor = attributes.VendorID;
    ids.product = attributes.ProductID;
    return true;
}

bool Win32Platform::WriteReport(PlatformHandle device, const Report& report) noexcept {
    std::uint8_t buffer[kReportSize];
    std::memcpy(buffer, report, sizeof buffer);
    return WriteWithin(ToHandle(device), buffer, io_bound_ms_);
}

HidPlatform::Take Win32Platform::TakeReport(PlatformHandle device, Report& report,
                                            bool wait) noexcept {
    // Windows queues input reports on the handle and drops the oldest when
    // the queue is full. An overlapped read completes at once while a report
    // is queued; one that stays pending is the wait for the next report, and
    // is cancelled when not waiting or at the bound. Reads go into a copy,
    // so that a failure leaves report as it was.
    const HANDLE handle = ToHandle(device);
    UniqueHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!event) return Take::kFailed;
    std::uint8_t buffer[kReportSize];
    std::memcpy(buffer, report, sizeof buffer);
    OVERLAPPED request{};
    request.hEvent = event.get();
    if (!ReadFile(handle, buffer, kReportSize, nullptr, &request)) {
        if (GetLastError() != ERROR_IO_PENDING) return Take::kFailed;
        if (!wait || WaitForSingleObject(request.hEvent, io_bound_ms_) != WAIT_OBJECT_0) {
            CancelIo(handle);
        }
        // Always the outcome before returning, so that the system never fills
        // buffer after this returns: a read may complete just as it is
        // cancelled, and is then a report.
        DWORD transferred = 0;
        if (!GetOverlappedResult(handle, &request, &transferred, TRUE)) {
            if (GetLastError() != ERROR_OPERATION_ABORTED) return Take::kFailed;
            SetLastError(ERROR_TIMEOUT);  // none queued, or none within the bound
            return Take::kNone;
        }
    }
    std::memcpy(report, buffer, sizeof buffer);
    return Take::kReport;
}

void Win32Platform::MarkBound(PlatformHandle device) noexcept {
    // A device handle cannot be locked as a hidraw node is, so the mark is a
    // named event in the machine-wide namespace, by process ID, that the
    // kovra tool looks for. It exists while some process holds a handle to
    // it: the end of this process removes it however it ends.
    if (mark_ != nullptr) CloseHandle(mark_);
    char name[64];
    MarkName(GetCurrentProcessId(), name);
    mark_ = CreateEventA(nullptr, TRUE, FALSE, name);
    marked_ = mark_ != nullptr ? device : kNoHandle;
}

void Win32Platform::Close(PlatformHandle device) noexcept {
    if (device == marked_ && mark_ != nullptr) {
        CloseHandle(mark_);
        mark_ = nullptr;
        marked_ = kNoHandle;
    }
    CloseHandle(ToHandle(device));
}

void Win32Platform::Sleep(unsigned milliseconds) noexcept { ::Sleep(milliseconds); }

int Win32Platform::LastError() const noexcept { return static_cast<int>(GetLastError()); }

HidPlatform& DefaultPlatform() noexcept {
    static Win32Platform platform;
    return platform;
}

}  // namespace kovra
