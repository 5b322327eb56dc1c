// SPDX-License-Identifier: MIT
// The adapter a command drives: the virtual one inside kovra (keeping its
// reports in $KOVRA_VIRTUAL_FILE when that is set), or the real one, claimed
// for this process from the moment the library opens it.
#ifndef KOVRA_TOOL_ADAPTER_CHOICE_H
#define KOVRA_TOOL_ADAPTER_CHOICE_H

#include <optional>
#include <string>

#include "kovra/os.h"
#include "link/hid_platform.h"
#include "link/virtual_adapter.h"

namespace kovra::tool {

// The real adapter's platform, with every adapter that the scan opens
// claimed before its state is fetched or anything is sent to it. An adapter
// that another process has is not one as far as the scan can see: its IDs
// cannot be read, so the library never binds it.
class ClaimingPlatform final : public HidPlatform {
public:
    explicit ClaimingPlatform(HidPlatform& real) noexcept : real_(real) {}

    // Why the last adapter that the latest scan met could not be claimed;
    // empty when it was claimed, or none was met.
    std::string Refusal() const { return refused_ ? claim_.Refusal() : std::string(); }

    // A new scan: what the last one met is forgotten.
    PlatformHandle CreateSet() noexcept override {
        refused_ = false;
        return real_.CreateSet();
    }
    void ReleaseSet(PlatformHandle set) noexcept override { real_.ReleaseSet(set); }
    bool InterfacePath(PlatformHandle set, int index, PathBuffer& path) noexcept override {
        return real_.InterfacePath(set, index, path);
    }
    PlatformHandle Open(const char* path) noexcept override { return real_.Open(path); }
    bool Attributes(PlatformHandle device, DeviceIds& ids) noexcept override;
    bool WriteReport(PlatformHandle device, const Report& report) noexcept override {
        return real_.WriteReport(device, report);
    }
    Take TakeReport(PlatformHandle device, Report& report, bool wait) noexcept override {
        return real_.TakeReport(device, report, wait);
    }
    int QueueDropsNewestAt() const noexcept override { return real_.QueueDropsNewestAt(); }
    // The claim already marks the device; the library's own, shared mark
    // would only weaken it.
    void MarkBound(PlatformHandle) noexcept override {}
    void Close(PlatformHandle device) noexcept override { real_.Close(device); }
    void Sleep(unsigned milliseconds) noexcept override { real_.Sleep(milliseconds); }
    int LastError() const noexcept override { return real_.LastError(); }

private:
    HidPlatform& real_;
    AdapterClaim claim_;
    bool refused_ = false;
};

class AdapterChoice {
public:
    // The platform to open, or null with error set to the one line to print
    // (the record file is bad). Called once. The real adapter is claimed
    // when claim is true; the list, which sends nothing and reads no report,
    // does without.
    HidPlatform* Choose(bool use_virtual, bool claim, std::string& error);

    // When the library found no adapter: why the one it met was refused, or
    // an empty string.
    std::string Refusal() const { return claiming_ ? claiming_->Refusal() : std::string(); }

private:
    std::optional<VirtualAdapter> virtual_;
    std::optional<ClaimingPlatform> claiming_;
};

}  // namespace kovra::tool

#endif
