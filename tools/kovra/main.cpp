// SPDX-License-Identifier: MIT
// kovra: try a guiding adapter from the command line, over the same control
// and link code as the library, on the real adapter or on a virtual one.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alpaca/serve.h"
#include "control/state_byte.h"
#include "kovra.h"
#include "kovra/adapter_choice.h"
#include "kovra/cli.h"
#include "kovra/list.h"
#include "kovra/os.h"
#include "library.h"
#include "link/virtual_adapter.h"

namespace kovra::tool {
namespace {

constexpr unsigned kDemoPulseMs = 500;

// GNU style: name and version, then the copyright and the licence.
constexpr char kVersionText[] =
    "kovra " KOVRA_VERSION_STRING
    "\n"
    "Copyright (c) 2026 the kovra authors\n"
    "License MIT <https://spdx.org/licenses/MIT.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

using common::Complain;

std::string Hex(std::uint8_t byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", byte);
    return text;
}

std::string Label(const GuideLine& d) { return std::string(d.name) + " (" + d.direction + ")"; }

// A state byte in words: "ra+ asserted, LED lit red".
std::string Describe(std::uint8_t state) {
    std::string lines;
    for (const GuideLine& d : kGuideLines) {
        if ((state & d.mask) == 0) continue;
        lines += lines.empty() ? "" : " and ";
        lines += d.name;
    }
    const std::string asserted = LineStateWord(true);
    std::string text = lines.empty() ? "no line " + asserted : lines + " " + asserted;
    text += std::string(", LED ") + LedStateWords(state);
    if ((state & kSpareBits) != 0) {
        text += ", bits 6 and 7 as 0x" + Hex(static_cast<std::uint8_t>(state & kSpareBits));
    }
    return text;
}

// The virtual adapter's record file, when a command runs on it: its
// failures are the file's.
std::string g_virtual_file;

// The library's kept cause of its last failure, in the table's terms.
common::FailureFacts FactsOf(const Library& library, common::Doing doing) {
    const Failure failure = library.LastFailure();
    common::FailureFacts facts;
    facts.doing = g_virtual_file.empty() ? doing : common::Doing::kVirtualFile;
    facts.path = g_virtual_file;
    facts.kind = KindOfError(failure.error);
    facts.error_text = TextOfError(failure.error);
    return facts;
}

// The claim's refusal ("the adapter is in use by ..."), through the table.
std::string InUse(const std::string& refusal) {
    common::FailureFacts facts;
    facts.in_use = refusal;
    return common::Explain(facts);
}

int SendFailed(const Library& library) {
    Complain(common::Explain(FactsOf(library, common::Doing::kWrite)));
    return kExitFailed;
}

int RunStatus(Library& library, bool json, std::ostream& out, const char* indent = "") {
    std::int32_t codes[5] = {0, 0, 0, 0, 0};
    if (!library.Status(&codes[0], &codes[1], &codes[2], &codes[3], &codes[4])) {
        Complain(common::Explain(FactsOf(library, common::Doing::kRead)));
        return kExitFailed;
    }
    const std::uint8_t state = library.record().shadow;
    auto words = [](std::int32_t code) { return LineStateWord(code == kAsserted); };
    if (json) {
        static const char* const kKeys[4] = {"ra_minus", "ra_plus", "dec_minus", "dec_plus"};
        out << "{";
        for (int i = 0; i < 4; ++i) out << '"' << kKeys[i] << "\": \"" << words(codes[i]) << "\", ";
        out << "\"led\": {\"lit\": " << ((state & kLedLit) != 0 ? "true" : "false")
            << ", \"colour\": \"" << ((state & kLedRed) != 0 ? "red" : "green") << "\"}, "
            << "\"state\": " << static_cast<unsigned>(state) << "}\n";
        return kExitOk;
    }
    for (int i = 0; i < 4; ++i) {
        std::string label = Label(kGuideLines[i]);
        label.resize(14, ' ');
        out << indent << label << words(codes[i]) << "\n";
    }
    out << indent << "led           " << LedStateWords(state) << "\n";
    out << indent << "state byte    0x" << Hex(state) << "\n";
    return kExitOk;
}

// Asserts, waits on the monotonic clock, deasserts. The catcher was made
// before the adapter was opened, so an interrupt at any point ends the wait
// early and the line is still deasserted.
int RunPulse(Library& library, const GuideLine& d, unsigned ms, const InterruptCatcher& catcher,
             const std::string& prefix, std::ostream& out, const char* indent = "") {
    using Clock = std::chrono::steady_clock;
    if (catcher.Caught()) {
        Complain("interrupted before the pulse; nothing was asserted");
        return kExitFailed;
    }
    if (!(library.*d.assert_line)()) {
        (void)(library.*d.deassert_line)();  // in case the line took it after all
        return SendFailed(library);
    }
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(ms);
    while (!catcher.Caught()) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) break;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(5)));
    }
    bool deasserted = (library.*d.deassert_line)();
    if (!deasserted) deasserted = (library.*d.deassert_line)();
    const Clock::time_point end = Clock::now();
    if (!deasserted) {
        Complain(Label(d) + " may still be asserted: " +
                 common::Explain(FactsOf(library, common::Doing::kWrite)) + "; then run '" +
                 prefix + " deassert all', or unplug the adapter");
        return kExitFailed;
    }
    char achieved[32];
    std::snprintf(achieved, sizeof achieved, "%.1f",
                  std::chrono::duration<double, std::milli>(end - start).count());
    if (catcher.CaughtStop()) {
        Complain("stopped: " + Label(d) + " deasserted after " + achieved + " ms of " +
                 std::to_string(ms) + " ms; the pulse does not resume");
        return kExitFailed;
    }
    if (catcher.Caught()) {
        Complain("interrupted: " + Label(d) + " deasserted after " + achieved + " ms of " +
                 std::to_string(ms) + " ms");
        return kExitFailed;
    }
    out << indent << Label(d) << " pulsed for " << achieved << " ms (asked for " << ms << " ms)\n";
    return kExitOk;
}

