// SPDX-License-Identifier: MIT
// Alpaca's request envelope: the checks every request passes (the method,
// ClientID, ClientTransactionID), each member's parameter checks, and the
// JSON envelope every answer goes out in, with its transaction numbers.
#ifndef KOVRA_TOOLS_ALPACA_ENVELOPE_H
#define KOVRA_TOOLS_ALPACA_ENVELOPE_H

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "alpaca/device_types.h"
#include "alpaca/form.h"
#include "alpaca/message.h"

namespace kovra::alpaca {

using Json = nlohmann::ordered_json;

// The server's transaction numbers: from 1 up, never 0, also after they wrap.
class TransactionCounter {
public:
    std::uint32_t Next();

private:
    std::atomic<std::uint32_t> last_{0};
};

// One request on its way through the routes, and the answer it gets.
struct Call {
    TransactionCounter* transactions = nullptr;
    bool get = true;
    Form form;
    std::uint32_t client_transaction = 0;
    std::uint32_t client_id = 0;
    // Who asks, as connections are counted: its ClientID, or the address and
    // port of a client that sends none.
    ClientKey client;
    Answer answer;

    const std::string* Param(const std::string& name) const { return form.Find(name, get); }
    // A parameter given twice is ambiguous: a 400, sent here.
    bool Repeated(const std::string& name) {
        if (!form.Repeated(name, get)) return false;
        Bad("Parameter " + name + " is given more than once");
        return true;
    }

    void Reply(const Json* value, int error, const std::string& message);
    // A GET's answer, or a method's that returns a value.
    void Value(const Json& value) { Reply(&value, 0, ""); }
    // A PUT's success.
    void Done() { Reply(nullptr, 0, ""); }
    // An ASCOM error; a GET still carries a Value, the member's default.
    void Error(int error, const std::string& message, const Json& fallback = false) {
        Reply(get ? &fallback : nullptr, error, message);
    }
    void Finish(const Outcome& outcome, const Json& value_on_success, const Json& fallback);
    void Bad(const std::string& text) { answer(TextAnswer(400, text)); }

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
        if (Repeated(name)) return std::nullopt;
        std::optional<T> value = parse(*text);
        if (!value) Bad(name + " must be " + what + ", not '" + *text + "'");
        return value;
    }
    std::optional<std::int32_t> NeedInt(const std::string& name);
    std::optional<double> NeedDouble(const std::string& name);
    std::optional<bool> NeedBool(const std::string& name);
    std::optional<std::string> NeedText(const std::string& name);
};

using CallPtr = std::shared_ptr<Call>;

// Opens the envelope of a request: GET or PUT, its form (a GET's query, a
// PUT's body) and the client's IDs. Returns null when the request was
// refused, its 400 already sent.
CallPtr OpenCall(const HttpRequest& request, Answer answer, TransactionCounter& transactions);

}  // namespace kovra::alpaca

#endif
