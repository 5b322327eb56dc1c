// SPDX-License-Identifier: MIT
#include "alpaca/envelope.h"

#include <charconv>
#include <utility>

#include "common/numbers.h"

namespace kovra::alpaca {
namespace {

using common::ParseDouble;
using common::ParseInt32;
using common::ParseUint32;

// Turns a request into a Call and writes the JSON envelopes that go back through it. OpenCall
// checks the method and the client's IDs; on a refusal it has already answered and returns null,
// so the caller must stop there. The Need functions likewise answer a bad parameter themselves
// before they return nothing. Results end in Reply, by way of Finish for an Outcome, and each
// envelope draws one server transaction number; the plain-text refusals draw none.
std::string Dump(const Json& json) {
    // Replacement characters for bytes that are not UTF-8: messages echo
    // what a client sent.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::uint32_t TransactionCounter::Next() {
    for (;;) {
        // The increment is atomic, so calls on different threads get different numbers. After
        // 4294967295 it wraps to 0, which is skipped by going round again, and the caller gets 1.
        const std::uint32_t id = ++last_;
        if (id != 0) return id;
    }
}

// The envelope is written field by field, in the order and the form that
// dumping it as one object would give, without building that object: every
// GET is answered this way, as fast as it can.
void Call::Reply(const Json* value, int error, const std::string& message) {
    std::string body;
    body.reserve(160 + message.size());
    auto number = [&body](auto n) {
        // Room for any 64-bit integer: the longest take 20 characters, sign included. to_chars
        // writes no terminator, hence the append up to its end pointer.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        body.append(digits, end);
    };
    if (value != nullptr) {
        body += "{\"Value\":";
        if (value->is_boolean()) {
            body += value->get<bool>() ? "true" : "false";
        } else if (value->is_number_integer()) {  // signed or unsigned, as the dump writes it
            if (value->is_number_unsigned()) {
                number(value->get<std::uint64_t>());
            } else {
                number(value->get<std::int64_t>());
            }
        } else {
            body += Dump(*value);
        }
        body += ",\"ClientTransactionID\":";
    } else {
        body += "{\"ClientTransactionID\":";
    }
    number(client_transaction);
    body += ",\"ServerTransactionID\":";
    number(transactions->Next());
    body += ",\"ErrorNumber\":";
    number(error);
    body += ",\"ErrorMessage\":";
    if (message.empty()) {
        body += "\"\"}";
    } else {
        body += Dump(message);
        body += '}';
    }
    answer(HttpAnswer{200, "application/json", std::move(body), client_id, error, message});
}

void Call::Finish(const Outcome& outcome, const Json& value_on_success, const Json& fallback) {
    if (outcome.ok()) {
        // A GET carries a Value even when it is null; a PUT carries one only when the caller
        // passed something other than null.
        if (get || !value_on_success.is_null()) {
            Value(value_on_success);
        } else {
            Done();
        }
    } else {
        Error(outcome.error, outcome.message, fallback);
    }
}

std::optional<std::int32_t> Call::NeedInt(const std::string& name) {
    return Need<std::int32_t>(name, ParseInt32, "an integer");
}

std::optional<double> Call::NeedDouble(const std::string& name) {
    return Need<double>(name, ParseDouble, "a number");
}

std::optional<bool> Call::NeedBool(const std::string& name) {
    return Need<bool>(name, ParseBool, "true or false");
}

std::optional<std::string> Call::NeedText(const std::string& name) {
    // This parse accepts any text, an empty one too, so only a missing or repeated parameter is
    // refused.
    return Need<std::string>(
        name, [](const std::string& t) { return std::optional<std::string>(t); }, "text");
}

CallPtr OpenCall(const HttpRequest& request, Answer answer, TransactionCounter& transactions) {
    auto call = std::make_shared<Call>();
    call->transactions = &transactions;
    // Set before the first check, because Bad sends its 400 through it.
    call->answer = std::move(answer);
    if (request.method != "GET" && request.method != "PUT") {
        call->Bad("Method " + request.method + " is not supported: use GET or PUT");
        return nullptr;
    }
    // Must be known before the first Param call: it decides whether names match in any casing.
    call->get = request.method == "GET";
    const std::size_t question = request.target.find('?');
    const std::string query =
        question == std::string::npos ? "" : request.target.substr(question + 1);
    call->form = Form(call->get ? query : request.body);
    for (const char* name : {"ClientID", "ClientTransactionID"}) {
        const std::string* text = call->Param(name);
        // An ID left out is no error: it stays 0, and the envelope echoes that 0.
        if (text == nullptr) continue;
        if (call->Repeated(name)) return nullptr;
        const auto id = ParseUint32(*text);
        if (!id) {
            call->Bad(std::string(name) + " must be an unsigned 32-bit integer, not '" + *text +
                      "'");
            return nullptr;
        }
        (std::string(name) == "ClientID" ? call->client_id : call->client_transaction) = *id;
    }
    // Asks whether the ID was sent, not whether it is 0: a client that sends ClientID=0 is
    // "ClientID 0", not its peer address.
    call->client = call->Param("ClientID") != nullptr
                       ? "ClientID " + std::to_string(call->client_id)
                       : request.peer;
    return call;
}

}  // namespace kovra::alpaca
