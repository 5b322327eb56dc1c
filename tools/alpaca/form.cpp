// SPDX-License-Identifier: MIT
#include "form.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace kovra::alpaca {
namespace {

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

bool AllDigits(const std::string& text, std::size_t from) {
    if (from >= text.size()) return false;
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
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
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        if (!part.empty()) {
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

std::optional<std::uint32_t> ParseUint32(const std::string& text) {
    if (!AllDigits(text, 0) || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::int32_t> ParseInt32(const std::string& text) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::size_t from = negative ? 1 : 0;
    if (!AllDigits(text, from)) return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > 2147483647LL) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<double> ParseDouble(const std::string& text) {
    // [-+]digits[.digits][(e|E)[-+]digits], or .digits: what strtod reads in
    // the C locale, less its hexadecimal, infinity and NaN forms.
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
    std::size_t digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
        if (!AllDigits(text, i)) return std::nullopt;
        i = n;
    }
    if (i != n) return std::nullopt;
    const double value = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<bool> ParseBool(const std::string& text) {
    if (SameNoCase(text, "true")) return true;
    if (SameNoCase(text, "false")) return false;
    return std::nullopt;
}

}  // namespace kovra::alpaca
