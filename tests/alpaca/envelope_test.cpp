// SPDX-License-Identifier: MIT
// The answer envelope, written field by field, against the same envelope
// built as one JSON object and dumped: the text clients get must be the
// same, byte for byte, for every kind of value, for errors, for a PUT's
// answer without a value, and for messages that are not valid UTF-8.
#include "alpaca/envelope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace kovra::alpaca {
namespace {

std::string AsOneObject(const Json* value, std::uint32_t client_transaction,
                        std::uint32_t server_transaction, int error, const std::string& message) {
    Json json;
    if (value != nullptr) json["Value"] = *value;
    json["ClientTransactionID"] = client_transaction;
    json["ServerTransactionID"] = server_transaction;
    json["ErrorNumber"] = error;
    json["ErrorMessage"] = message;
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(Envelope, IsTheDumpOfTheWholeObject) {
    struct Case {
        const char* what;
        std::optional<Json> value;  // none: a PUT's success or error
        std::uint32_t client_transaction;
        int error;
        std::string message;
    };
    const Case cases[] = {
        {"a boolean", Json(true), 0, 0, ""},
        {"false", Json(false), 1, 0, ""},
        {"a whole number", Json(-42), 7, 0, ""},
        {"zero", Json(0), 7, 0, ""},
        {"the least whole number", Json(std::numeric_limits<std::int64_t>::min()), 7, 0, ""},
        {"a large unsigned number", Json(std::numeric_limits<std::uint64_t>::max()), 7, 0, ""},
        {"a fraction", Json(0.1), 1, 0, ""},
        {"a round double", Json(0.0), 1, 0, ""},
        {"a large double", Json(1e300), 1, 0, ""},
        {"text that needs escapes", Json("a \"b\"\\\n\t\x01 é"), 1, 0, ""},
        {"an array of objects",
         Json::array({Json{{"DeviceName", "x"}, {"DeviceNumber", 0}}, Json::array()}), 1, 0, ""},
        {"null", Json(nullptr), 1, 0, ""},
        {"the largest transaction", Json(false), std::numeric_limits<std::uint32_t>::max(), 0, ""},
        {"an error with a value", Json(false), 3, 0x407, "not connected"},
        {"a negative error number", Json(false), 3, -1, "odd"},
        {"no value", std::nullopt, 9, 0, ""},
        {"no value, an error", std::nullopt, 9, 0x401, "Direction must be 0 to 3, not 7"},
        {"a message that is not UTF-8", std::nullopt, 9, 0x401, "bad \xff\xfe byte \xc3"},
    };
    for (const Case& c : cases) {
        TransactionCounter transactions;
        std::string body;
        Call call;
        call.transactions = &transactions;
        call.client_transaction = c.client_transaction;
        call.answer = [&body](HttpAnswer answer) {
            EXPECT_STREQ(answer.content_type, "application/json");
            body = std::move(answer.body);
        };
        call.Reply(c.value ? &*c.value : nullptr, c.error, c.message);
        EXPECT_EQ(body, AsOneObject(c.value ? &*c.value : nullptr, c.client_transaction, 1, c.error,
                                    c.message))
            << c.what;
        EXPECT_TRUE(Json::accept(body)) << c.what;
    }
}

}  // namespace
}  // namespace kovra::alpaca
