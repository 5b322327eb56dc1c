// SPDX-License-Identifier: MIT
// The built DLLs, the 32-bit one in a 32-bit host program and the 64-bit one
// in a 64-bit host program, under Wine: loaded with LoadLibrary, called
// through their exports only, finding, binding, driving and reading
// emulated adapters through Wine's own SetupAPI, HID and file services.
//
// What the emulated nodes record shows the bytes that reached each device.
// The host program's trace of the DLL's own calls into the system shows what
// the DLL did on the Windows side: Wine's HID stack keeps the node open and
// reads it all the time, so the node alone cannot tell the DLL's reads from
// Wine's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/adapter_ids.h"
#include "wine/wine_rig.h"

namespace kovra::wine {
namespace {

using emulated::Bytes;
using emulated::NodeOptions;
using Words = std::vector<std::string>;

using test_support::kProduct;
using test_support::kVendor;

// Wine's HID stack reads an emulated node as fast as the node gives
// reports, and queues them on each handle opened on the device, as Windows
// does. A node that gives one each millisecond, like a full-speed device
// polled at its fastest, keeps that queue full between the DLL's calls.
constexpr std::chrono::milliseconds kReportInterval{1};

NodeOptions Adapter(std::uint8_t state) {
    NodeOptions options;
    options.state = state;
    options.report_interval = kReportInterval;
    return options;
}

NodeOptions Device(std::uint16_t vendor, std::uint16_t product) {
    NodeOptions options = Adapter(0x00);
    options.vendor = vendor;
    options.product = product;
    return options;
}

struct Arch {
    const char* name;
    const char* build;
};

void PrintTo(const Arch& arch, std::ostream* out) {
    *out << arch.name << " (" << arch.build << ")";
}

class WineDll : public ::testing::TestWithParam<Arch> {
protected:
    void SetUp() override {
        const WindowsBuild build{GetParam().build};
        if (const char* why = SkipReason(build)) GTEST_SKIP() << why;
        rig_ = std::make_unique<WineRig>(build);
    }

    void TearDown() override {
        if (rig_ && HasFailure()) std::cerr << "host log:\n" << rig_->HostLog() << '\n';
    }

    WineRig& rig() { return *rig_; }

    // Starts the host program, loads the DLL, and notes SetupAPI's order.
    void StartAndLoad() {
        rig().Start();
        listed_ = rig().List();
        ASSERT_EQ(rig().OrderWords("load").at(0), "1") << rig().HostLog();
    }

    // The answer to a call of an exported function, as words: the result,
    // then the values that came back through its pointers.
    Words Call(const std::string& call) { return rig().OrderWords("call " + call); }

    // The DLL's calls into the system since the last look, each device path
    // given as "node<N>" for an emulated node, "wine:VID:PID" for Wine's own.
    Words Trace() {
        std::string text = rig().Order("trace");
        for (const ListedInterface& interface : listed_) {
            const int node = rig().NodeOf(interface);
            char wine_name[24];
            std::snprintf(wine_name, sizeof wine_name, "wine:%04x:%04x", interface.vendor,
                          interface.product);
            const std::string name = node >= 0 ? "node" + std::to_string(node) : wine_name;
            for (std::size_t at; (at = text.find(interface.path)) != std::string::npos;) {
                text.replace(at, interface.path.size(), name);
            }
        }
        Words events;
        std::istringstream in(text);
        for (std::string event; std::getline(in, event, ';');) events.push_back(event);
        return events;
    }

    // SetupAPI's index of a node's interface; -1 when it is not listed.
    int IndexOf(int node) const {
        for (std::size_t i = 0; i < listed_.size(); ++i) {
            if (rig_->NodeOf(listed_[i]) == node) return static_cast<int>(i);
        }
        return -1;
    }

    // The trace's name for the handle that the DLL's scan number scan (0 the
    // first KOVRA_Open) got for a node: each scan opens every interface.
    std::string Handle(int node, int scan = 0) const {
        return "h" + std::to_string(IndexOf(node) + 1 + scan * static_cast<int>(listed_.size()));
    }

