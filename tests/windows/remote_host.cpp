// SPDX-License-Identifier: MIT
// A host program that loads the built DLL and calls it as a host does, one
// exported function at a time, on the orders of a test that runs it under
// Wine and serves the HID devices that Wine presents to it.
//
// Usage: kovra_remote_host.exe PATH-OF-DLL
//
// Orders come one per line on standard input; each is answered with one line
// on standard output that starts with "= " (anything else on standard output
// is not an answer):
//   load                 LoadLibrary the DLL and watch its calls into the
//                        system (below); answers "1" or "0 ERROR"
//   free                 FreeLibrary; answers "1" or "0"
//   call NAME [N...]     calls an exported function, found by name, with
//                        32-bit integer arguments; a status function gets
//                        out-pointers instead, each preset to 7. Answers the
//                        result and then the values the pointers hold
//   list                 the HID interfaces as SetupAPI lists them, in its
//                        order: "COUNT PATH|VID|PID|SERIAL ...", each opened
//                        and asked by this program, not by the DLL
//   wait COUNT           waits up to 20 s until at least COUNT HID
//                        interfaces are listed; answers the count listed
//   wait-at-most COUNT   the same, until at most COUNT are listed
//   pulse ON OFF MS      calls the exported function ON, sleeps MS ms,
//                        calls OFF; answers both results and the time
//                        between the two calls' returns in ms ("1 1 200.3")
//   trace                the DLL's calls into the system since the last
//                        trace, separated by ";"
//   quit                 ends the program
//
// The trace comes from the DLL's own import table: after loading, its
// entries for the SetupAPI, HID and file functions it uses are pointed at
// wrappers here that record each call and pass it on unchanged. Device
// handles are named h1, h2, ... in the order the DLL opened them.
#include <windows.h>

#include <setupapi.h>
extern "C" {  // mingw's hidsdi.h has no C++ guard of its own
#include <hidsdi.h>
}

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kovra.h"

namespace {

std::vector<std::string> g_trace;
std::map<HANDLE, int> g_devices;  // handles that CreateFileA gave the DLL
int g_next_device = 1;

std::string Hex(const void* data, DWORD size) {
    std::string text;
    char byte[4];
    for (DWORD i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, " %02x", static_cast<const std::uint8_t*>(data)[i]);
        text += byte;
    }
    return text;
}

// "h<N>" for a device handle of the DLL's, else nullptr.
const char* DeviceName(HANDLE handle) {
    static char name[16];
    const auto found = g_devices.find(handle);
    if (found == g_devices.end()) return nullptr;
    std::snprintf(name, sizeof name, "h%d", found->second);
    return name;
}

void Record(const std::string& event) { g_trace.push_back(event); }

// -- the wrappers -----------------------------------------------------------

// The buffer of each read in flight, to show what the read delivered.
std::map<OVERLAPPED*, void*> g_read_buffers;

HANDLE WINAPI TracedCreateFileA(LPCSTR path, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE model) {
    const HANDLE handle = CreateFileA(path, access, share, security, disposition, flags, model);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        Record(std::string("open ") + path + " fail " + std::to_string(error));
        SetLastError(error);
        return handle;
    }
    g_devices[handle] = g_next_device++;
    Record(std::string("open ") + path + " " + DeviceName(handle));
    return handle;
}

BOOLEAN __stdcall TracedHidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) {
    const BOOLEAN ok = HidD_GetAttributes(device, attributes);
    const char* name = DeviceName(device);
    char ids[24];
    std::snprintf(ids, sizeof ids, " %04x:%04x", attributes->VendorID, attributes->ProductID);
    Record(std::string("attributes ") + (name ? name : "?") + (ok ? ids : " fail"));
    return ok;
}

