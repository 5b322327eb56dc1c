// SPDX-License-Identifier: MIT
// The log of `kovra serve`: one line per request (time, client address and
// port, ClientID, method, member, HTTP status, ASCOM error number, duration)
// and one per pulse (direction, asked and measured length). Each line starts
// with its level as the journal reads it (<3> error, <4> warning, <5>
// notice, <6> info) and has no colour:
//
// clang-format off
//   <6>2026-12-30T16:54:18.123Z info 127.0.0.1:40312 ClientID=7 PUT pulseguide 200 error=0 0.21ms
//   <4>2026-12-30T16:54:19.002Z warning 127.0.0.1:40312 ClientID=7 PUT pulseguide 200 error=0x500 0.30ms: the adapter did not take the report; ...
//   <6>2026-12-30T16:54:18.323Z info pulse east asked=200ms measured=200.01ms
// clang-format on
//
// Requests answered without error are info, those refused (4xx, or an ASCOM
// error of the request) notice, failures to reach the adapter warning, the
// server's own faults error. The lines go to stderr, or to a file that is
// rotated once it passes a size (the one before kept as FILE.1).
#ifndef KOVRA_TOOLS_ALPACA_REQUEST_LOG_H
#define KOVRA_TOOLS_ALPACA_REQUEST_LOG_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "alpaca/device_types.h"
#include "alpaca/message.h"

namespace kovra::alpaca {

enum class LogLevel {
    kOff,       // nothing
    kErrors,    // requests refused or failed, and warnings
    kRequests,  // every request and every pulse
};

class RequestLog {
public:
    // To stderr, or to file when one is named; rotated past rotate_bytes.
    RequestLog(LogLevel level, std::string file, std::uintmax_t rotate_bytes = 4u << 20);
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // Whether the file named could be opened (true for stderr).
    bool ok() const { return out_ != nullptr; }
    bool Wants(int level) const;

    void Request(const std::string& client, const std::string& method, const std::string& target,
                 const HttpAnswer& answer, std::chrono::steady_clock::duration took);
    void Pulse(const PulseRecord& pulse);

    // The line for a request, without its level prefix; its level in level.
    static std::string RequestLine(const std::string& client, const std::string& method,
                                   const std::string& target, const HttpAnswer& answer,
                                   std::chrono::steady_clock::duration took, int& level);
    static std::string PulseLine(const PulseRecord& pulse);

private:
    void Write(int level, const std::string& text);

    LogLevel level_;
    std::string file_;
    std::uintmax_t rotate_bytes_;
    std::uintmax_t written_ = 0;
    std::FILE* out_ = nullptr;
};

// text with every control byte (C0, DEL, C1, and any byte that is not part
// of well-formed UTF-8) written as \xNN: what a client sent cannot move the
// cursor, recolour or clear the operator's terminal, or forge a line.
std::string EscapeControls(const std::string& text);

// Parses --log's word: off, errors or requests.
bool ParseLogLevel(const std::string& word, LogLevel& level);

}  // namespace kovra::alpaca

#endif
