// SPDX-License-Identifier: MIT
#include "telescope_members.h"

#include <cctype>
#include <chrono>
#include <map>
#include <utility>
#include <vector>

#include "sky_time.h"

namespace kovra::alpaca {
namespace {

constexpr int kInterfaceVersion = 4;

}  // namespace

const Member* FindTelescopeMember(const std::string& member) {
    // A job for the mount thread; finish runs there with its outcome.
    auto on_mount = [](const MemberContext& self, const CallPtr& c, Mount::Job job,
                       std::function<void(const CallPtr&, const Outcome&)> finish) {
        self.mount.Submit(std::move(job),
                          [c, finish = std::move(finish)](const Outcome& o) { finish(c, o); });
    };
    // A flag read on the mount thread, which tells a failure it keeps once.
    auto take = [on_mount](const MemberContext& self, const CallPtr& c,
                           Outcome (Telescope::*read)(bool&)) {
        on_mount(
            self, c,
            [read](Telescope& t, Clock::time_point) {
                bool flag = false;
                Outcome o = (t.*read)(flag);
                o.value = flag ? "1" : "";
                return o;
            },
            [](const CallPtr& cc, const Outcome& o) { cc->Finish(o, !o.value.empty(), false); });
    };
    auto fixed = [](Json value) {
        return [value](const MemberContext&, const CallPtr& c) { c->Value(value); };
    };
    auto not_implemented_get = [](Json fallback) {
        return [fallback](const MemberContext&, const CallPtr& c) {
            c->Error(kNotImplemented, "Not available from a guide port", fallback);
        };
    };
    auto configured = [](std::optional<double> ServerConfig::*field, const char* what) {
        return [field, what](const MemberContext& self, const CallPtr& c) {
            const std::optional<double>& value = self.config.*field;
            if (value) {
                c->Value(*value);
            } else {
                c->Error(kNotImplemented,
                         std::string("No ") + what + " was configured (kovra serve --" + what + ")",
                         0.0);
            }
        };
    };
    // A setter this device cannot do: its value is checked, then refused.
    enum class Type { kBool, kInt, kDouble, kText };
    auto refused_set = [](std::string name, Type type) {
        return [name, type](const MemberContext&, const CallPtr& c) {
            bool ok = false;
            switch (type) {
            case Type::kBool: ok = c->NeedBool(name).has_value(); break;
            case Type::kInt: ok = c->NeedInt(name).has_value(); break;
            case Type::kDouble: ok = c->NeedDouble(name).has_value(); break;
            case Type::kText: ok = c->NeedText(name).has_value(); break;
            }
            if (ok) c->Error(kNotImplemented, name + " cannot be set through a guide port");
        };
    };
    // A method this device cannot do, after its parameters are checked.
    auto refused_method = [](std::vector<std::string> doubles) {
        return [doubles](const MemberContext&, const CallPtr& c) {
            for (const std::string& name : doubles) {
                if (!c->NeedDouble(name)) return;
            }
            c->Error(kNotImplemented, "A guide port can only pulse-guide");
        };
    };
    auto axis_checked = [](Json value) {
        return [value](const MemberContext&, const CallPtr& c) {
            const auto axis = c->NeedInt("Axis");
            if (!axis) return;
            if (*axis < 0 || *axis > 2) {
                c->Error(kInvalidValue, "Axis must be 0, 1 or 2, not " + std::to_string(*axis),
                         value);
            } else {
                c->Value(value);
            }
        };
    };

    // clang-format off
    static const char* const kCanFalse[] = {
        "canfindhome",     "canpark",          "cansetdeclinationrate",
        "cansetguiderates", "cansetpark",      "cansetpierside",
        "cansetrightascensionrate", "cansettracking", "canslew",
        "canslewaltaz",    "canslewaltazasync", "canslewasync",
        "cansync",         "cansyncaltaz",     "canunpark"};
    // clang-format on

    static const std::map<std::string, Member> members = [&] {
        std::map<std::string, Member> m;
        // Common members.
        m["connected"] = {
            [](const MemberContext& self, const CallPtr& c) {
                c->Value(self.mount.Snapshot().connected);
            },
            [on_mount](const MemberContext& self, const CallPtr& c) {
                const auto value = c->NeedBool("Connected");
                if (!value) return;
                const bool connect = *value;
                on_mount(
                    self, c,
                    [connect](Telescope& t, Clock::time_point) {
                        return connect ? t.Connect() : t.Disconnect();
                    },
                    [](const CallPtr& cc, const Outcome& o) { cc->Finish(o, nullptr, false); });
            }};
        m["connect"] = {
            nullptr, [on_mount](const MemberContext& self, const CallPtr& c) {
                on_mount(
                    self, c,
                    [](Telescope& t, Clock::time_point) {
                        t.BeginConnect();
                        return Outcome{};
                    },
                    [](const CallPtr& cc, const Outcome& o) { cc->Finish(o, nullptr, false); });
            }};
        m["disconnect"] = {
            nullptr, [on_mount](const MemberContext& self, const CallPtr& c) {
                on_mount(
                    self, c, [](Telescope& t, Clock::time_point) { return t.Disconnect(); },
                    [](const CallPtr& cc, const Outcome& o) { cc->Finish(o, nullptr, false); });
            }};
        m["connecting"] = {[take](const MemberContext& self, const CallPtr& c) {
                               const DeviceState s = self.mount.Snapshot();
                               if (!s.connect_failure) {
                                   c->Value(s.connecting);
                                   return;
                               }
                               take(self, c, &Telescope::TakeConnecting);
                           },
                           nullptr};
        m["description"] = {fixed("KOVRA USB guiding adapter: a guide port that can only "
                                  "pulse-guide; it does not know where the mount points"),
                            nullptr};
        m["driverinfo"] = {[](const MemberContext& self, const CallPtr& c) {
                               c->Value("kovra serve " + self.config.version +
                                        ": an ASCOM Alpaca Telescope for the KOVRA USB "
                                        "guiding adapter (USB 134a:9020)");
                           },
                           nullptr};
        m["driverversion"] = {
            [](const MemberContext& self, const CallPtr& c) { c->Value(self.config.version); },
            nullptr};
        m["interfaceversion"] = {fixed(kInterfaceVersion), nullptr};
        m["name"] = {
            [](const MemberContext& self, const CallPtr& c) { c->Value(self.config.name); },
            nullptr};
        m["supportedactions"] = {fixed(Json::array({"LED"})), nullptr};
        m["action"] = {nullptr, [on_mount](const MemberContext& self, const CallPtr& c) {
                           const auto action = c->NeedText("Action");
                           if (!action) return;
                           const auto parameters = c->NeedText("Parameters");
                           if (!parameters) return;
                           std::string name = *action;
                           for (char& ch : name) {
                               ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                           }
                           if (name != "led") {
                               c->Error(kActionNotImplemented,
                                        "No action '" + *action + "': the one action is LED");
                               return;
                           }
                           const std::string word = *parameters;
                           on_mount(
                               self, c,
                               [word](Telescope& t, Clock::time_point) { return t.Led(word); },
                               [](const CallPtr& cc, const Outcome& o) { cc->Finish(o, "", ""); });
                       }};
        for (const char* command : {"commandblind", "commandbool", "commandstring"}) {
            m[command] = {nullptr, [](const MemberContext&, const CallPtr& c) {
                              if (!c->NeedText("Command") || !c->NeedBool("Raw")) return;
                              c->Error(kNotImplemented, "No commands: use Action");
                          }};
        }
        m["devicestate"] = {[](const MemberContext& self, const CallPtr& c) {
                                const DeviceState s = self.mount.Snapshot();
                                if (!s.connected) {
                                    c->Error(kNotConnected, "not connected", Json::array());
                                    return;
                                }
                                const auto now = std::chrono::system_clock::now();
                                Json items = Json::array();
                                auto add = [&items](const char* name, Json value) {
                                    items.push_back(Json{{"Name", name}, {"Value", value}});
                                };
                                add("AtHome", false);
                                add("AtPark", false);
                                add("IsPulseGuiding", s.guiding);
                                if (self.config.longitude) {
                                    add("SiderealTime",
                                        LocalSiderealHours(now, *self.config.longitude));
                                }
                                add("Slewing", false);
                                add("Tracking", true);
                                add("UTCDate", UtcText(now));
                                add("TimeStamp", UtcText(now));
                                c->Value(items);
                            },
                            nullptr};

        // Telescope properties.
        m["canpulseguide"] = {fixed(true), nullptr};
        for (const char* name : kCanFalse) m[name] = {fixed(false), nullptr};
        m["athome"] = {fixed(false), nullptr};
        m["atpark"] = {fixed(false), nullptr};
        m["slewing"] = {fixed(false), nullptr};
        m["ispulseguiding"] = {[take](const MemberContext& self, const CallPtr& c) {
                                   const DeviceState s = self.mount.Snapshot();
                                   if (!s.guiding_failure) {
                                       if (!s.connected) {
                                           c->Error(kNotConnected, "not connected");
                                       } else {
                                           c->Value(s.guiding);
                                       }
                                       return;
                                   }
                                   take(self, c, &Telescope::TakePulseGuiding);
                               },
                               nullptr};
        m["rightascension"] = {not_implemented_get(0.0), nullptr};
        m["declination"] = {not_implemented_get(0.0), nullptr};
        m["altitude"] = {not_implemented_get(0.0), nullptr};
        m["azimuth"] = {not_implemented_get(0.0), nullptr};
        m["alignmentmode"] = {not_implemented_get(0), nullptr};
        m["aperturearea"] = {not_implemented_get(0.0), nullptr};
        m["aperturediameter"] = {not_implemented_get(0.0), nullptr};
        m["focallength"] = {not_implemented_get(0.0), nullptr};
        m["equatorialsystem"] = {fixed(0), nullptr};
        m["declinationrate"] = {fixed(0.0), refused_set("DeclinationRate", Type::kDouble)};
        m["rightascensionrate"] = {fixed(0.0), refused_set("RightAscensionRate", Type::kDouble)};
        m["doesrefraction"] = {not_implemented_get(false),
                               refused_set("DoesRefraction", Type::kBool)};
        m["guideratedeclination"] = {
            [](const MemberContext& self, const CallPtr& c) {
                if (self.config.guide_rate) {
                    c->Value(*self.config.guide_rate);
                } else {
                    c->Error(kNotImplemented,
                             "No guide rate was configured (kovra serve --guide-rate)", 0.0);
                }
            },
            refused_set("GuideRateDeclination", Type::kDouble)};
        m["guideraterightascension"] = {m["guideratedeclination"].get,
                                        refused_set("GuideRateRightAscension", Type::kDouble)};
        m["sideofpier"] = {not_implemented_get(-1), refused_set("SideOfPier", Type::kInt)};
        m["siderealtime"] = {[](const MemberContext& self, const CallPtr& c) {
                                 if (!self.config.longitude) {
                                     c->Error(kNotImplemented,
                                              "No longitude was configured "
                                              "(kovra serve --longitude)",
                                              0.0);
                                     return;
                                 }
                                 c->Value(LocalSiderealHours(std::chrono::system_clock::now(),
                                                             *self.config.longitude));
                             },
                             nullptr};
        m["siteelevation"] = {configured(&ServerConfig::elevation, "elevation"),
                              refused_set("SiteElevation", Type::kDouble)};
        m["sitelatitude"] = {configured(&ServerConfig::latitude, "latitude"),
                             refused_set("SiteLatitude", Type::kDouble)};
        m["sitelongitude"] = {configured(&ServerConfig::longitude, "longitude"),
                              refused_set("SiteLongitude", Type::kDouble)};
        m["slewsettletime"] = {not_implemented_get(0), refused_set("SlewSettleTime", Type::kInt)};
        m["targetdeclination"] = {not_implemented_get(0.0),
                                  refused_set("TargetDeclination", Type::kDouble)};
        m["targetrightascension"] = {not_implemented_get(0.0),
                                     refused_set("TargetRightAscension", Type::kDouble)};
        // An assumption, said in the README: a mount that is guided tracks.
        m["tracking"] = {fixed(true), refused_set("Tracking", Type::kBool)};
        m["trackingrate"] = {fixed(0), refused_set("TrackingRate", Type::kInt)};
        m["trackingrates"] = {fixed(Json::array({0})), nullptr};
        m["utcdate"] = {[](const MemberContext&, const CallPtr& c) {
                            c->Value(UtcText(std::chrono::system_clock::now()));
                        },
                        refused_set("UTCDate", Type::kText)};

        // Telescope methods.
        m["axisrates"] = {axis_checked(Json::array()), nullptr};
        m["canmoveaxis"] = {axis_checked(false), nullptr};
        m["destinationsideofpier"] = {
            [](const MemberContext&, const CallPtr& c) {
                if (!c->NeedDouble("RightAscension") || !c->NeedDouble("Declination")) return;
                c->Error(kNotImplemented, "A guide port does not know the side of pier", -1);
            },
            nullptr};
        m["moveaxis"] = {nullptr, [](const MemberContext&, const CallPtr& c) {
                             const auto axis = c->NeedInt("Axis");
                             if (!axis || !c->NeedDouble("Rate")) return;
                             if (*axis < 0 || *axis > 2) {
                                 c->Error(kInvalidValue,
                                          "Axis must be 0, 1 or 2, not " + std::to_string(*axis));
                             } else {
                                 c->Error(kNotImplemented, "A guide port cannot move an axis");
                             }
                         }};
        m["pulseguide"] = {
            nullptr, [on_mount](const MemberContext& self, const CallPtr& c) {
                const auto direction = c->NeedInt("Direction");
                if (!direction) return;
                const auto duration = c->NeedInt("Duration");
                if (!duration) return;
                const int d = *direction, ms = *duration;
                on_mount(
                    self, c,
                    [d, ms](Telescope& t, Clock::time_point now) {
                        return t.PulseGuide(d, ms, now);
                    },
                    [](const CallPtr& cc, const Outcome& o) { cc->Finish(o, nullptr, false); });
            }};
        m["abortslew"] = {
            nullptr, [on_mount](const MemberContext& self, const CallPtr& c) {
                on_mount(
                    self, c, [](Telescope& t, Clock::time_point) { return t.StopPulses(); },
                    [](const CallPtr& cc, const Outcome& o) { cc->Finish(o, nullptr, false); });
            }};
        for (const char* name :
             {"slewtocoordinates", "slewtocoordinatesasync", "synctocoordinates"}) {
            m[name] = {nullptr, refused_method({"RightAscension", "Declination"})};
        }
        for (const char* name : {"slewtoaltaz", "slewtoaltazasync", "synctoaltaz"}) {
            m[name] = {nullptr, refused_method({"Azimuth", "Altitude"})};
        }
        for (const char* name : {"slewtotarget", "slewtotargetasync", "synctotarget", "park",
                                 "unpark", "setpark", "findhome"}) {
            m[name] = {nullptr, refused_method({})};
        }
        return m;
    }();
    const auto found = members.find(member);
    return found == members.end() ? nullptr : &found->second;
}

}  // namespace kovra::alpaca
