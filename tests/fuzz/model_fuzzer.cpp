// Model-based fuzzing of the whole library logic. The input describes a set
// of devices (their IDs, which of them can be listed, opened and asked for
// attributes, and tapes of read and write outcomes) and then a sequence of
// calls: all 23 API calls with any arguments and null pointers, devices
// changing between calls, and the library being unloaded and loaded again.
//
// A reference model, written here from the documented contracts (each
// function's comment in include/kovra.h, the scan's in src/link/binding.h)
// and sharing no code with the library, predicts every platform call (and so
// every report sent), every result, every output and the shadow byte. Any
// difference aborts with both logs.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "library.h"
#include "link/hid_platform.h"

namespace {

using kovra::DeviceIds;
using kovra::kNoHandle;
using kovra::PlatformHandle;
using kovra::Report;

// ---------------------------------------------------------------------------
// The world both sides see.

struct ReadOutcome {
    bool ok;
    std::uint8_t number;
    std::uint8_t data;
};

struct Device {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    bool has_path = true;
    bool opens = true;
    bool has_attributes = true;
    std::deque<ReadOutcome> reads;  // then: echo the last byte written
    std::deque<bool> writes;        // then: writes succeed
    std::uint8_t last_written = 0;
};

struct World {
    std::vector<Device> devices;
    std::deque<bool> set_outcomes;  // CreateSet; then: succeeds
};

// One platform call as it happened (or as the model expects it to).
struct Event {
    char kind;  // C create set, R release set, P path, O open, A attributes,
                // W write, D read, X close, S sleep
    int a = 0, b = 0, c = 0, d = 0;
    bool operator==(const Event& o) const {
        return kind == o.kind && a == o.a && b == o.b && c == o.c && d == o.d;
    }
};

std::string Describe(const std::vector<Event>& log) {
    std::string text;
    char line[64];
    for (const Event& e : log) {
        std::snprintf(line, sizeof line, "  %c %d %d %d %d\n", e.kind, e.a, e.b, e.c, e.d);
        text += line;
    }
    return text;
}

// ---------------------------------------------------------------------------
// The scripted platform the library runs on. Handles are serial numbers, so
// that the model can predict them.

class ScriptedPlatform final : public kovra::HidPlatform {
public:
    explicit ScriptedPlatform(World& world) : world_(world) {}

    std::vector<Event> log;
    int open_devices = 0;
    int open_sets = 0;

