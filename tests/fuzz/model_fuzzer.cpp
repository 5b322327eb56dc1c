// SPDX-License-Identifier: MIT
// Model-based fuzzing of the whole library logic. The input describes a set
// of devices (their IDs, which of them can be listed, opened and asked for
// attributes, whether they answer each command with a report, and tapes of
// read and write outcomes) and then a sequence of calls: all 23 API calls
// with any arguments and null pointers, devices changing and sending input
// reports between calls, and the library being unloaded and loaded again.
//
// The library runs on the tests' fake platform, which logs every platform
// call. A reference model, written here from the documented contracts (each
// function's comment in include/kovra.h, the scan's in src/link/binding.h,
// each read's in src/link/hid_platform.h) and sharing no code with the
// library, predicts that log (and so every report sent and which report
// each read delivers), every result, every output and the shadow byte. Any
// difference aborts with both logs.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library.h"
#include "support/fake_platform.h"

namespace {

using kovra::test_support::Bytes;
using kovra::test_support::Describe;
using kovra::test_support::Event;
using kovra::test_support::FakeDevice;
using kovra::test_support::FakePlatform;

// ---------------------------------------------------------------------------
// The reference model, from the contracts alone.

// The devices as the model sees them: their own copy, so that the model
// consumes the tapes only as its own predictions demand.
struct World {
    std::vector<FakeDevice> devices;
    std::deque<bool> set_results;  // CreateSet; then: succeeds
};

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
        case 2: state = 0x30; break;                                      // Reset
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
        FakeDevice& d = DeviceOf(adapter);
        bool ok = true;
        if (!d.write_results.empty()) {
            ok = d.write_results.front();
            d.write_results.pop_front();
        }
        if (ok) d.last_written = state;
        // An adapter that answers commands queues a report of what it took.
        if (ok && d.answers_writes) queue_.push_back({0x00, state});
        log.push_back({'W', adapter, 0x00, state, ok});
        return ok;
    }

    // Which fields a status call writes: bit i of the mask for output i.
    bool Status(unsigned fields, std::int32_t* const* out) {
        std::uint8_t fetched = 0;
        if (!Fetch(fetched)) return false;
        state = fetched;
        const std::int32_t codes[5] = {(state & 0x01) ? 2 : 1, (state & 0x02) ? 2 : 1,
                                       (state & 0x04) ? 2 : 1, (state & 0x08) ? 2 : 1,
                                       (state & 0x30) == 0x00   ? 1
                                       : (state & 0x30) == 0x10 ? 2
                                       : (state & 0x30) == 0x20 ? 3
                                                                : 4};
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
        if (!world_.set_results.empty()) {
            ok = world_.set_results.front();
            world_.set_results.pop_front();
        }
        log.push_back({'C', ok ? ++set_serial_ : 0});
        if (!ok) return false;
        set = set_serial_;
        for (int index = 0; index < 45; ++index) {
            const bool listed = static_cast<std::size_t>(index) < world_.devices.size() &&
                                world_.devices[static_cast<std::size_t>(index)].has_path;
            log.push_back({'P', set, index, listed});
            if (!listed) continue;
            FakeDevice& d = world_.devices[static_cast<std::size_t>(index)];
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
                queue_.clear();  // a handle starts with an empty queue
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
        queue_.clear();
    }

    // A device sends an input report: queued on the adapter's handle when it
    // is the bound adapter. Between calls no other handle is open.
    void Send(std::size_t device, const Bytes& report) {
        if (adapter != 0 && DeviceIndex(adapter) == device) queue_.push_back(report);
    }

private:
    bool Fetch(std::uint8_t& out) {
        if (adapter == 0) return false;
        FakeDevice& d = DeviceOf(adapter);
        std::uint8_t byte = 0;
        for (int read = 0; read < 2; ++read) {
            // A read delivers the newest queued report; with none queued,
            // the next one the device gives.
            std::optional<Bytes> outcome = Bytes{0x00, d.last_written};
            if (!queue_.empty()) {
                outcome = queue_.back();
                queue_.clear();
            } else if (!d.reads.empty()) {
                outcome = d.reads.front();
                d.reads.pop_front();
            }
            const bool ok = outcome.has_value();
            log.push_back({'D', adapter, ok, ok ? (*outcome)[1] : 0});
            if (ok) byte = (*outcome)[1];
            if (read == 0) {
                if (!ok) return false;
                log.push_back({'S', 300});
            }
        }
        out = byte;
        return true;
    }

    std::size_t DeviceIndex(int handle) const {
        return static_cast<std::size_t>(device_of_.at(static_cast<std::size_t>(handle)));
    }
    FakeDevice& DeviceOf(int handle) { return world_.devices[DeviceIndex(handle)]; }

    World& world_;
    std::deque<Bytes> queue_;  // input reports queued on the adapter's handle
    int set_serial_ = 0;
    int device_serial_ = 0;
    std::vector<int> device_of_;
};

