// SPDX-License-Identifier: MIT
#include "service.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <utility>
#include <vector>

#include "form.h"
#include "sky_time.h"

namespace kovra::alpaca {

using Json = nlohmann::ordered_json;

namespace {

constexpr int kInterfaceVersion = 4;
constexpr double kSiderealDegreesPerSecond = 15.041067 / 3600.0;

std::string Dump(const Json& json) {
    // Replacement characters for bytes that are not UTF-8: messages echo
    // what a client sent.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Html(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string Number(double value, const char* format = "%.6f") {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

// One request on its way through the routes.
struct AlpacaService::Call {
    AlpacaService* service = nullptr;
    bool get = true;
    Form form;
    std::uint32_t client_transaction = 0;
    Answer answer;

    const std::string* Param(const std::string& name) const { return form.Find(name, get); }

    void Reply(const Json* value, int error, const std::string& message) {
        Json json;
        if (value != nullptr) json["Value"] = *value;
        json["ClientTransactionID"] = client_transaction;
        json["ServerTransactionID"] = service->NextTransaction();
        json["ErrorNumber"] = error;
        json["ErrorMessage"] = message;
        answer(HttpAnswer{200, "application/json", Dump(json)});
    }
    // A GET's answer, or a method's that returns a value.
    void Value(const Json& value) { Reply(&value, 0, ""); }
    // A PUT's success.
    void Done() { Reply(nullptr, 0, ""); }
    // An ASCOM error; a GET still carries a Value, the member's default.
    void Error(int error, const std::string& message, const Json& fallback = false) {
        Reply(get ? &fallback : nullptr, error, message);
    }
    void Finish(const Outcome& outcome, const Json& value_on_success, const Json& fallback) {
        if (outcome.ok()) {
            if (get || !value_on_success.is_null()) {
                Value(value_on_success);
            } else {
                Done();
            }
        } else {
            Error(outcome.error, outcome.message, fallback);
        }
    }
    void Bad(const std::string& text) { answer(Text(400, text)); }

    // A mandatory parameter: absent (or, in a PUT, mis-cased) or of the
    // wrong form is a 400, sent here; the caller then returns.
    template <typename T>
    std::optional<T> Need(const std::string& name, std::optional<T> (*parse)(const std::string&),
                          const char* what) {
        const std::string* text = Param(name);
        if (text == nullptr) {
            Bad("Missing parameter " + name +
                (get ? "" : " (form names in a PUT are case-sensitive)"));
            return std::nullopt;
        }
        std::optional<T> value = parse(*text);
        if (!value) Bad(name + " must be " + what + ", not '" + *text + "'");
        return value;
    }
    std::optional<std::int32_t> NeedInt(const std::string& name) {
        return Need<std::int32_t>(name, ParseInt32, "an integer");
    }
    std::optional<double> NeedDouble(const std::string& name) {
        return Need<double>(name, ParseDouble, "a number");
    }
    std::optional<bool> NeedBool(const std::string& name) {
        return Need<bool>(name, ParseBool, "true or false");
    }
    std::optional<std::string> NeedText(const std::string& name) {
        return Need<std::string>(
            name, [](const std::string& t) { return std::optional<std::string>(t); }, "text");
    }
};

AlpacaService::AlpacaService(Mount& mount, ServerConfig config)
    : mount_(mount), config_(std::move(config)) {}

void AlpacaService::SetServedPorts(std::uint16_t port, std::uint16_t discovery_port) {
    config_.port = port;
    config_.discovery_port = discovery_port;
}

std::uint32_t AlpacaService::NextTransaction() {
    // Starts at 1 and never gives 0, also after it wraps.
    for (;;) {
        const std::uint32_t id = ++transaction_;
        if (id != 0) return id;
    }
}

HttpAnswer AlpacaService::Text(unsigned status, std::string text) {
    if (text.empty() || text.back() != '\n') text += '\n';
    return HttpAnswer{status, "text/plain; charset=utf-8", std::move(text)};
}

void AlpacaService::Handle(const HttpRequest& request, Answer answer) {
    try {
        auto call = std::make_shared<Call>();
        call->service = this;
        call->answer = std::move(answer);
        const std::size_t question = request.target.find('?');
        const std::string path = request.target.substr(0, question);
        const std::string query =
            question == std::string::npos ? "" : request.target.substr(question + 1);

        if (request.method != "GET" && request.method != "PUT") {
            call->Bad("Method " + request.method + " is not supported: use GET or PUT");
            return;
        }
        call->get = request.method == "GET";
        call->form = Form(call->get ? query : request.body);
        for (const char* name : {"ClientID", "ClientTransactionID"}) {
            const std::string* text = call->Param(name);
            if (text == nullptr) continue;
            const auto id = ParseUint32(*text);
            if (!id) {
                call->Bad(std::string(name) + " must be an unsigned 32-bit integer, not '" + *text +
                          "'");
                return;
            }
            if (std::string(name) == "ClientTransactionID") call->client_transaction = *id;
        }

        if (path.rfind("/api/", 0) == 0) {
            // /api/v1/telescope/0/member, every part in lower case.
            std::vector<std::string> parts;
            std::size_t start = 1;
            while (start <= path.size()) {
                std::size_t end = path.find('/', start);
                if (end == std::string::npos) end = path.size();
                parts.push_back(path.substr(start, end - start));
                start = end + 1;
            }
            if (parts.size() != 5 || parts[4].empty()) {
                call->Bad("Not a device API path: " + path +
                          " (the form is /api/v1/telescope/0/member)");
            } else if (parts[1] != "v1") {
                call->Bad("API version " + parts[1] + " is not served: this device serves v1");
            } else if (parts[2] != "telescope") {
                call->Bad("No device of type '" + parts[2] +
                          "' is served here (device types are lower case): only telescope");
            } else if (parts[3] != "0") {
                call->Bad("No telescope number " + parts[3] + " is served here: only 0");
            } else {
                HandleDevice(call, parts[4]);
            }
            return;
        }
        if (path.rfind("/management/", 0) == 0) {
            HandleManagement(call, path);
            return;
        }
        if (path == "/setup" || path == "/setup/v1/telescope/0/setup" || path == "/") {
            if (!call->get) {
                call->Bad("The setup page is read with GET; there is nothing to set");
                return;
            }
            call->answer(SetupPage());
            return;
        }
        call->answer(
            Text(404, "Nothing is served at " + path + "; this is an Alpaca device: see /setup"));
    } catch (const std::exception& e) {
        // A fault of the server, not of the request: the answer was not sent.
        answer(Text(500, std::string("Internal error: ") + e.what()));
    }
}

void AlpacaService::HandleManagement(const std::shared_ptr<Call>& call, const std::string& path) {
    if (path != "/management/apiversions" && path != "/management/v1/description" &&
        path != "/management/v1/configureddevices") {
        call->answer(Text(404, "Nothing is served at " + path +
                                   ": the management API has /management/apiversions, "
                                   "/management/v1/description and "
                                   "/management/v1/configureddevices"));
        return;
    }
    if (!call->get) {
        call->Bad("The management API is read with GET");
        return;
    }
    call->get = true;
    if (path == "/management/apiversions") {
        call->Value(Json::array({1}));
    } else if (path == "/management/v1/description") {
        std::string location;
        if (config_.latitude && config_.longitude) {
            location =
                Number(*config_.latitude, "%.4f") + ", " + Number(*config_.longitude, "%.4f");
        }
        call->Value(Json{{"ServerName", "kovra serve"},
                         {"Manufacturer", "kovra"},
                         {"ManufacturerVersion", config_.version},
                         {"Location", location}});
    } else {
        call->Value(Json::array({Json{{"DeviceName", config_.name},
                                      {"DeviceType", "Telescope"},
                                      {"DeviceNumber", 0},
                                      {"UniqueID", config_.unique_id}}}));
    }
}

void AlpacaService::HandleDevice(const std::shared_ptr<Call>& call, const std::string& member) {
    using CallPtr = std::shared_ptr<Call>;
    using Handler = std::function<void(AlpacaService&, const CallPtr&)>;
    struct Member {
        Handler get;
        Handler put;
    };

    // A job for the mount thread; finish runs there with its outcome.
    auto on_mount = [](AlpacaService& self, const CallPtr& c, Mount::Job job,
                       std::function<void(const CallPtr&, const Outcome&)> finish) {
        self.mount_.Submit(std::move(job),
                           [c, finish = std::move(finish)](const Outcome& o) { finish(c, o); });
    };
    // A flag read on the mount thread, which tells a failure it keeps once.
    auto take = [on_mount](AlpacaService& self, const CallPtr& c,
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
        return [value](AlpacaService&, const CallPtr& c) { c->Value(value); };
    };
    auto not_implemented_get = [](Json fallback) {
        return [fallback](AlpacaService&, const CallPtr& c) {
            c->Error(kNotImplemented, "Not available from a guide port", fallback);
        };
    };
    auto configured = [](std::optional<double> ServerConfig::*field, const char* what) {
        return [field, what](AlpacaService& self, const CallPtr& c) {
            const std::optional<double>& value = self.config_.*field;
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
        return [name, type](AlpacaService&, const CallPtr& c) {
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
        return [doubles](AlpacaService&, const CallPtr& c) {
            for (const std::string& name : doubles) {
                if (!c->NeedDouble(name)) return;
            }
            c->Error(kNotImplemented, "A guide port can only pulse-guide");
        };
    };
    auto axis_checked = [](Json value) {
        return [value](AlpacaService&, const CallPtr& c) {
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
            [](AlpacaService& self, const CallPtr& c) {
                c->Value(self.mount_.Snapshot().connected);
            },
            [on_mount](AlpacaService& self, const CallPtr& c) {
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
            nullptr, [on_mount](AlpacaService& self, const CallPtr& c) {
                on_mount(
                    self, c,
                    [](Telescope& t, Clock::time_point) {
                        t.BeginConnect();
                        return Outcome{};
                    },
                    [](const CallPtr& cc, const Outcome& o) { cc->Finish(o, nullptr, false); });
            }};
        m["disconnect"] = {
            nullptr, [on_mount](AlpacaService& self, const CallPtr& c) {
                on_mount(
                    self, c, [](Telescope& t, Clock::time_point) { return t.Disconnect(); },
                    [](const CallPtr& cc, const Outcome& o) { cc->Finish(o, nullptr, false); });
            }};
        m["connecting"] = {[take](AlpacaService& self, const CallPtr& c) {
                               const DeviceState s = self.mount_.Snapshot();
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
        m["driverinfo"] = {[](AlpacaService& self, const CallPtr& c) {
                               c->Value("kovra serve " + self.config_.version +
                                        ": an ASCOM Alpaca Telescope for the KOVRA USB "
                                        "guiding adapter (USB 134a:9020)");
                           },
                           nullptr};
        m["driverversion"] = {
            [](AlpacaService& self, const CallPtr& c) { c->Value(self.config_.version); }, nullptr};
        m["interfaceversion"] = {fixed(kInterfaceVersion), nullptr};
        m["name"] = {[](AlpacaService& self, const CallPtr& c) { c->Value(self.config_.name); },
                     nullptr};
        m["supportedactions"] = {fixed(Json::array({"LED"})), nullptr};
        m["action"] = {nullptr, [on_mount](AlpacaService& self, const CallPtr& c) {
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
            m[command] = {nullptr, [](AlpacaService&, const CallPtr& c) {
                              if (!c->NeedText("Command") || !c->NeedBool("Raw")) return;
                              c->Error(kNotImplemented, "No commands: use Action");
                          }};
        }
        m["devicestate"] = {[](AlpacaService& self, const CallPtr& c) {
                                const DeviceState s = self.mount_.Snapshot();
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
                                if (self.config_.longitude) {
                                    add("SiderealTime",
                                        LocalSiderealHours(now, *self.config_.longitude));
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
        m["ispulseguiding"] = {[take](AlpacaService& self, const CallPtr& c) {
                                   const DeviceState s = self.mount_.Snapshot();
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
            [](AlpacaService& self, const CallPtr& c) {
                if (self.config_.guide_rate) {
                    c->Value(*self.config_.guide_rate);
                } else {
                    c->Error(kNotImplemented,
                             "No guide rate was configured (kovra serve --guide-rate)", 0.0);
                }
            },
            refused_set("GuideRateDeclination", Type::kDouble)};
        m["guideraterightascension"] = {m["guideratedeclination"].get,
                                        refused_set("GuideRateRightAscension", Type::kDouble)};
        m["sideofpier"] = {not_implemented_get(-1), refused_set("SideOfPier", Type::kInt)};
        m["siderealtime"] = {[](AlpacaService& self, const CallPtr& c) {
                                 if (!self.config_.longitude) {
                                     c->Error(kNotImplemented,
                                              "No longitude was configured "
                                              "(kovra serve --longitude)",
                                              0.0);
                                     return;
                                 }
                                 c->Value(LocalSiderealHours(std::chrono::system_clock::now(),
                                                             *self.config_.longitude));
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
        m["utcdate"] = {[](AlpacaService&, const CallPtr& c) {
                            c->Value(UtcText(std::chrono::system_clock::now()));
                        },
                        refused_set("UTCDate", Type::kText)};

        // Telescope methods.
        m["axisrates"] = {axis_checked(Json::array()), nullptr};
        m["canmoveaxis"] = {axis_checked(false), nullptr};
        m["destinationsideofpier"] = {
            [](AlpacaService&, const CallPtr& c) {
                if (!c->NeedDouble("RightAscension") || !c->NeedDouble("Declination")) return;
                c->Error(kNotImplemented, "A guide port does not know the side of pier", -1);
            },
            nullptr};
        m["moveaxis"] = {nullptr, [](AlpacaService&, const CallPtr& c) {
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
            nullptr, [on_mount](AlpacaService& self, const CallPtr& c) {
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
            nullptr, [on_mount](AlpacaService& self, const CallPtr& c) {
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
    if (found == members.end()) {
        call->Bad("Telescope has no member '" + member + "' (member names are lower case)");
        return;
    }
    const Handler& handler = call->get ? found->second.get : found->second.put;
    if (!handler) {
        call->Bad(std::string(call->get ? "PUT" : "GET") + " is the method for " + member);
        return;
    }
    handler(*this, call);
}

HttpAnswer AlpacaService::SetupPage() const {
    const DeviceState s = mount_.Snapshot();
    static const struct {
        std::uint8_t mask;
        const char* name;
    } kLines[] = {{0x08, "Dec+ (north)"},
                  {0x04, "Dec&minus; (south)"},
                  {0x02, "RA+ (east)"},
                  {0x01, "RA&minus; (west)"}};
    std::string lines;
    for (const auto& line : kLines) {
        const bool on = (s.state & line.mask) != 0;
        lines += std::string("<tr><th>") + line.name + "</th><td class=\"" +
                 (on ? "on\">asserted" : "off\">released") + "</td></tr>\n";
    }
    const bool lit = (s.state & 0x20) != 0;
    const char* colour = (s.state & 0x10) != 0 ? "red" : "green";
    std::string led =
        lit ? std::string("lit ") + colour : std::string("unlit (") + colour + " selected)";
    auto optional = [](const std::optional<double>& v, const char* unit) {
        return v ? Html(Number(*v, "%.6f")) + unit : std::string("not configured");
    };
    std::string guide_rate = "not configured";
    if (config_.guide_rate) {
        guide_rate = Number(*config_.guide_rate, "%.7f") + " &deg;/s (" +
                     Number(*config_.guide_rate / kSiderealDegreesPerSecond, "%.2f") +
                     "&times; sidereal)";
    }
    const std::string address = Html(config_.bind_address) + ":" + std::to_string(config_.port);

    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<title>" +
        Html(config_.name) +
        " &ndash; kovra serve</title>\n"
        "<style>\n"
        "body{font-family:sans-serif;margin:2em;background:#f4f1ea;color:#222}\n"
        "h1{font-size:1.6em;margin-bottom:.2em}\n"
        "table{border-collapse:collapse;margin:1em 0;background:#fff}\n"
        "th,td{border:1px solid #999;padding:.3em .8em;text-align:left}\n"
        "th{background:#e0dccf}\n"
        ".on{background:#f6c453;font-weight:bold}.off{color:#555}\n"
        ".bound{color:#15701d;font-weight:bold}.unbound{color:#a12020;font-weight:bold}\n"
        "</style></head><body>\n"
        "<h1>" +
        Html(config_.name) +
        "</h1>\n"
        "<p>ASCOM Alpaca Telescope <code>telescope/0</code> served by kovra serve " +
        Html(config_.version) +
        ". A guide port: it can only pulse-guide, and it does not "
        "know where the mount points (RightAscension and Declination are not available).</p>\n"
        "<table>\n"
        "<tr><th>Adapter</th><td class=\"" +
        std::string(s.connected ? "bound\">bound (connected)" : "unbound\">not bound") +
        (config_.use_virtual ? " &ndash; virtual adapter" : "") + "</td></tr>\n" +
        (s.connecting ? "<tr><th>Connecting</th><td>yes</td></tr>\n" : "") +
        "</table>\n<h2>Guide lines and LED, as last sent</h2>\n<table>\n" + lines +
        "<tr><th>LED</th><td>" + led +
        "</td></tr>\n"
        "</table>\n<h2>Configuration</h2>\n<table>\n"
        "<tr><th>Site longitude</th><td>" +
        optional(config_.longitude, "&deg; east") +
        "</td></tr>\n"
        "<tr><th>Site latitude</th><td>" +
        optional(config_.latitude, "&deg; north") +
        "</td></tr>\n"
        "<tr><th>Site elevation</th><td>" +
        optional(config_.elevation, " m") +
        "</td></tr>\n"
        "<tr><th>Guide rate</th><td>" +
        guide_rate +
        "</td></tr>\n"
        "<tr><th>Longest pulse</th><td>" +
        std::to_string(config_.max_pulse_ms) +
        " ms</td></tr>\n"
        "<tr><th>Served at</th><td>http://" +
        address +
        "/</td></tr>\n"
        "<tr><th>Discovery</th><td>UDP port " +
        std::to_string(config_.discovery_port) + " on " + Html(config_.bind_address) +
        "</td></tr>\n"
        "<tr><th>UniqueID</th><td><code>" +
        Html(config_.unique_id) +
        "</code></td></tr>\n"
        "</table>\n"
        "<p>Nothing to set here: kovra serve is configured on its command line "
        "(<code>kovra serve --help</code>). There is no authentication: anyone who can reach "
        "this address can guide the mount.</p>\n"
        "</body></html>\n";
    return HttpAnswer{200, "text/html; charset=utf-8", std::move(page)};
}

}  // namespace kovra::alpaca