    PlatformHandle CreateSet() noexcept override {
        bool ok = true;
        if (!world_.set_outcomes.empty()) {
            ok = world_.set_outcomes.front();
            world_.set_outcomes.pop_front();
        }
        const int serial = ok ? ++set_serial_ : 0;
        log.push_back({'C', serial});
        if (!ok) return kNoHandle;
        ++open_sets;
        return 100000 + serial;
    }
    void ReleaseSet(PlatformHandle set) noexcept override {
        log.push_back({'R', static_cast<int>(set - 100000)});
        --open_sets;
    }
    bool InterfacePath(PlatformHandle set, int index, std::string& path) noexcept override {
        const bool ok = index >= 0 && static_cast<std::size_t>(index) < world_.devices.size() &&
                        world_.devices[static_cast<std::size_t>(index)].has_path;
        log.push_back({'P', static_cast<int>(set - 100000), index, ok});
        if (ok) path = std::to_string(index);
        return ok;
    }
    PlatformHandle Open(const std::string& path) noexcept override {
        const int index = std::atoi(path.c_str());
        const bool ok = world_.devices[static_cast<std::size_t>(index)].opens;
        const int serial = ok ? ++device_serial_ : 0;
        log.push_back({'O', index, serial});
        if (!ok) return kNoHandle;
        ++open_devices;
        device_of_.resize(static_cast<std::size_t>(serial) + 1);
        device_of_[static_cast<std::size_t>(serial)] = index;
        return serial;
    }
    bool Attributes(PlatformHandle device, DeviceIds& ids) noexcept override {
        Device& d = DeviceOf(device);
        log.push_back({'A', static_cast<int>(device), d.has_attributes});
        if (!d.has_attributes) return false;
        ids = {d.vendor, d.product};
        return true;
    }
    bool WriteReport(PlatformHandle device, const Report& report) noexcept override {
        Device& d = DeviceOf(device);
        bool ok = true;
        if (!d.writes.empty()) {
            ok = d.writes.front();
            d.writes.pop_front();
        }
        if (ok) d.last_written = report[1];
        log.push_back({'W', static_cast<int>(device), report[0], report[1], ok});
        return ok;
    }
    bool ReadReport(PlatformHandle device, Report& report) noexcept override {
        Device& d = DeviceOf(device);
        ReadOutcome outcome{true, 0, d.last_written};
        if (!d.reads.empty()) {
            outcome = d.reads.front();
            d.reads.pop_front();
        }
        log.push_back({'D', static_cast<int>(device), outcome.ok, outcome.ok ? outcome.data : 0});
        if (!outcome.ok) return false;
        report[0] = outcome.number;
        report[1] = outcome.data;
        return true;
    }
    void Close(PlatformHandle device) noexcept override {
        log.push_back({'X', static_cast<int>(device)});
        --open_devices;
    }
    void Sleep(unsigned milliseconds) noexcept override {
        log.push_back({'S', static_cast<int>(milliseconds)});
    }

private:
    Device& DeviceOf(PlatformHandle device) {
        return world_.devices[static_cast<std::size_t>(device_of_.at(static_cast<std::size_t>(device)))];
    }

    World& world_;
    int set_serial_ = 0;
    int device_serial_ = 0;
    std::vector<int> device_of_;
};

// ---------------------------------------------------------------------------
// The reference model, from the contracts in kovra.h and binding.h alone.

class Model {
public:
    explicit Model(World& world) : world_(world) {}

    std::vector<Event> log;

    std::uint8_t state = 0;
    int adapter = 0;  // serial of the bound adapter's handle, 0 for none
    int set = 0;      // serial of the held set, 0 for none

    void Load() {
        state = 0;
        adapter = 0;
        set = 0;
    }

    bool Command(int which, const std::int32_t* args) {
        switch (which) {
            case 2: state = 0x30; break;                          // Reset
            case 3: state = static_cast<std::uint8_t>(state | 0x01); break;   // RAMAssert
            case 4: state = static_cast<std::uint8_t>(state & 0xFE); break;   // RAMDeassert
            case 5: state = static_cast<std::uint8_t>(state | 0x02); break;   // RAPAssert
            case 6: state = static_cast<std::uint8_t>(state & 0xFD); break;   // RAPDeassert
            case 7: state = static_cast<std::uint8_t>(state | 0x04); break;   // DecMAssert
            case 8: state = static_cast<std::uint8_t>(state & 0xFB); break;   // DecMDeassert
            case 9: state = static_cast<std::uint8_t>(state | 0x08); break;   // DecPAssert
            case 10: state = static_cast<std::uint8_t>(state & 0xF7); break;  // DecPDeassert
            case 11: state = static_cast<std::uint8_t>(state & 0xF0); break;  // AllDirDeassert
            case 12: state = static_cast<std::uint8_t>(state | 0x20); break;  // LEDOn
            case 13: state = static_cast<std::uint8_t>(state & 0xDF); break;  // LEDOff
            case 14: state = static_cast<std::uint8_t>(state | 0x10); break;  // LEDRed
            case 15: state = static_cast<std::uint8_t>(state & 0xEF); break;  // LEDGreen
            case 16: {                                                        // SetAll
                const std::uint8_t bits[4] = {0x01, 0x02, 0x04, 0x08};
                for (int i = 0; i < 4; ++i) {
                    if (args[i] == 1) state = static_cast<std::uint8_t>(state & ~bits[i]);
                    if (args[i] == 2) state = static_cast<std::uint8_t>(state | bits[i]);
                }
                const std::uint8_t rest = static_cast<std::uint8_t>(state & 0xCF);
                switch (args[4]) {
                    case 1: state = rest; break;
                    case 2: state = static_cast<std::uint8_t>(rest | 0x10); break;
                    case 3: state = static_cast<std::uint8_t>(rest | 0x20); break;
                    case 4: state = static_cast<std::uint8_t>(rest | 0x30); break;
                    default: break;
                }
                break;
            }
            default: std::abort();
        }
        if (adapter == 0) return false;
        Device& d = DeviceOf(adapter);
        bool ok = true;
        if (!d.writes.empty()) {
            ok = d.writes.front();
            d.writes.pop_front();
        }
        if (ok) d.last_written = state;
        log.push_back({'W', adapter, 0x00, state, ok});
        return ok;
    }

