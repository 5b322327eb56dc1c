// SPDX-License-Identifier: MIT
#include "alpaca/form.h"

#include <cctype>

namespace kovra::alpaca {
namespace {

// Splits a query string or form body into decoded name and value pairs, kept in the order they
// came, and looks names up among them. The constructor cuts at the separators first and decodes
// each piece after, so an escaped '&' or '=' stays part of its name or value. Find and Repeated
// share one matching rule, chosen by the caller on each call.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string UrlDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            // Only a literal '+' becomes a space; "%2B" decodes to 2 * 16 + 11 = 43, a '+' that is
            // kept.
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
                   HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

Form::Form(const std::string& text) {
    std::size_t start = 0;
    // Ends because the last piece sets start to size + 1; empty pieces, as in "a=1&&b=2", are
    // skipped.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        if (!part.empty()) {
            // The first '=' divides: "a=b=c" is the name "a" with the value "b=c".
            const std::size_t eq = part.find('=');
            if (eq == std::string::npos) {
                pairs_.emplace_back(UrlDecode(part), "");
            } else {
                pairs_.emplace_back(UrlDecode(part.substr(0, eq)), UrlDecode(part.substr(eq + 1)));
            }
        }
        start = end + 1;
    }
}

const std::string* Form::Find(const std::string& name, bool any_case) const {
    for (const auto& pair : pairs_) {
        // The pointer is into pairs_, so it is good only while the Form lives unchanged.
        if (any_case ? SameNoCase(pair.first, name) : pair.first == name) return &pair.second;
    }
    return nullptr;
}

bool Form::Repeated(const std::string& name, bool any_case) const {
    int seen = 0;
    for (const auto& pair : pairs_) {
        if (any_case ? SameNoCase(pair.first, name) : pair.first == name) ++seen;
    }
    return seen > 1;
}

std::optional<bool> ParseBool(const std::string& text) {
    if (SameNoCase(text, "true")) return true;
    if (SameNoCase(text, "false")) return false;
    return std::nullopt;
}

}  // namespace kovra::alpaca