BOOL WINAPI TracedReadFile(HANDLE device, LPVOID buffer, DWORD size, LPDWORD read,
                           LPOVERLAPPED overlapped) {
    const BOOL ok = ReadFile(device, buffer, size, read, overlapped);
    const DWORD error = GetLastError();
    const char* name = DeviceName(device);
    std::string event = std::string("read ") + (name ? name : "?");
    if (overlapped != nullptr) g_read_buffers[overlapped] = buffer;
    if (ok) {
        // Done at once: what it delivered, as a result shows it.
        const DWORD size_read = overlapped != nullptr ? static_cast<DWORD>(overlapped->InternalHigh)
                                : read != nullptr     ? *read
                                                      : 0;
        event += " done" + Hex(buffer, size_read);
    } else if (error == ERROR_IO_PENDING) {
        event += " pending";
    } else {
        event += " fail " + std::to_string(error);
    }
    Record(event);
    SetLastError(error);
    return ok;
}

BOOL WINAPI TracedWriteFile(HANDLE device, LPCVOID buffer, DWORD size, LPDWORD written,
                            LPOVERLAPPED overlapped) {
    const char* name = DeviceName(device);
    Record(std::string("write ") + (name ? name : "?") + Hex(buffer, size));
    return WriteFile(device, buffer, size, written, overlapped);
}

BOOL WINAPI TracedGetOverlappedResult(HANDLE device, LPOVERLAPPED overlapped, LPDWORD transferred,
                                      BOOL wait) {
    const BOOL ok = GetOverlappedResult(device, overlapped, transferred, wait);
    const DWORD error = GetLastError();
    const char* name = DeviceName(device);
    std::string event = std::string("result ") + (name ? name : "?");
    const auto buffer = g_read_buffers.find(overlapped);
    if (ok) {
        event += " ok";
        if (buffer != g_read_buffers.end()) event += Hex(buffer->second, *transferred);
    } else {
        event += " fail " + std::to_string(error);
    }
    if (buffer != g_read_buffers.end()) g_read_buffers.erase(buffer);
    Record(event);
    SetLastError(error);
    return ok;
}

BOOL WINAPI TracedCancelIo(HANDLE device) {
    const char* name = DeviceName(device);
    Record(std::string("cancel ") + (name ? name : "?"));
    return CancelIo(device);
}

BOOL WINAPI TracedCloseHandle(HANDLE handle) {
    if (const char* name = DeviceName(handle)) {
        Record(std::string("close ") + name);
        g_devices.erase(handle);
    }
    return CloseHandle(handle);
}

void WINAPI TracedSleep(DWORD milliseconds) {
    Record("sleep " + std::to_string(milliseconds));
    Sleep(milliseconds);
}

HDEVINFO WINAPI TracedSetupDiGetClassDevsA(const GUID* class_guid, PCSTR enumerator, HWND parent,
                                           DWORD flags) {
    const HDEVINFO set = SetupDiGetClassDevsA(class_guid, enumerator, parent, flags);
    Record(set == INVALID_HANDLE_VALUE ? "set fail" : "set");
    return set;
}

BOOL WINAPI TracedSetupDiDestroyDeviceInfoList(HDEVINFO set) {
    Record("release set");
    return SetupDiDestroyDeviceInfoList(set);
}

struct Wrapper {
    const char* name;
    void* function;
};
const Wrapper kWrappers[] = {
    {"CreateFileA", reinterpret_cast<void*>(&TracedCreateFileA)},
    {"HidD_GetAttributes", reinterpret_cast<void*>(&TracedHidD_GetAttributes)},
    {"ReadFile", reinterpret_cast<void*>(&TracedReadFile)},
    {"WriteFile", reinterpret_cast<void*>(&TracedWriteFile)},
    {"GetOverlappedResult", reinterpret_cast<void*>(&TracedGetOverlappedResult)},
    {"CancelIo", reinterpret_cast<void*>(&TracedCancelIo)},
    {"CloseHandle", reinterpret_cast<void*>(&TracedCloseHandle)},
    {"Sleep", reinterpret_cast<void*>(&TracedSleep)},
    {"SetupDiGetClassDevsA", reinterpret_cast<void*>(&TracedSetupDiGetClassDevsA)},
    {"SetupDiDestroyDeviceInfoList", reinterpret_cast<void*>(&TracedSetupDiDestroyDeviceInfoList)},
};