// Whether the command sends the shadow's bits beyond those it sets: every
// command but reset (all bits known) and deassert all (which the user runs to
// release the lines whatever they are), and status, which sends nothing.
bool SendsUnknownBits(const Invocation& inv) {
    switch (inv.command) {
    case Command::kStatus:
    case Command::kReset: return false;
    case Command::kDeassert: return inv.direction != nullptr;
    default: return true;
    }
}

int Dispatch(Library& library, const Invocation& inv, const std::string& prefix,
             std::ostream& out) {
    const GuideLine* d = inv.direction;
    switch (inv.command) {
    case Command::kStatus: return RunStatus(library, inv.json, out);
    case Command::kAssert:
        if (!(library.*d->assert_line)()) return SendFailed(library);
        out << Label(*d) << " asserted.\n"
            << "It STAYS ASSERTED after kovra exits, and the mount keeps moving, until you run\n"
            << "  " << prefix << " deassert " << d->direction << "    (or: " << prefix
            << " deassert all)\n";
        return kExitOk;
    case Command::kDeassert:
        if (d == nullptr) {
            if (!library.AllDirDeassert()) return SendFailed(library);
            out << "All four lines deasserted.\n";
        } else {
            if (!(library.*d->deassert_line)()) return SendFailed(library);
            out << Label(*d) << " deasserted.\n";
        }
        return kExitOk;
    case Command::kLed:
        if (!(library.*inv.led->call)()) return SendFailed(library);
        out << "LED now " << LedStateWords(library.record().shadow) << ".\n";
        return kExitOk;
    case Command::kReset:
        if (!library.Reset()) return SendFailed(library);
        out << "Reset: all four lines deasserted, LED lit red.\n";
        return kExitOk;
    default: return kExitUsage;
    }
}

