// SPDX-License-Identifier: MIT
// Alpaca's parameters: query strings and form bodies, and the booleans the
// API allows (in any casing).
#ifndef KOVRA_TOOLS_ALPACA_FORM_H
#define KOVRA_TOOLS_ALPACA_FORM_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kovra::alpaca {

// name=value pairs joined by '&', each part URL-decoded ('+' a space, %XX a
// byte; a '%' that starts no escape stays as it is).
class Form {
public:
    Form() = default;
    explicit Form(const std::string& text);

    // The first value of name: exactly as spelled (a PUT's form), or in any
    // casing (a GET's query).
    const std::string* Find(const std::string& name, bool any_case) const;
    // Whether name is given more than once (matched as Find matches it).
    bool Repeated(const std::string& name, bool any_case) const;

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
};

std::string UrlDecode(const std::string& text);

// Numbers in a form: common/numbers.h.
std::optional<bool> ParseBool(const std::string& text);  // true/false, any casing

}  // namespace kovra::alpaca

#endif