    std::vector<Bytes> Writes(int node) { return rig().nodes().Activity(node).writes; }

    std::vector<ListedInterface> listed_;

private:
    std::unique_ptr<WineRig> rig_;
};

std::string Join(const Words& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// What the scan of KOVRA_Open does with one interface, by what it is.
Words ScanOf(const std::string& name, const std::string& handle, const std::string& ids,
             bool adapter) {
    Words events = {"open " + name + " " + handle, "attributes " + handle + " " + ids};
    if (adapter) return events;  // fetched, and kept or closed later
    events.push_back("close " + handle);
    return events;
}

// The two reads of one fetch and the 300 ms wait between them, each read as
// Delivered folds it: "read HANDLE ok 00 xx".
Words FetchOf(const std::string& handle, const std::string& first, const std::string& second) {
    return {"read " + handle + " " + first, "sleep 300", "read " + handle + " " + second};
}

// Each of the DLL's reads of one report, however many system reads it took
// (every report queued, taken at once, then a read that waits for the next
// one or is cancelled), folded into one event: "read HANDLE ok 00 xx" with
// the report it delivered, or "read HANDLE fail ERROR".
Words Delivered(const Words& events) {
    Words folded;
    for (std::size_t i = 0; i < events.size();) {
        std::istringstream first(events[i]);
        std::string verb, handle;
        first >> verb >> handle;
        if (verb != "read") {
            folded.push_back(events[i++]);
            continue;
        }
        std::string report, failure;
        for (; i < events.size(); ++i) {
            std::istringstream event(events[i]);
            std::string word, on, outcome;
            event >> word >> on >> outcome;
            if (on != handle || (word != "read" && word != "cancel" && word != "result")) break;
            std::string rest;
            std::getline(event, rest);
            if (outcome == "done" || outcome == "ok") report = rest.empty() ? "" : rest.substr(1);
            // A cancelled wait after a report was taken is no failure.
            if (outcome == "fail" && !(rest == " 995" && !report.empty())) failure = rest.substr(1);
        }
        folded.push_back("read " + handle +
                         (failure.empty() ? " ok " + report : " fail " + failure));
    }
    return folded;
}

// -- one adapter among other HID devices --------------------------------------

TEST_P(WineDll, TheScanOpensAndAsksEveryInterfaceBindsTheAdapterAndFetchesItOnce) {
    const int other = rig().AddDevice(Device(0x046D, 0xC52B));
    const int same_vendor = rig().AddDevice(Device(kVendor, 0x9021));
    const int adapter = rig().AddDevice(Adapter(0xD6));
    StartAndLoad();
    ASSERT_EQ(listed_.size(), 5u);  // and Wine's own mouse and keyboard

    EXPECT_EQ(Call("KOVRA_Open"), Words{"1"});
    // Every listed interface in SetupAPI's order: opened and asked for its
    // IDs; the adapter fetched once (two reads 300 ms apart) and kept open;
    // every other one closed again at once, the same-vendor device included,
    // with nothing read from it or sent to it.
    Words expected = {"set"};
    for (std::size_t i = 0; i < listed_.size(); ++i) {
        const int node = rig().NodeOf(listed_[i]);
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04x:%04x", listed_[i].vendor, listed_[i].product);
        char wine_name[24];
        std::snprintf(wine_name, sizeof wine_name, "wine:%s", ids);
        const std::string name = node >= 0 ? "node" + std::to_string(node) : wine_name;
        const std::string handle = "h" + std::to_string(i + 1);
        const Words scanned = ScanOf(name, handle, ids, node == adapter);
        expected.insert(expected.end(), scanned.begin(), scanned.end());
        if (node == adapter) {
            const Words fetch = FetchOf(handle, "ok 00 d6", "ok 00 d6");
            expected.insert(expected.end(), fetch.begin(), fetch.end());
        }
    }
    EXPECT_EQ(Delivered(Trace()), expected);
    ASSERT_GE(IndexOf(same_vendor), 0);
    ASSERT_GE(IndexOf(other), 0);
    for (const int node : {other, same_vendor, adapter}) {
        EXPECT_TRUE(Writes(node).empty()) << "node" << node;
        // Wine took the report lengths from the node's own descriptor.
        EXPECT_GE(rig().nodes().Activity(node).descriptor_queries, 1) << "node" << node;
    }
    // The fetched byte is the shadow, bits 6 and 7 included: the next
    // command sends them back.
    EXPECT_EQ(Call("KOVRA_RAMAssert"), Words{"1"});
    EXPECT_EQ(Writes(adapter), (std::vector<Bytes>{{0x00, 0xD7}}));
    EXPECT_TRUE(Writes(same_vendor).empty());
}

// Each command sends exactly report number 0 and the new state byte, one
// report per call, from the shadow that the status calls load from the node.
TEST_P(WineDll, CommandsDeliverExactlyTheirReportAndStatusCallsReturnWhatTheNodeReports) {
    rig().AddDevice(Device(0x046D, 0xC52B));
    const int adapter = rig().AddDevice(Adapter(0xC0));  // bits 6 and 7, lines deasserted
    StartAndLoad();
    ASSERT_EQ(Call("KOVRA_Open"), Words{"1"});
    Trace();
    const std::string handle = Handle(adapter);

    struct Command {
        const char* call;
        std::uint8_t sent;
    };
    const Command commands[] = {
        {"KOVRA_RAMAssert", 0xC1},
        {"KOVRA_RAPAssert", 0xC3},
        {"KOVRA_DecMAssert", 0xC7},
        {"KOVRA_DecPAssert", 0xCF},
        {"KOVRA_RAMDeassert", 0xCE},
        {"KOVRA_RAPDeassert", 0xCC},
        {"KOVRA_DecMDeassert", 0xC8},
        {"KOVRA_DecPDeassert", 0xC0},
        {"KOVRA_LEDOn", 0xE0},
        {"KOVRA_LEDRed", 0xF0},
        {"KOVRA_LEDGreen", 0xE0},
        {"KOVRA_LEDOff", 0xC0},
        {"KOVRA_SetAll 2 1 2 1 4", 0xF5},
        {"KOVRA_SetAll 0 2 9 0 0", 0xF7},
        {"KOVRA_AllDirDeassert", 0xF0},
        {"KOVRA_Reset", 0x30},
    };
    std::vector<Bytes> sent;
    for (const Command& command : commands) {
        EXPECT_EQ(Call(command.call), Words{"1"}) << command.call;
        sent.push_back({0x00, command.sent});
        char bytes[8];
        std::snprintf(bytes, sizeof bytes, "00 %02x", command.sent);
        EXPECT_EQ(Trace(), (Words{"write " + handle + " " + bytes, "result " + handle + " ok"}))
            << command.call;
    }
    EXPECT_EQ(Writes(adapter), sent);

    // The node's own byte, set behind the library's back, comes back from
    // each status call and becomes the shadow: bits 6 and 7 go out with the
    // next command.
    struct Status {
        const char* call;
        std::uint8_t node_state;
        std::string answer;
    };
    const Status statuses[] = {
        {"KOVRA_Status", 0x96, "1 1 2 2 1 2"}, {"KOVRA_RAMStatus", 0x41, "1 2"},
        {"KOVRA_RAPStatus", 0x42, "1 2"},      {"KOVRA_DecMStatus", 0x8B, "1 1"},
        {"KOVRA_DecPStatus", 0x48, "1 2"},     {"KOVRA_LEDStatus", 0xE0, "1 3"},
        {"KOVRA_LEDStatus", 0x10, "1 2"},      {"KOVRA_Status", 0xFF, "1 2 2 2 2 4"},
    };
    for (const Status& status : statuses) {
        rig().nodes().SetState(adapter, status.node_state);
        EXPECT_EQ(Join(Call(status.call)), status.answer) << status.call;
        const Words trace = Delivered(Trace());
        ASSERT_EQ(trace.size(), 3u) << status.call << ": " << Join(trace);
        char fresh[16];
        std::snprintf(fresh, sizeof fresh, "ok 00 %02x", status.node_state);
        EXPECT_EQ(trace[2], "read " + handle + " " + fresh) << status.call;
    }
    const std::size_t before = Writes(adapter).size();
    EXPECT_EQ(Call("KOVRA_DecMDeassert"), Words{"1"});
    const std::vector<Bytes> writes = Writes(adapter);
    ASSERT_EQ(writes.size(), before + 1);
    EXPECT_EQ(writes.back(), (Bytes{0x00, 0xFB}));
}

// -- two adapters -----------------------------------------------------------

// Wine lists HID interfaces in the order of their device paths, in which the
// serial number stands: node 0 gets the serial that sorts last, so that the
// adapter SetupAPI lists higher is the lower node.
TEST_P(WineDll, OfTwoAdaptersTheOneAtTheHigherScanIndexIsBoundTheOtherGetsNothing) {
    const int first = rig().AddDevice(Adapter(0x01), "kovra-z");
    rig().AddDevice(Device(0x046D, 0xC52B));
    const int second = rig().AddDevice(Adapter(0x02), "kovra-a");
    StartAndLoad();
    const int higher = IndexOf(first) > IndexOf(second) ? first : second;
    const int lower = higher == first ? second : first;
    ASSERT_GE(IndexOf(lower), 0);
    EXPECT_EQ(higher, first) << "Wine listed the interfaces by node, not by path";

    EXPECT_EQ(Call("KOVRA_Open"), Words{"1"});
    // Both fetched; the one scanned first closed, the later one kept.
    const Words trace = Delivered(Trace());
    const std::string lower_handle = Handle(lower);
    const std::string higher_handle = Handle(higher);
    const auto at = [&trace](const std::string& event) {
        return std::find(trace.begin(), trace.end(), event) - trace.begin();
    };
    EXPECT_LT(at("close " + lower_handle), static_cast<long>(trace.size())) << Join(trace);
    EXPECT_EQ(at("close " + higher_handle), static_cast<long>(trace.size())) << Join(trace);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "sleep 300"), 2) << Join(trace);