    // Which fields a status call writes: bit i of the mask for output i.
    bool Status(unsigned fields, std::int32_t* const* out) {
        std::uint8_t fetched = 0;
        if (!Fetch(fetched)) return false;
        state = fetched;
        const std::int32_t codes[5] = {
            (state & 0x01) ? 2 : 1, (state & 0x02) ? 2 : 1, (state & 0x04) ? 2 : 1,
            (state & 0x08) ? 2 : 1,
            (state & 0x30) == 0x00 ? 1 : (state & 0x30) == 0x10 ? 2 : (state & 0x30) == 0x20 ? 3 : 4};
        for (int i = 0; i < 5; ++i) {
            if ((fields & (1u << i)) != 0 && out[i] != nullptr) *out[i] = codes[i];
        }
        return true;
    }

    bool Open() {
        bool found = false;
        if (set != 0) log.push_back({'R', set});
        set = 0;
        bool ok = true;
        if (!world_.set_outcomes.empty()) {
            ok = world_.set_outcomes.front();
            world_.set_outcomes.pop_front();
        }
        log.push_back({'C', ok ? ++set_serial_ : 0});
        if (!ok) return false;
        set = set_serial_;
        for (int index = 0; index < 45; ++index) {
            const bool listed = static_cast<std::size_t>(index) < world_.devices.size() &&
                                world_.devices[static_cast<std::size_t>(index)].has_path;
            log.push_back({'P', set, index, listed});
            if (!listed) continue;
            Device& d = world_.devices[static_cast<std::size_t>(index)];
            if (!d.opens) {
                log.push_back({'O', index, 0});
                continue;
            }
            const int handle = ++device_serial_;
            device_of_.resize(static_cast<std::size_t>(handle) + 1);
            device_of_[static_cast<std::size_t>(handle)] = index;
            log.push_back({'O', index, handle});
            log.push_back({'A', handle, d.has_attributes});
            if (d.has_attributes && d.vendor == 0x134A && d.product == 0x9020) {
                if (adapter != 0) log.push_back({'X', adapter});
                adapter = handle;
                std::uint8_t fetched = 0;
                if (Fetch(fetched)) state = fetched;
                found = true;
            } else {
                log.push_back({'X', handle});
            }
        }
        return found;
    }

    void Close() {
        if (adapter != 0) log.push_back({'X', adapter});
        if (set != 0) log.push_back({'R', set});
        adapter = 0;
        set = 0;
    }

private:
    bool Fetch(std::uint8_t& out) {
        if (adapter == 0) return false;
        Device& d = DeviceOf(adapter);
        std::uint8_t byte = 0;
        for (int read = 0; read < 2; ++read) {
            ReadOutcome outcome{true, 0, d.last_written};
            if (!d.reads.empty()) {
                outcome = d.reads.front();
                d.reads.pop_front();
            }
            log.push_back({'D', adapter, outcome.ok, outcome.ok ? outcome.data : 0});
            if (outcome.ok) byte = outcome.data;
            if (read == 0) {
                if (!outcome.ok) return false;
                log.push_back({'S', 300});
            }
        }
        out = byte;
        return true;
    }