// Points the module's import-table entries for the wrapped functions at the
// wrappers. Returns how many entries it changed.
int WatchImports(HMODULE module) {
    auto* base = reinterpret_cast<std::uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return 0;
    int changed = 0;
    for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         import->Name != 0; ++import) {
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* by_name =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            for (const Wrapper& wrapper : kWrappers) {
                if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), wrapper.name) != 0) {
                    continue;
                }
                DWORD old_protection = 0;
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                               &old_protection);
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(wrapper.function);
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old_protection,
                               &old_protection);
                ++changed;
            }
        }
    }
    return changed;
}

// -- the orders ---------------------------------------------------------------

struct Interface {
    std::string path;
    unsigned vendor = 0, product = 0;
    std::string serial = "-";
};

std::vector<Interface> ListInterfaces() {
    std::vector<Interface> found;
    GUID hid_class;
    HidD_GetHidGuid(&hid_class);
    const HDEVINFO set =
        SetupDiGetClassDevsA(&hid_class, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return found;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hid_class, index, &data);
         ++index) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
        std::vector<char> buffer(size + 1, '\0');
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
        detail->cbSize = sizeof *detail;
        Interface entry;
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr)) {
            entry.path = detail->DevicePath;
        }
        const HANDLE device =
            CreateFileA(entry.path.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (device != INVALID_HANDLE_VALUE) {
            HIDD_ATTRIBUTES attributes{};
            attributes.Size = sizeof attributes;
            if (HidD_GetAttributes(device, &attributes)) {
                entry.vendor = attributes.VendorID;
                entry.product = attributes.ProductID;
            }
            wchar_t serial[128] = {};
            if (HidD_GetSerialNumberString(device, serial, sizeof serial - sizeof serial[0]) &&
                serial[0] != 0) {
                entry.serial.clear();
                for (const wchar_t* c = serial; *c != 0; ++c) {
                    entry.serial += static_cast<char>(*c >= 0x21 && *c < 0x7F ? *c : '?');
                }
            }
            CloseHandle(device);
        }
        found.push_back(entry);
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

void Answer(const std::string& text) {
    std::fputs(("= " + text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

bool IsStatus(const std::string& name) {
    return name.size() > 6 && name.compare(name.size() - 6, 6, "Status") == 0;
}

std::string Call(HMODULE dll, std::istringstream& order) {
    std::string name;
    order >> name;
    void* function = dll ? reinterpret_cast<void*>(GetProcAddress(dll, name.c_str())) : nullptr;
    if (function == nullptr) return "no-such-function " + name;
    std::ostringstream answer;
    if (name == "KOVRA_Close") {
        reinterpret_cast<decltype(&KOVRA_Close)>(function)();
        return "done";
    }
    if (name == "KOVRA_Status") {
        std::int32_t out[5] = {7, 7, 7, 7, 7};
        const unsigned result = reinterpret_cast<decltype(&KOVRA_Status)>(function)(
            &out[0], &out[1], &out[2], &out[3], &out[4]);
        answer << result;
        for (const std::int32_t value : out) answer << ' ' << value;
        return answer.str();
    }
    if (IsStatus(name)) {
        std::int32_t out = 7;
        const unsigned result = reinterpret_cast<decltype(&KOVRA_RAMStatus)>(function)(&out);
        answer << result << ' ' << out;
        return answer.str();
    }
    std::vector<std::int32_t> arguments;
    for (std::int32_t value; order >> value;) arguments.push_back(value);
    unsigned result = 0;
    if (arguments.empty()) {
        result = reinterpret_cast<decltype(&KOVRA_Open)>(function)();
    } else if (arguments.size() == 5) {
        result = reinterpret_cast<decltype(&KOVRA_SetAll)>(function)(
            arguments[0], arguments[1], arguments[2], arguments[3], arguments[4]);
    } else {
        return "bad-arguments " + name;
    }
    answer << result;
    return answer.str();
}

// ON, a sleep of MS, OFF: a timed pulse as a host makes it.
std::string Pulse(HMODULE dll, std::istringstream& order) {
    std::string on, off;
    DWORD ms = 0;
    order >> on >> off >> ms;
    const auto find = [dll](const std::string& name) {
        return reinterpret_cast<decltype(&KOVRA_Open)>(
            dll ? reinterpret_cast<void*>(GetProcAddress(dll, name.c_str())) : nullptr);
    };
    const auto on_function = find(on), off_function = find(off);
    if (on_function == nullptr || off_function == nullptr) return "no-such-function";
    LARGE_INTEGER frequency, started, ended;
    QueryPerformanceFrequency(&frequency);
    const unsigned on_result = on_function();
    QueryPerformanceCounter(&started);
    Sleep(ms);
    const unsigned off_result = off_function();
    QueryPerformanceCounter(&ended);
    char answer[64];
    std::snprintf(answer, sizeof answer, "%u %u %.1f", on_result, off_result,
                  1000.0 * static_cast<double>(ended.QuadPart - started.QuadPart) /
                      static_cast<double>(frequency.QuadPart));
    return answer;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: kovra_remote_host PATH-OF-DLL\n", stderr);
        return 2;
    }
    HMODULE dll = nullptr;
    char line[512];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        std::istringstream order(line);
        std::string verb;
        order >> verb;
        if (verb == "load") {
            dll = LoadLibraryA(argv[1]);
            if (dll == nullptr) {
                Answer("0 " + std::to_string(GetLastError()));
            } else {
                Answer("1 " + std::to_string(WatchImports(dll)));
            }
        } else if (verb == "free") {
            const bool freed = dll != nullptr && FreeLibrary(dll);
            dll = nullptr;
            Answer(freed ? "1" : "0");
        } else if (verb == "call") {
            Answer(Call(dll, order));
        } else if (verb == "list") {
            const std::vector<Interface> interfaces = ListInterfaces();
            std::string text = std::to_string(interfaces.size());
            char ids[16];
            for (const Interface& entry : interfaces) {
                std::snprintf(ids, sizeof ids, "|%04x|%04x|", entry.vendor, entry.product);
                text += " " + entry.path + ids + entry.serial;
            }
            Answer(text);
        } else if (verb == "pulse") {
            Answer(Pulse(dll, order));
        } else if (verb == "wait" || verb == "wait-at-most") {
            const bool at_least = verb == "wait";
            std::size_t wanted = 0;
            order >> wanted;
            std::size_t listed = 0;
            for (int tries = 0; tries < 200; ++tries) {
                GUID hid_class;
                HidD_GetHidGuid(&hid_class);
                const HDEVINFO set = SetupDiGetClassDevsA(&hid_class, nullptr, nullptr,
                                                          DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
                SP_DEVICE_INTERFACE_DATA data{};
                data.cbSize = sizeof data;
                listed = 0;
                while (SetupDiEnumDeviceInterfaces(set, nullptr, &hid_class,
                                                   static_cast<DWORD>(listed), &data)) {
                    ++listed;
                }
                SetupDiDestroyDeviceInfoList(set);
                if (at_least ? listed >= wanted : listed <= wanted) break;
                Sleep(100);
            }
            Answer(std::to_string(listed));
        } else if (verb == "trace") {
            std::string text;
            for (const std::string& event : g_trace) text += (text.empty() ? "" : ";") + event;
            g_trace.clear();
            Answer(text);
        } else if (verb == "quit") {
            break;
        } else {
            Answer("unknown-order " + verb);
        }
    }
    return 0;
}