    EXPECT_EQ(Call("KOVRA_DecPAssert"), Words{"1"});
    EXPECT_EQ(Call("KOVRA_LEDOn"), Words{"1"});
    const std::uint8_t state = higher == first ? 0x01 : 0x02;
    EXPECT_EQ(Writes(higher),
              (std::vector<Bytes>{{0x00, static_cast<std::uint8_t>(state | 0x08)},
                                  {0x00, static_cast<std::uint8_t>(state | 0x28)}}));
    EXPECT_TRUE(Writes(lower).empty());
}

// -- an adapter that sends no input reports -----------------------------------

// The overlapped read, its cancellation and GetOverlappedResult on Wine's HID
// stack: the read bound ends the wait, the handle stays usable.
TEST_P(WineDll, AnAdapterThatSendsNothingFailsTheStatusCallAfterTheBoundAndStaysUsable) {
    NodeOptions silent = Adapter(0x05);
    silent.sending = false;
    const int adapter = rig().AddDevice(silent);
    StartAndLoad();

    // Bound all the same: the fetch's failure is not examined. Its first
    // read waits out the bound, is cancelled and fails; no wait, no second.
    EXPECT_EQ(Call("KOVRA_Open"), Words{"1"});
    const std::string handle = Handle(adapter);
    const Words cancelled = {"read " + handle + " pending", "cancel " + handle,
                             "result " + handle + " fail 995"};
    const Words open_trace = Trace();
    const auto read_at = std::find(open_trace.begin(), open_trace.end(), cancelled[0]);
    ASSERT_NE(read_at, open_trace.end()) << Join(open_trace);
    EXPECT_EQ(Words(read_at, std::min(read_at + 3, open_trace.end())), cancelled);
    EXPECT_EQ(std::count(open_trace.begin(), open_trace.end(), "sleep 300"), 0);

    EXPECT_EQ(Call("KOVRA_RAPStatus"), (Words{"0", "7"}));  // nothing written through
    EXPECT_EQ(Trace(), cancelled);

    EXPECT_EQ(Call("KOVRA_RAPAssert"), Words{"1"});
    EXPECT_EQ(Writes(adapter), (std::vector<Bytes>{{0x00, 0x02}}));
    // Once it sends again, the same handle reads it.
    rig().nodes().SetSending(adapter, true);
    EXPECT_EQ(Call("KOVRA_Status"), (Words{"1", "1", "2", "1", "1", "1"}));
    EXPECT_EQ(Call("KOVRA_DecMAssert"), Words{"1"});
    EXPECT_EQ(Writes(adapter), (std::vector<Bytes>{{0x00, 0x02}, {0x00, 0x06}}));
}

// -- what a status call answers ------------------------------------------------

// By how the adapter sends its input reports. Windows queues them per
// handle (32 by default, the oldest dropped when full), and so does Wine;
// the answer must be the adapter's state as of the call all the same, and
// it becomes the shadow that the next command sends back.
struct StatusRow {
    const char* name;
    NodeOptions adapter;
    // What the host does after KOVRA_Open and before KOVRA_Status.
    void (*before)(WineRig& rig, int node);
    const char* answer;
    const char* next_sent;  // what KOVRA_DecPAssert sends afterwards
    friend void PrintTo(const StatusRow& row, std::ostream* out) { *out << row.name; }
};

NodeOptions Streaming(int every_ms) {
    NodeOptions options = Adapter(0x00);
    options.report_interval = std::chrono::milliseconds(every_ms);
    return options;
}

NodeOptions Answering() {
    NodeOptions options = Adapter(0x00);
    options.report_interval = std::chrono::milliseconds(0);
    options.answers_writes = true;
    return options;
}

NodeOptions Silent() {
    NodeOptions options = Answering();
    options.sending = false;
    return options;
}

void Expect1(const std::string& call, WineRig& rig) {
    EXPECT_EQ(rig.Order("call " + call), "1") << call;
}

void IdleThenRAPAssert(WineRig& rig, int) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Expect1("KOVRA_RAPAssert", rig);
}