int RunDemo(std::ostream& out) {
    InterruptCatcher catcher;
    VirtualAdapter adapter;
    adapter.SetObserver([&out](const VirtualEvent& e) {
        const std::string bytes = Hex(e.report[0]) + " " + Hex(e.report[1]);
        switch (e.kind) {
        case VirtualEvent::Kind::kWrite:
            out << "   -> " << bytes << "   sent: " << Describe(e.report[1]) << "\n";
            break;
        case VirtualEvent::Kind::kRead:
            out << "   <- " << bytes << "   received: " << Describe(e.report[1]) << "\n";
            break;
        case VirtualEvent::Kind::kSleep:
            out << "      (waits " << e.milliseconds << " ms)\n";
            break;
        }
        out.flush();
    });
    Library library(adapter);

    out << "kovra demo: a virtual adapter (USB 134a:9020) inside kovra; no hardware is touched.\n"
           "Every report is two bytes: the report number 00, then the state byte.\n"
           "'->' is a report sent to the adapter, '<-' one it sent back.\n\n";
    out << "1. Find the adapter and load its state: read a report, wait, read again.\n";
    out.flush();
    if (!library.Open()) {
        Complain("the virtual adapter was not found; this is a fault in kovra");
        return kExitFailed;
    }
    out << "   Bound; state 0x" << Hex(library.record().shadow) << ".\n\n";
    out << "2. Reset: all lines deasserted, LED lit red.\n";
    out.flush();
    if (!library.Reset()) return SendFailed(library);
    out << "\n3. A guide pulse: RA plus (east) for " << kDemoPulseMs
        << " ms. Assert, wait, deassert.\n";
    out.flush();
    const int pulse = RunPulse(library, *LineOfMask(kRaPlus), kDemoPulseMs, catcher,
                               "kovra --virtual", out, "   ");
    catcher.StopIfAsked();
    if (pulse != kExitOk) return pulse;
    out << "\n4. A status query: read a report, wait, read again; the second is the answer.\n";
    out.flush();
    const int status = RunStatus(library, false, out, "   ");
    if (status != kExitOk) return status;
    out << "\nOn a real adapter: 'kovra status', 'kovra pulse east 500'.\n";
    return kExitOk;
}

// kovra serve: its options checked, then the adapter chosen as for every
// command (the real adapter's lock held for the server's life) and handed
// to the server with the interrupt catcher.
int RunServeCommand(const std::vector<std::string>& args) {
    alpaca::ServeOptions options;
    std::string error;
    if (!alpaca::ParseServe(args, options, error)) {
        Complain(error);
        return kExitUsage;
    }
    if (options.help) {
        std::cout << alpaca::ServeHelp();
        return kExitOk;
    }
    options.config.version = KOVRA_VERSION_STRING;
    std::string warning;
    options.config.unique_id = alpaca::LoadUserUniqueId(warning);
    if (!warning.empty()) Complain("warning: " + warning);

    // Made before anything is bound, so that an interrupt at any point
    // still releases the lines.
    InterruptCatcher catcher;
    AdapterChoice choice;
    HidPlatform* platform = choice.Choose(options.config.use_virtual, true, error);
    if (platform == nullptr) {
        Complain(error);
        return kExitFailed;
    }
    std::function<std::string()> why_unbound;
    if (!options.config.use_virtual) {
        why_unbound = [&choice] {
            const std::string refusal = choice.Refusal();
            return refusal.empty() ? WhyNoAdapter() : InUse(refusal);
        };
    }
    const alpaca::Interrupt interrupt{[&catcher] { return catcher.Caught(); },
                                      catcher.WakeHandle()};
    const int status = alpaca::RunServe(options, *platform, interrupt, why_unbound);
    catcher.StopIfAsked();
    return status;
}

