// SPDX-License-Identifier: MIT
// What the HTTP session and the routes pass each other: a request, its
// answer, the callback that carries the answer back, and a plain-text answer.
// The session knows no routes and the routes know no socket.
#ifndef KOVRA_TOOLS_ALPACA_MESSAGE_H
#define KOVRA_TOOLS_ALPACA_MESSAGE_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace kovra::alpaca {

struct HttpRequest {
    std::string method;  // as sent: GET, PUT, ...
    std::string target;  // path and query
    std::string body;
    std::string peer{};  // the client's address and port, as "192.168.1.20:40312"
};

struct HttpAnswer {
    unsigned status = 200;
    const char* content_type = "application/json";  // a literal
    std::string body;
    // For the log: the client's ClientID and the ASCOM error in the body.
    std::uint32_t client_id = 0;
    int error = 0;
    std::string error_message;
};

// Called exactly once per request, from any thread.
using Answer = std::function<void(HttpAnswer)>;

// Turns a request into an answer, now or later.
using RequestHandler = std::function<void(const HttpRequest&, Answer)>;

// text with every byte that is not part of a well-formed UTF-8 sequence
// made '?': answers echo what clients sent, and say they are UTF-8.
inline std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80           ? 1
                             : (c >> 5) == 0x6  ? 2
                             : (c >> 4) == 0xE  ? 3
                             : (c >> 3) == 0x1E ? 4
                                                : 0;
        std::uint32_t point = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
            if ((next & 0xC0) != 0x80) {
                length = 0;
                break;
            }
            point = (point << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and points past U+10FFFF are not UTF-8 either.
        static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (length > 1 &&
            (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)))
            length = 0;
        if (length == 0) {
            out += '?';
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

// A plain-text answer, in UTF-8; the text ends in a newline.
inline HttpAnswer TextAnswer(unsigned status, std::string text) {
    text = ValidUtf8(text);
    if (text.empty() || text.back() != '\n') text += '\n';
    return HttpAnswer{status, "text/plain; charset=utf-8", std::move(text), 0, 0, {}};
}

}  // namespace kovra::alpaca

#endif
