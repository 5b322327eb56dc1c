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
};

struct HttpAnswer {
    unsigned status = 200;
    std::string content_type = "application/json";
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

// A plain-text answer; the text ends in a newline.
inline HttpAnswer TextAnswer(unsigned status, std::string text) {
    if (text.empty() || text.back() != '\n') text += '\n';
    return HttpAnswer{status, "text/plain; charset=utf-8", std::move(text), 0, 0, {}};
}

}  // namespace kovra::alpaca

#endif