int Run(const std::vector<std::string>& args) {
    Invocation inv;
    std::string error;
    if (!Parse(args, inv, error)) {
        Complain(error);
        return kExitUsage;
    }
    switch (inv.command) {
    case Command::kHelp: std::cout << HelpText(inv.help_for); return kExitOk;
    case Command::kVersion: std::cout << kVersionText; return kExitOk;
    case Command::kDemo: return RunDemo(std::cout);
    case Command::kServe: return RunServeCommand(inv.serve_args);
    default: break;
    }

    std::optional<InterruptCatcher> catcher;
    if (inv.command == Command::kPulse) catcher.emplace();

    // The list sends nothing and reads no report, so it does not wait its turn.
    AdapterChoice choice;  // the real adapter's claim held until the command is done
    HidPlatform* platform = choice.Choose(inv.use_virtual, inv.command != Command::kList, error);
    if (platform == nullptr) {
        Complain(error);
        return kExitFailed;
    }
    const std::string prefix = inv.use_virtual ? "kovra --virtual" : "kovra";
    if (const char* file = std::getenv("KOVRA_VIRTUAL_FILE"); inv.use_virtual && file != nullptr) {
        g_virtual_file = file;
    }

    auto no_adapter = [&inv]() {
        const std::string why = inv.use_virtual ? "" : WhyNoAdapter();
        Complain(!why.empty() ? why : common::Explain({}));
        return kExitFailed;
    };
    if (inv.command == Command::kList) {
        return ListInterfaces(*platform, std::cout) > 0 ? kExitOk : no_adapter();
    }

    Library library(*platform);
    if (!library.Open()) {
        if (const std::string refusal = choice.Refusal(); !refusal.empty()) {
            Complain(InUse(refusal));
            return kExitFailed;
        }
        return no_adapter();
    }
    // When the state could not be read at open, the shadow is a guess: a
    // command that sends its other bits back would send bits nobody knows
    // (switch the LED off, assert a line). Only the commands that set every
    // line they send are let through.
    if (library.LastFailure().step == FailedStep::kRead && SendsUnknownBits(inv)) {
        Complain("the adapter's state could not be read when it was opened (" +
                 common::Explain(FactsOf(library, common::Doing::kRead)) +
                 "), so this command would send line and LED bits that kovra does not know; "
                 "nothing was sent. Try '" +
                 prefix +
                 " status' again, or send a known state "
                 "with '" +
                 prefix + " reset' or '" + prefix + " deassert all'");
        return kExitFailed;
    }
    if (inv.command == Command::kPulse) {
        const int status =
            RunPulse(library, *inv.direction, inv.milliseconds, *catcher, prefix, std::cout);
        catcher->StopIfAsked();
        return status;
    }
    return Dispatch(library, inv, prefix, std::cout);
}

// Standard output, buffered here and written to stdout at each flush, so
// that the error of the first write that fails is kept (stdio forgets it: a
// later flush that finds nothing left to write succeeds).
class CheckedOutput final : public std::streambuf {
public:
    CheckedOutput() { setp(buffer_, buffer_ + sizeof buffer_); }
    // 0, or the errno of the first write that failed.
    int error() const noexcept { return error_; }

protected:
    int_type overflow(int_type c) override {
        Drain();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }
    int sync() override { return Drain() ? 0 : -1; }

private:
    bool Drain() {
        const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
        setp(buffer_, buffer_ + sizeof buffer_);
        if (error_ != 0) return false;
        errno = 0;
        if (std::fwrite(buffer_, 1, size, stdout) != size || std::fflush(stdout) != 0) {
            error_ = errno != 0 ? errno : EIO;
            return false;
        }
        return true;
    }

    char buffer_[4096];
    int error_ = 0;
};

}  // namespace

// Output that did not reach its file (a full disk, say) fails the run, as it
// does for other command-line tools: nothing the user asked to see is lost
// without a word. The command's own failure, if any, keeps its status.
int RunWithCheckedOutput(const std::vector<std::string>& args) {
    CheckedOutput output;
    std::streambuf* const standard = std::cout.rdbuf(&output);
    int status = kExitFailed;
    try {
        status = Run(args);
    } catch (const std::exception& e) {
        Complain(std::string("unexpected failure (") + e.what() + "); please report it");
    }
    std::cout.flush();
    std::cout.rdbuf(standard);
    if (output.error() == 0) return status;
    Complain(std::string("write error: ") + std::strerror(output.error()));
    return status == kExitOk ? kExitFailed : status;
}

}  // namespace kovra::tool

int main(int argc, char** argv) {
    kovra::tool::IgnoreBrokenPipes();
    return kovra::tool::RunWithCheckedOutput(std::vector<std::string>(argv + 1, argv + argc));
}