const StatusRow kStatusRows[] = {
    {"Streaming1ms", Streaming(1), IdleThenRAPAssert, "1 1 2 1 1 1", "00 0a"},
    {"Streaming10ms", Streaming(10), IdleThenRAPAssert, "1 1 2 1 1 1", "00 0a"},
    {"Streaming50ms", Streaming(50), IdleThenRAPAssert, "1 1 2 1 1 1", "00 0a"},
    {"Streaming10msSetAll", Streaming(10),
     [](WineRig& rig, int) {
         std::this_thread::sleep_for(std::chrono::seconds(2));
         Expect1("KOVRA_SetAll 2 1 2 1 3", rig);
     },
     "1 2 1 2 1 3", "00 2d"},
    {"AnsweringTenCommands", Answering(),
     [](WineRig& rig, int) {
         // 0x01 0x03 0x07 0x0F 0x2F 0x3F 0x3E 0x3A 0x2A 0x28
         for (const char* call :
              {"KOVRA_RAMAssert", "KOVRA_RAPAssert", "KOVRA_DecMAssert", "KOVRA_DecPAssert",
               "KOVRA_LEDOn", "KOVRA_LEDRed", "KOVRA_RAMDeassert", "KOVRA_DecMDeassert",
               "KOVRA_LEDGreen", "KOVRA_RAPDeassert"}) {
             Expect1(call, rig);
         }
     },
     "1 1 1 1 2 3", "00 28"},
    {"SilentAfterACommand", Silent(), [](WineRig& rig, int) { Expect1("KOVRA_LEDOn", rig); },
     "0 7 7 7 7 7", "00 28"},
    {"OneReportThenSilent", Silent(),
     [](WineRig& rig, int node) { rig.nodes().Script(node, {0x2B}); }, "1 2 2 1 2 3", "00 2b"},
};