// ---------------------------------------------------------------------------

[[noreturn]] void Differ(const char* what, int step, const FakePlatform& platform,
                         const Model& model) {
    std::fprintf(stderr, "difference at step %d: %s\nlibrary:\n%smodel:\n%s", step, what,
                 Describe(platform.log).c_str(), Describe(model.log).c_str());
    std::abort();
}

std::uint16_t PickId(FuzzedDataProvider& in, std::uint16_t usual) {
    return in.ConsumeBool() ? usual : in.ConsumeIntegral<std::uint16_t>();
}

FakeDevice MakeDevice(FuzzedDataProvider& in) {
    FakeDevice d;
    d.vendor = PickId(in, 0x134A);
    d.product = PickId(in, 0x9020);
    const auto flags = in.ConsumeIntegral<std::uint8_t>();
    d.has_path = (flags & 0x07) != 0;  // mostly present
    d.opens = (flags & 0x38) != 0;
    d.has_attributes = (flags & 0xC0) != 0x40;
    const int reads = in.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < reads; ++i) {
        const auto shape = in.ConsumeIntegral<std::uint8_t>();
        const auto number = in.ConsumeIntegral<std::uint8_t>();
        const auto byte = in.ConsumeIntegral<std::uint8_t>();
        d.reads.push_back((shape & 0x03) != 0 ? std::optional<Bytes>(Bytes{number, byte})
                                              : std::nullopt);
        if ((shape & 0x80) != 0) d.answers_writes = true;
    }
    const int writes = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < writes; ++i) {
        d.write_results.push_back(in.ConsumeIntegral<std::uint8_t>() >= 64);
    }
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
    // The library's platform and the model each hold their own copy of the
    // devices, so that each consumes its tapes only as its own calls demand.
    FakePlatform platform;
    platform.devices.resize(in.ConsumeIntegralInRange<std::size_t>(0, 50));
    for (FakeDevice& d : platform.devices) d = MakeDevice(in);
    const int set_outcomes = in.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < set_outcomes; ++i) platform.set_results.push_back(in.ConsumeBool());
    World model_world{platform.devices, platform.set_results};

    auto library = std::make_unique<kovra::Library>(platform);
    Model model(model_world);

    for (int step = 0; in.remaining_bytes() > 0 && step < 200; ++step) {
        const int op = in.ConsumeIntegralInRange(0, 26);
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
        case 0:
            got = lib.Open();
            want = model.Open();
            break;
        case 1:
            lib.Close();
            model.Close();
            break;
        case 2:
            got = lib.Reset();
            want = model.Command(op, nullptr);
            break;
        case 3:
            got = lib.RAMAssert();
            want = model.Command(op, nullptr);
            break;
        case 4:
            got = lib.RAMDeassert();
            want = model.Command(op, nullptr);
            break;
        case 5:
            got = lib.RAPAssert();
            want = model.Command(op, nullptr);
            break;
        case 6:
            got = lib.RAPDeassert();
            want = model.Command(op, nullptr);
            break;
        case 7:
            got = lib.DecMAssert();
            want = model.Command(op, nullptr);
            break;
        case 8:
            got = lib.DecMDeassert();
            want = model.Command(op, nullptr);
            break;
        case 9:
            got = lib.DecPAssert();
            want = model.Command(op, nullptr);
            break;
        case 10:
            got = lib.DecPDeassert();
            want = model.Command(op, nullptr);
            break;
        case 11:
            got = lib.AllDirDeassert();
            want = model.Command(op, nullptr);
            break;
        case 12:
            got = lib.LEDOn();
            want = model.Command(op, nullptr);
            break;
        case 13:
            got = lib.LEDOff();
            want = model.Command(op, nullptr);
            break;
        case 14:
            got = lib.LEDRed();
            want = model.Command(op, nullptr);
            break;
        case 15:
            got = lib.LEDGreen();
            want = model.Command(op, nullptr);
            break;
        case 16: {
            std::int32_t args[5];
            for (std::int32_t& a : args) a = PickCode(in);
            got = lib.SetAll(args[0], args[1], args[2], args[3], args[4]);
            want = model.Command(op, args);
            break;
        }
        case 17:
            got = lib.RAMStatus(lib_ptr[0]);
            want = model.Status(0x01, model_ptr);
            break;
        case 18:
            got = lib.RAPStatus(lib_ptr[1]);
            want = model.Status(0x02, model_ptr);
            break;
        case 19:
            got = lib.DecMStatus(lib_ptr[2]);
            want = model.Status(0x04, model_ptr);
            break;
        case 20:
            got = lib.DecPStatus(lib_ptr[3]);
            want = model.Status(0x08, model_ptr);
            break;
        case 21:
            got = lib.LEDStatus(lib_ptr[4]);
            want = model.Status(0x10, model_ptr);
            break;
        case 22:
            got = lib.Status(lib_ptr[0], lib_ptr[1], lib_ptr[2], lib_ptr[3], lib_ptr[4]);
            want = model.Status(0x1F, model_ptr);
            break;
        case 23: {  // a device changes between calls: unplugged, replugged, refused
            if (platform.devices.empty()) break;
            const auto index =
                in.ConsumeIntegralInRange<std::size_t>(0, platform.devices.size() - 1);
            const auto flags = in.ConsumeIntegral<std::uint8_t>();
            for (std::vector<FakeDevice>* devices : {&platform.devices, &model_world.devices}) {
                FakeDevice& d = (*devices)[index];
                d.has_path = (flags & 1) != 0;
                d.opens = (flags & 2) != 0;
                d.has_attributes = (flags & 4) != 0;
                d.answers_writes = (flags & 8) != 0;
            }
            break;
        }
        case 24:  // unload and load again
            library.reset();
            library = std::make_unique<kovra::Library>(platform);
            model.Close();
            model.Load();
            break;
        case 25: {  // a device's next reports and write outcomes change
            if (platform.devices.empty()) break;
            const auto index =
                in.ConsumeIntegralInRange<std::size_t>(0, platform.devices.size() - 1);
            const bool ok = in.ConsumeBool();
            const Bytes report = {in.ConsumeIntegral<std::uint8_t>(),
                                  in.ConsumeIntegral<std::uint8_t>()};
            const std::optional<Bytes> r = ok ? std::optional<Bytes>(report) : std::nullopt;
            const bool w = in.ConsumeBool();
            for (std::vector<FakeDevice>* devices : {&platform.devices, &model_world.devices}) {
                (*devices)[index].reads.push_back(r);
                (*devices)[index].write_results.push_back(w);
            }
            break;
        }
        default: {  // a device sends input reports between calls
            if (platform.devices.empty()) break;
            const auto index =
                in.ConsumeIntegralInRange<std::size_t>(0, platform.devices.size() - 1);
            const int count = in.ConsumeIntegralInRange(1, 4);
            for (int i = 0; i < count; ++i) {
                const Bytes report = {in.ConsumeIntegral<std::uint8_t>(),
                                      in.ConsumeIntegral<std::uint8_t>()};
                platform.Send(index, report);
                model.Send(index, report);
            }
            break;
        }
        }
        if (got != want) Differ("result", step, platform, model);
        for (int i = 0; i < 5; ++i) {
            if (lib_out[i] != model_out[i]) Differ("output", step, platform, model);
        }
        if (!(platform.log == model.log)) Differ("platform calls", step, platform, model);
        if (library->record().shadow != model.state) Differ("shadow", step, platform, model);
    }
    library.reset();
    model.Close();
    if (!(platform.log == model.log)) Differ("unload", -1, platform, model);
    if (platform.open_handles != 0 || platform.open_sets() != 0 || platform.bad_releases != 0) {
        Differ("leak", -1, platform, model);
    }
    return 0;
}