    Device& DeviceOf(int handle) {
        return world_.devices[static_cast<std::size_t>(device_of_.at(static_cast<std::size_t>(handle)))];
    }

    World& world_;
    int set_serial_ = 0;
    int device_serial_ = 0;
    std::vector<int> device_of_;
};

// ---------------------------------------------------------------------------

[[noreturn]] void Differ(const char* what, int step, const ScriptedPlatform& platform,
                         const Model& model) {
    std::fprintf(stderr, "difference at step %d: %s\nlibrary:\n%smodel:\n%s", step, what,
                 Describe(platform.log).c_str(), Describe(model.log).c_str());
    std::abort();
}

std::uint16_t PickId(FuzzedDataProvider& in, std::uint16_t usual) {
    return in.ConsumeBool() ? usual : in.ConsumeIntegral<std::uint16_t>();
}

Device MakeDevice(FuzzedDataProvider& in) {
    Device d;
    d.vendor = PickId(in, 0x134A);
    d.product = PickId(in, 0x9020);
    const auto flags = in.ConsumeIntegral<std::uint8_t>();
    d.has_path = (flags & 0x07) != 0;  // mostly present
    d.opens = (flags & 0x38) != 0;
    d.has_attributes = (flags & 0xC0) != 0x40;
    const int reads = in.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < reads; ++i) {
        const auto shape = in.ConsumeIntegral<std::uint8_t>();
        d.reads.push_back({(shape & 0x03) != 0, in.ConsumeIntegral<std::uint8_t>(),
                           in.ConsumeIntegral<std::uint8_t>()});
    }
    const int writes = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < writes; ++i) d.writes.push_back(in.ConsumeIntegral<std::uint8_t>() >= 64);
    return d;
}