class WineStatus : public ::testing::TestWithParam<std::tuple<Arch, StatusRow>> {};

TEST_P(WineStatus, IsTheAdaptersStateAsOfTheCall) {
    const auto& [arch, row] = GetParam();
    const WindowsBuild build{arch.build};
    if (const char* why = SkipReason(build)) GTEST_SKIP() << why;
    WineRig rig(build);
    const int adapter = rig.AddDevice(row.adapter);
    rig.Start();
    ASSERT_EQ(rig.OrderWords("load").at(0), "1") << rig.HostLog();
    ASSERT_EQ(rig.Order("call KOVRA_Open"), "1");
    row.before(rig, adapter);

    EXPECT_EQ(rig.Order("call KOVRA_Status"), row.answer);
    Expect1("KOVRA_DecPAssert", rig);
    const std::vector<Bytes> writes = rig.nodes().Activity(adapter).writes;
    ASSERT_FALSE(writes.empty());
    char sent[8];
    std::snprintf(sent, sizeof sent, "%02x %02x", writes.back().at(0), writes.back().at(1));
    EXPECT_EQ(std::string(sent), row.next_sent);
    if (HasFailure()) std::cerr << "host log:\n" << rig.HostLog() << '\n';
}

INSTANTIATE_TEST_SUITE_P(, WineStatus,
                         ::testing::Combine(::testing::Values(Arch{"x86", KOVRA_WINDOWS_X86_BUILD},
                                                              Arch{"x64", KOVRA_WINDOWS_X64_BUILD}),
                                            ::testing::ValuesIn(kStatusRows)),
                         [](const ::testing::TestParamInfo<std::tuple<Arch, StatusRow>>& param) {
                             return std::string(std::get<0>(param.param).name) + "_" +
                                    std::get<1>(param.param).name;
                         });

