// SPDX-License-Identifier: MIT
#include "alpaca/telescope_members.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "alpaca/sky_time.h"
#include "common/helpers.h"

namespace kovra::alpaca {
namespace {

// Answers the Telescope's members over Alpaca. FindTelescopeMember looks a name up in kMembers,
// which gives the handler for its GET and for its PUT, null where the member has none. A handler
// reads its parameters with the Call's Need methods and returns without an answer of its own when
// one yields nothing. It then answers at once from a constant, the configuration or the clock, or
// hands the mount thread a job that calls the Telescope and finishes the call from its outcome.
// Handlers therefore do not touch the Telescope outside such a job; what they read of its state
// comes through mount_thread.
constexpr int kInterfaceVersion = 4;

// ---- What many members share.

// A job for the mount thread, for a PUT answered when it is done.
void Submit(const MemberContext& self, const CallPtr& call, MountThread::Job job) {
    // The completion holds its own copy of the CallPtr, because the handler may have returned by
    // the time the job is done.
    self.mount_thread.Submit(std::move(job),
                             [call](const Outcome& o) { call->Finish(o, nullptr, false); });
}

// A value that a guide port cannot know: refused, with the member's default.
void NotAvailable(const CallPtr& call, const Json& fallback) {
    call->Error(kNotImplemented, "Not available from a guide port", fallback);
}

// A site value given on the command line, or refused.
void Configured(const CallPtr& call, const std::optional<double>& value, const char* what) {
    // Tests whether a value was given, not whether it is zero: a longitude of 0.0 is answered as a
    // value. The word in what serves both as the description and as the option's name, so it must
    // match the option's spelling.
    if (value) {
        call->Value(*value);
    } else {
        call->Error(kNotImplemented,
                    std::string("No ") + what + " was configured (kovra serve --" + what + ")",
                    0.0);
    }
}

// A setter this device cannot do: its value is checked (need is the Call's
// check of its type), then refused.
template <typename T>
void RefusedSet(const CallPtr& call, const char* name,
                std::optional<T> (Call::*need)(const std::string&)) {
    // The value itself is dropped, and what counts is that it could be read. Tracking=false holds
    // a value, so it reaches the refusal; text that is no boolean does not get that far.
    if (((*call).*need)(name))
        call->Error(kNotImplemented, std::string(name) + " cannot be set through a guide port");
}

// A method this device cannot do, after its parameters are checked.
void RefusedMethod(const CallPtr& call, std::initializer_list<const char*> numbers) {
    // Stops at the first parameter that cannot be read, so a call gets one answer. With an empty
    // list the refusal follows directly.
    for (const char* name : numbers) {
        if (!call->NeedDouble(name)) return;
    }
    call->Error(kNotImplemented, "A guide port can only pulse-guide");
}

// A member that takes an Axis of 0, 1 or 2 and answers value for each.
void AxisChecked(const CallPtr& call, const Json& value) {
    const auto axis = call->NeedInt("Axis");
    if (!axis) return;
    // The error carries value too, so that the reply has the type the member promises. Axis=3 on
    // canmoveaxis gives kInvalidValue along with false, and Axis=1 gives a plain false.
    if (*axis < 0 || *axis > 2) {
        call->Error(kInvalidValue, "Axis must be 0, 1 or 2, not " + std::to_string(*axis), value);
    } else {
        call->Value(value);
    }
}

void GetTrue(const MemberContext&, const CallPtr& call) { call->Value(true); }
void GetFalse(const MemberContext&, const CallPtr& call) { call->Value(false); }
void GetZero(const MemberContext&, const CallPtr& call) { call->Value(0); }
// Apart from GetZero because the type matters: this passes a real for the rates, GetZero a whole
// number for members that answer with one.
void GetZeroRate(const MemberContext&, const CallPtr& call) { call->Value(0.0); }
// The fallback is a real here and a whole number in GetUnknownWhole. An entry in the table must
// use the one that fits its member's type, even though both are refusals.
void GetUnknownReal(const MemberContext&, const CallPtr& call) { NotAvailable(call, 0.0); }
void GetUnknownWhole(const MemberContext&, const CallPtr& call) { NotAvailable(call, 0); }
void PutRefusedMethod(const MemberContext&, const CallPtr& call) { RefusedMethod(call, {}); }
// The names are checked in this order, so when both are missing the reply is about RightAscension.
void PutRefusedEquatorial(const MemberContext&, const CallPtr& call) {
    RefusedMethod(call, {"RightAscension", "Declination"});
}
void PutRefusedAltAz(const MemberContext&, const CallPtr& call) {
    RefusedMethod(call, {"Azimuth", "Altitude"});
}

// ---- Common members.

// Connected reads true for a client that has connected, while the adapter is bound.
void GetConnected(const MemberContext& self, const CallPtr& call) {
    // Asks about the calling client, unlike GetDeviceState, which goes by whether the device is
    // connected for anyone.
    call->Value(self.mount_thread.IsConnected(call->client));
}

void PutConnected(const MemberContext& self, const CallPtr& call) {
    const auto value = call->NeedBool("Connected");
    if (!value) return;
    const bool connect = *value;
    // The job captures copies of the flag and the client, since it may run after this handler's
    // locals are gone. Connect takes no time because it ends no pulse; Disconnect needs one to
    // close the records of those it ends.
    Submit(self, call, [connect, client = call->client](Telescope& t, Clock::time_point now) {
        return connect ? t.Connect(client) : t.Disconnect(client, now);
    });
}

void PutConnect(const MemberContext& self, const CallPtr& call) {
    // Answered once the client is marked as connecting, so success does not mean that the adapter
    // is bound. The client learns how the bind went by reading connecting. PutConnected differs in
    // that its job binds before the answer is given.
    Submit(self, call, [client = call->client](Telescope& t, Clock::time_point) {
        return t.BeginConnect(client);
    });
}

void PutDisconnect(const MemberContext& self, const CallPtr& call) {
    // The same job as Connected=false, so the two ways of disconnecting behave alike.
    Submit(self, call, [client = call->client](Telescope& t, Clock::time_point now) {
        return t.Disconnect(client, now);
    });
}

void GetConnecting(const MemberContext& self, const CallPtr& call) {
    bool connecting = false;
    // Fills in the flag and returns an outcome, which is how a failed bind from RunPendingConnect
    // reaches a client: its PUT was answered before the bind was tried.
    const Outcome outcome = self.mount_thread.TakeConnecting(connecting);
    call->Finish(outcome, connecting, false);
}

void GetDescription(const MemberContext&, const CallPtr& call) {
    call->Value(
        "KOVRA USB guiding adapter: a guide port that can only pulse-guide; it does not know "
        "where the mount points");
}

void GetDriverInfo(const MemberContext& self, const CallPtr& call) {
    call->Value("kovra serve " + self.config.version +
                ": an ASCOM Alpaca Telescope for the KOVRA USB guiding adapter (USB 134a:9020)");
}

void GetDriverVersion(const MemberContext& self, const CallPtr& call) {
    call->Value(self.config.version);
}

void GetInterfaceVersion(const MemberContext&, const CallPtr& call) {
    call->Value(kInterfaceVersion);
}

void GetName(const MemberContext& self, const CallPtr& call) { call->Value(self.config.name); }

void GetSupportedActions(const MemberContext&, const CallPtr& call) {
    call->Value(Json::array({"LED"}));
}

void PutAction(const MemberContext& self, const CallPtr& call) {
    const auto action = call->NeedText("Action");
    if (!action) return;
    // Parameters is asked for before the action's name is looked at, so an unknown action without
    // Parameters is refused for the missing parameter and not for its name.
    const auto parameters = call->NeedText("Parameters");
    if (!parameters) return;
    if (common::Lower(*action) != "led") {
        call->Error(kActionNotImplemented, "No action '" + *action + "': the one action is LED");
        return;
    }
    // Does not go through Submit, because this reply carries text where Submit passes null and
    // false. The word is copied into the job, and Telescope::Led checks it there, so a wrong
    // colour is refused by the mount thread.
    self.mount_thread.Submit(
        [word = *parameters](Telescope& t, Clock::time_point now) { return t.Led(word, now); },
        [call](const Outcome& o) { call->Finish(o, "", ""); });
}

void PutCommand(const MemberContext&, const CallPtr& call) {
    // Shared by the three command members. Raw=false passes, since the check is that a boolean was
    // given; the refusal follows whichever it is.
    if (!call->NeedText("Command") || !call->NeedBool("Raw")) return;
    call->Error(kNotImplemented, "No commands: use Action");
}

void GetDeviceState(const MemberContext& self, const CallPtr& call) {
    // One copy of the state is used for the whole reply, so that connected and guiding belong to
    // the same moment.
    const DeviceSnapshot s = self.mount_thread.Published();
    if (!s.connected) {
        call->Error(kNotConnected, "not connected", Json::array());
        return;
    }
    // Read once, so that SiderealTime, UTCDate and TimeStamp in one reply describe the same
    // instant.
    const auto now = std::chrono::system_clock::now();
    Json items = Json::array();
    auto add = [&items](const char* name, Json value) {
        items.push_back(Json{{"Name", name}, {"Value", value}});
    };
    // The constants in this list repeat what athome, atpark, slewing and tracking answer through
    // GetFalse and GetTrue. A change to one of those entries in the table has to be made here as
    // well.
    add("AtHome", false);
    add("AtPark", false);
    add("IsPulseGuiding", s.guiding);
    // Left out of the list when no longitude is configured, where GetSiderealTime answers with an
    // error. One missing setting thus does not spoil the other items.
    if (self.config.longitude) add("SiderealTime", LocalSiderealHours(now, *self.config.longitude));
    add("Slewing", false);
    add("Tracking", true);
    add("UTCDate", UtcText(now));
    add("TimeStamp", UtcText(now));
    call->Value(items);
}

// ---- Telescope properties.

void GetIsPulseGuiding(const MemberContext& self, const CallPtr& call) {
    bool guiding = false;
    // Also the place where a client hears of a pulse that failed after its PUT was answered:
    // Expire and Watch have no caller to tell, so they keep the failure for this read.
    const Outcome outcome = self.mount_thread.TakePulseGuiding(guiding);
    call->Finish(outcome, guiding, false);
}

void GetDoesRefraction(const MemberContext&, const CallPtr& call) { NotAvailable(call, false); }
void PutDoesRefraction(const MemberContext&, const CallPtr& call) {
    RefusedSet(call, "DoesRefraction", &Call::NeedBool);
}
void PutDeclinationRate(const MemberContext&, const CallPtr& call) {
    RefusedSet(call, "DeclinationRate", &Call::NeedDouble);
}
void PutRightAscensionRate(const MemberContext&, const CallPtr& call) {
    RefusedSet(call, "RightAscensionRate", &Call::NeedDouble);
}

void GetGuideRate(const MemberContext& self, const CallPtr& call) {
    // One configured rate answers for both axes, as guideratedeclination and
    // guideraterightascension share this handler. Their setters are refused, in line with
    // cansetguiderates.
    if (self.config.guide_rate) {
        call->Value(*self.config.guide_rate);
    } else {
        call->Error(kNotImplemented, "No guide rate was configured (kovra serve --guide-rate)",
                    0.0);
    }
}
void PutGuideRateDeclination(const MemberContext&, const CallPtr& call) {
    RefusedSet(call, "GuideRateDeclination", &Call::NeedDouble);
}
void PutGuideRateRightAscension(const MemberContext&, const CallPtr& call) {
    RefusedSet(call, "GuideRateRightAscension", &Call::NeedDouble);
}

// GetDestinationSideOfPier sends the same -1 with its error; keep the two alike.
void GetSideOfPier(const MemberContext&, const CallPtr& call) { NotAvailable(call, -1); }
void PutSideOfPier(const MemberContext&, const CallPtr& call) {
    RefusedSet(call, "SideOfPier", &Call::NeedInt);
}

void GetSiderealTime(const MemberContext& self, const CallPtr& call) {
    if (!self.config.longitude) {
        call->Error(kNotImplemented, "No longitude was configured (kovra serve --longitude)", 0.0);
        return;
    }
    // Worked out afresh from the host's clock for each read, with no job for the mount thread, so
    // it answers whether or not a client is connected.
    call->Value(LocalSiderealHours(std::chrono::system_clock::now(), *self.config.longitude));
}

void GetSiteElevation(const MemberContext& self, const CallPtr& call) {
    Configured(call, self.config.elevation, "elevation");
}
void PutSiteElevation(const MemberContext&, const CallPtr& call) {
    RefusedSet(call, "SiteElevation", &Call::NeedDouble);
}
void GetSiteLatitude(const MemberContext& self, const CallPtr& call) {
    Configured(call, self.config.latitude, "latitude");
}
void PutSiteLatitude(const MemberContext&, const CallPtr& call) {
    RefusedSet(call, "SiteLatitude", &Call::NeedDouble);
}
void GetSiteLongitude(const MemberContext& self, const CallPtr& call) {
    Configured(call, self.config.longitude, "longitude");
}
void PutSiteLongitude(const MemberContext&, const CallPtr& call) {
    RefusedSet(call, "SiteLongitude", &Call::NeedDouble);
}

void PutSlewSettleTime(const MemberContext&, const CallPtr& call) {
    RefusedSet(call, "SlewSettleTime", &Call::NeedInt);
}
void PutTargetDeclination(const MemberContext&, const CallPtr& call) {
    RefusedSet(call, "TargetDeclination", &Call::NeedDouble);
}
void PutTargetRightAscension(const MemberContext&, const CallPtr& call) {
    RefusedSet(call, "TargetRightAscension", &Call::NeedDouble);
}

// An assumption, said in the README: a mount that is guided tracks.
void PutTracking(const MemberContext&, const CallPtr& call) {
    // Refused even for Tracking=true, the value that the GET already reads.
    RefusedSet(call, "Tracking", &Call::NeedBool);
}
void PutTrackingRate(const MemberContext&, const CallPtr& call) {
    RefusedSet(call, "TrackingRate", &Call::NeedInt);
}
// A list of one rate, 0, the same that trackingrate reads through GetZero. The two must agree, or
// a client would see a current rate that is not on offer.
void GetTrackingRates(const MemberContext&, const CallPtr& call) { call->Value(Json::array({0})); }

void GetUtcDate(const MemberContext&, const CallPtr& call) {
    call->Value(UtcText(std::chrono::system_clock::now()));
}
void PutUtcDate(const MemberContext&, const CallPtr& call) {
    // Checked as text and no further: a string that is no date gets the same refusal as a proper
    // one.
    RefusedSet(call, "UTCDate", &Call::NeedText);
}

// ---- Telescope methods.

void GetAxisRates(const MemberContext&, const CallPtr& call) { AxisChecked(call, Json::array()); }
// Answers false for all three axes, which is consistent with the empty list of rates from
// GetAxisRates and with PutMoveAxis refusing to move.
void GetCanMoveAxis(const MemberContext&, const CallPtr& call) { AxisChecked(call, false); }

void GetDestinationSideOfPier(const MemberContext&, const CallPtr& call) {
    // The || stops at the first parameter that cannot be read, so Declination is not looked at
    // when RightAscension is wrong.
    if (!call->NeedDouble("RightAscension") || !call->NeedDouble("Declination")) return;
    call->Error(kNotImplemented, "A guide port does not know the side of pier", -1);
}

void PutMoveAxis(const MemberContext&, const CallPtr& call) {
    const auto axis = call->NeedInt("Axis");
    // Both parameters are read before the range of Axis is checked: Axis=5 without a Rate is
    // refused for the Rate. AxisChecked does not serve here, as it knows nothing of Rate and
    // answers a valid axis with a value.
    if (!axis || !call->NeedDouble("Rate")) return;
    if (*axis < 0 || *axis > 2) {
        call->Error(kInvalidValue, "Axis must be 0, 1 or 2, not " + std::to_string(*axis));
    } else {
        call->Error(kNotImplemented, "A guide port cannot move an axis");
    }
}

void PutPulseGuide(const MemberContext& self, const CallPtr& call) {
    const auto direction = call->NeedInt("Direction");
    if (!direction) return;
    const auto duration = call->NeedInt("Duration");
    if (!duration) return;
    // Only the types are checked in this handler. The ranges are left to Telescope::PulseGuide,
    // which tests the connection first: Direction=7 gets kNotConnected while no adapter is bound
    // and kInvalidValue once one is. The client goes along so that the pulse has an owner, whose
    // disconnect ends it.
    Submit(self, call,
           [d = *direction, ms = *duration, client = call->client](
               Telescope& t, Clock::time_point now) { return t.PulseGuide(d, ms, now, client); });
}

void PutAbortSlew(const MemberContext& self, const CallPtr& call) {
    // Takes no client, since it stops the pulses of all of them. It needs the adapter bound, or
    // the outcome is kNotConnected.
    Submit(self, call, [](Telescope& t, Clock::time_point now) { return t.StopPulses(now); });
}

// Every member, by name in alphabetical order: its GET and its PUT.
// clang-format off
constexpr Member kMembers[] = {
    {"abortslew",                nullptr,                  PutAbortSlew},
    {"action",                   nullptr,                  PutAction},
    {"alignmentmode",            GetUnknownWhole,         nullptr},
    {"altitude",                 GetUnknownReal,          nullptr},
    {"aperturearea",             GetUnknownReal,          nullptr},
    {"aperturediameter",         GetUnknownReal,          nullptr},
    {"athome",                   GetFalse,                 nullptr},
    {"atpark",                   GetFalse,                 nullptr},
    {"axisrates",                GetAxisRates,             nullptr},
    {"azimuth",                  GetUnknownReal,          nullptr},
    {"canfindhome",              GetFalse,                 nullptr},
    {"canmoveaxis",              GetCanMoveAxis,           nullptr},
    {"canpark",                  GetFalse,                 nullptr},
    {"canpulseguide",            GetTrue,                  nullptr},
    {"cansetdeclinationrate",    GetFalse,                 nullptr},
    {"cansetguiderates",         GetFalse,                 nullptr},
    {"cansetpark",               GetFalse,                 nullptr},
    {"cansetpierside",           GetFalse,                 nullptr},
    {"cansetrightascensionrate", GetFalse,                 nullptr},
    {"cansettracking",           GetFalse,                 nullptr},
    {"canslew",                  GetFalse,                 nullptr},
    {"canslewaltaz",             GetFalse,                 nullptr},
    {"canslewaltazasync",        GetFalse,                 nullptr},
    {"canslewasync",             GetFalse,                 nullptr},
    {"cansync",                  GetFalse,                 nullptr},
    {"cansyncaltaz",             GetFalse,                 nullptr},
    {"canunpark",                GetFalse,                 nullptr},
    {"commandblind",             nullptr,                  PutCommand},
    {"commandbool",              nullptr,                  PutCommand},
    {"commandstring",            nullptr,                  PutCommand},
    {"connect",                  nullptr,                  PutConnect},
    {"connected",                GetConnected,             PutConnected},
    {"connecting",               GetConnecting,            nullptr},
    {"declination",              GetUnknownReal,          nullptr},
    {"declinationrate",          GetZeroRate,              PutDeclinationRate},
    {"description",              GetDescription,           nullptr},
    {"destinationsideofpier",    GetDestinationSideOfPier, nullptr},
    {"devicestate",              GetDeviceState,           nullptr},
    {"disconnect",               nullptr,                  PutDisconnect},
    {"doesrefraction",           GetDoesRefraction,        PutDoesRefraction},
    {"driverinfo",               GetDriverInfo,            nullptr},
    {"driverversion",            GetDriverVersion,         nullptr},
    {"equatorialsystem",         GetZero,                  nullptr},
    {"findhome",                 nullptr,                  PutRefusedMethod},
    {"focallength",              GetUnknownReal,          nullptr},
    {"guideratedeclination",     GetGuideRate,             PutGuideRateDeclination},
    {"guideraterightascension",  GetGuideRate,             PutGuideRateRightAscension},
    {"interfaceversion",         GetInterfaceVersion,      nullptr},
    {"ispulseguiding",           GetIsPulseGuiding,        nullptr},
    {"moveaxis",                 nullptr,                  PutMoveAxis},
    {"name",                     GetName,                  nullptr},
    {"park",                     nullptr,                  PutRefusedMethod},
    {"pulseguide",               nullptr,                  PutPulseGuide},
    {"rightascension",           GetUnknownReal,          nullptr},
    {"rightascensionrate",       GetZeroRate,              PutRightAscensionRate},
    {"setpark",                  nullptr,                  PutRefusedMethod},
    {"sideofpier",               GetSideOfPier,            PutSideOfPier},
    {"siderealtime",             GetSiderealTime,          nullptr},
    {"siteelevation",            GetSiteElevation,         PutSiteElevation},
    {"sitelatitude",             GetSiteLatitude,          PutSiteLatitude},
    {"sitelongitude",            GetSiteLongitude,         PutSiteLongitude},
    {"slewing",                  GetFalse,                 nullptr},
    {"slewsettletime",           GetUnknownWhole,         PutSlewSettleTime},
    {"slewtoaltaz",              nullptr,                  PutRefusedAltAz},
    {"slewtoaltazasync",         nullptr,                  PutRefusedAltAz},
    {"slewtocoordinates",        nullptr,                  PutRefusedEquatorial},
    {"slewtocoordinatesasync",   nullptr,                  PutRefusedEquatorial},
    {"slewtotarget",             nullptr,                  PutRefusedMethod},
    {"slewtotargetasync",        nullptr,                  PutRefusedMethod},
    {"supportedactions",         GetSupportedActions,      nullptr},
    {"synctoaltaz",              nullptr,                  PutRefusedAltAz},
    {"synctocoordinates",        nullptr,                  PutRefusedEquatorial},
    {"synctotarget",             nullptr,                  PutRefusedMethod},
    {"targetdeclination",        GetUnknownReal,          PutTargetDeclination},
    {"targetrightascension",     GetUnknownReal,          PutTargetRightAscension},
    {"tracking",                 GetTrue,                  PutTracking},
    {"trackingrate",             GetZero,                  PutTrackingRate},
    {"trackingrates",            GetTrackingRates,         nullptr},
    {"unpark",                   nullptr,                  PutRefusedMethod},
    {"utcdate",                  GetUtcDate,               PutUtcDate},
};
// clang-format on

constexpr bool Sorted() {
    // Compares each name with the one before it, while compiling, so an entry put in the wrong
    // place stops the build instead of making some members impossible to find.
    for (std::size_t i = 1; i < std::size(kMembers); ++i) {
        const char* a = kMembers[i - 1].name;
        const char* b = kMembers[i].name;
        while (*a != '\0' && *a == *b) ++a, ++b;
        // a and b stand at the first character that differs, or both at the end. "connect" before
        // "connected" passes, as 0 is less than 'e'; a duplicate fails, as both are 0. The
        // unsigned comparison gives the order strcmp uses in the lookup.
        if (static_cast<unsigned char>(*a) >= static_cast<unsigned char>(*b)) return false;
    }
    return true;
}
static_assert(Sorted(), "kMembers is looked up by halves: keep it in alphabetical order");

}  // namespace

// The match is exact, casing included: "pulseguide" is found and "PulseGuide" is not. The pointer
// returned is into the constant table, so it stays valid and is not to be freed; an unknown name
// gives nullptr.
const Member* FindTelescopeMember(const std::string& member) {
    const auto* const found = std::lower_bound(std::begin(kMembers), std::end(kMembers), member,
                                               [](const Member& m, const std::string& name) {
                                                   return std::strcmp(m.name, name.c_str()) < 0;
                                               });
    // lower_bound gives the first entry not less than the name, which need not be equal to it:
    // "connects" lands on "declination" and yields nullptr. A name after "utcdate" lands on the
    // end, which must be ruled out before found is read.
    return found != std::end(kMembers) && member == found->name ? &*found : nullptr;
}

}  // namespace kovra::alpaca