std::int32_t PickCode(FuzzedDataProvider& in) {
    const auto how = in.ConsumeIntegral<std::uint8_t>();
    if (how < 200) return static_cast<std::int32_t>(how % 7) - 1;  // -1 to 5
    return in.ConsumeIntegral<std::int32_t>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // The library and the model each get their own copy of the world, so that
    // each consumes its tapes only as its own calls demand.
    World lib_world;
    lib_world.devices.resize(in.ConsumeIntegralInRange<std::size_t>(0, 50));
    for (Device& d : lib_world.devices) d = MakeDevice(in);
    const int set_outcomes = in.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < set_outcomes; ++i) lib_world.set_outcomes.push_back(in.ConsumeBool());
    World model_world = lib_world;

    ScriptedPlatform platform(lib_world);
    auto library = std::make_unique<kovra::Library>(platform);
    Model model(model_world);

    for (int step = 0; in.remaining_bytes() > 0 && step < 200; ++step) {
        const int op = in.ConsumeIntegralInRange(0, 25);
        constexpr std::int32_t kUntouched = 0x7777;
        std::int32_t lib_out[5] = {kUntouched, kUntouched, kUntouched, kUntouched, kUntouched};
        std::int32_t model_out[5] = {kUntouched, kUntouched, kUntouched, kUntouched, kUntouched};
        std::int32_t* lib_ptr[5];
        std::int32_t* model_ptr[5];
        for (int i = 0; i < 5; ++i) {
            const bool null = in.ConsumeIntegral<std::uint8_t>() < 24;
            lib_ptr[i] = null ? nullptr : &lib_out[i];
            model_ptr[i] = null ? nullptr : &model_out[i];
        }
        bool got = false;
        bool want = false;
        kovra::Library& lib = *library;
        switch (op) {
            case 0: got = lib.Open(); want = model.Open(); break;
            case 1: lib.Close(); model.Close(); break;
            case 2: got = lib.Reset(); want = model.Command(op, nullptr); break;
            case 3: got = lib.RAMAssert(); want = model.Command(op, nullptr); break;
            case 4: got = lib.RAMDeassert(); want = model.Command(op, nullptr); break;
            case 5: got = lib.RAPAssert(); want = model.Command(op, nullptr); break;
            case 6: got = lib.RAPDeassert(); want = model.Command(op, nullptr); break;
            case 7: got = lib.DecMAssert(); want = model.Command(op, nullptr); break;
            case 8: got = lib.DecMDeassert(); want = model.Command(op, nullptr); break;
            case 9: got = lib.DecPAssert(); want = model.Command(op, nullptr); break;
            case 10: got = lib.DecPDeassert(); want = model.Command(op, nullptr); break;
            case 11: got = lib.AllDirDeassert(); want = model.Command(op, nullptr); break;
            case 12: got = lib.LEDOn(); want = model.Command(op, nullptr); break;
            case 13: got = lib.LEDOff(); want = model.Command(op, nullptr); break;
            case 14: got = lib.LEDRed(); want = model.Command(op, nullptr); break;
            case 15: got = lib.LEDGreen(); want = model.Command(op, nullptr); break;
            case 16: {
                std::int32_t args[5];
                for (std::int32_t& a : args) a = PickCode(in);
                got = lib.SetAll(args[0], args[1], args[2], args[3], args[4]);
                want = model.Command(op, args);
                break;
            }
            case 17: got = lib.RAMStatus(lib_ptr[0]); want = model.Status(0x01, model_ptr); break;
            case 18: got = lib.RAPStatus(lib_ptr[1]); want = model.Status(0x02, model_ptr); break;
            case 19: got = lib.DecMStatus(lib_ptr[2]); want = model.Status(0x04, model_ptr); break;
            case 20: got = lib.DecPStatus(lib_ptr[3]); want = model.Status(0x08, model_ptr); break;
            case 21: got = lib.LEDStatus(lib_ptr[4]); want = model.Status(0x10, model_ptr); break;
            case 22:
                got = lib.Status(lib_ptr[0], lib_ptr[1], lib_ptr[2], lib_ptr[3], lib_ptr[4]);
                want = model.Status(0x1F, model_ptr);
                break;
            case 23: {  // a device changes between calls: unplugged, replugged, refused
                if (lib_world.devices.empty()) break;
                const auto index = in.ConsumeIntegralInRange<std::size_t>(0, lib_world.devices.size() - 1);
                const auto flags = in.ConsumeIntegral<std::uint8_t>();
                for (World* w : {&lib_world, &model_world}) {
                    w->devices[index].has_path = (flags & 1) != 0;
                    w->devices[index].opens = (flags & 2) != 0;
                    w->devices[index].has_attributes = (flags & 4) != 0;
                }
                break;
            }
            case 24:  // unload and load again
                library.reset();
                library = std::make_unique<kovra::Library>(platform);
                model.Close();
                model.Load();
                break;
            default: {  // the adapter's next reports and write outcomes change
                if (lib_world.devices.empty()) break;
                const auto index = in.ConsumeIntegralInRange<std::size_t>(0, lib_world.devices.size() - 1);
                const ReadOutcome r{in.ConsumeBool(), in.ConsumeIntegral<std::uint8_t>(),
                                    in.ConsumeIntegral<std::uint8_t>()};
                const bool w = in.ConsumeBool();
                for (World* world : {&lib_world, &model_world}) {
                    world->devices[index].reads.push_back(r);
                    world->devices[index].writes.push_back(w);
                }
                break;
            }
        }
        if (got != want) Differ("result", step, platform, model);
        for (int i = 0; i < 5; ++i) {
            if (lib_out[i] != model_out[i]) Differ("output", step, platform, model);
        }
        if (!(platform.log == model.log)) Differ("platform calls", step, platform, model);
        if (library->record().state != model.state) Differ("shadow", step, platform, model);
    }
    library.reset();
    model.Close();
    if (!(platform.log == model.log)) Differ("unload", -1, platform, model);
    if (platform.open_devices != 0 || platform.open_sets != 0) Differ("leak", -1, platform, model);
    return 0;
}