// -- releasing --------------------------------------------------------------

TEST_P(WineDll, CloseAndFreeLibraryReleaseTheAdapterAndSendItNothing) {
    const int adapter = rig().AddDevice(Adapter(0x00));
    StartAndLoad();
    const std::string handle = Handle(adapter);

    ASSERT_EQ(Call("KOVRA_Open"), Words{"1"});
    EXPECT_EQ(Call("KOVRA_RAMAssert"), Words{"1"});
    Trace();
    EXPECT_EQ(Call("KOVRA_Close"), Words{"done"});
    EXPECT_EQ(Trace(), (Words{"close " + handle, "release set"}));
    EXPECT_EQ(Call("KOVRA_LEDOn"), Words{"0"});
    EXPECT_EQ(Call("KOVRA_Status"), (Words{"0", "7", "7", "7", "7", "7"}));
    EXPECT_EQ(Trace(), Words{});
    // Only the one command reached the adapter: its RA minus line stays
    // asserted.
    EXPECT_EQ(Writes(adapter), (std::vector<Bytes>{{0x00, 0x01}}));

    ASSERT_EQ(Call("KOVRA_Open"), Words{"1"});
    Trace();
    EXPECT_EQ(rig().Order("free"), "1");
    EXPECT_EQ(Trace(), (Words{"close " + Handle(adapter, 1), "release set"}));
    EXPECT_EQ(Writes(adapter), (std::vector<Bytes>{{0x00, 0x01}}));
}

INSTANTIATE_TEST_SUITE_P(, WineDll,
                         ::testing::Values(Arch{"x86", KOVRA_WINDOWS_X86_BUILD},
                                           Arch{"x64", KOVRA_WINDOWS_X64_BUILD}),
                         [](const ::testing::TestParamInfo<Arch>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace kovra::wine

int main(int argc, char** argv) {
    // Before any thread starts: namespaces cannot be made once threads run.
    kovra::wine::PrepareRigProcess(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
