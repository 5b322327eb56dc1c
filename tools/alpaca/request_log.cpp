// SPDX-License-Identifier: MIT
#include "alpaca/request_log.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "guide_lines.h"

namespace kovra::alpaca {
namespace {

// A smaller number is more serious: Wants depends on that order when it compares with kNotice, and
// Write prints the number itself as the <N> prefix on stderr.
constexpr int kError = 3, kWarning = 4, kNotice = 5, kInfo = 6;
constexpr std::size_t kLongestTarget = 120;
constexpr char kDevicePrefix[] = "/api/v1/telescope/0/";

const char* LevelName(int level) {
    switch (level) {
    case kError: return "error";
    case kWarning: return "warning";
    case kNotice: return "notice";
    default: return "info";
    }
}

// Printable ASCII only, so that a line stays one line whatever was sent.
std::string Printable(const std::string& text, std::size_t longest) {
    std::string out;
    for (char c : text) {
        // The length is tested before each append, so text of exactly longest characters stays
        // whole and only longer text gets the dots, which come on top of the limit.
        if (out.size() >= longest) {
            out += "...";
            break;
        }
        // A space becomes '?' too, because spaces separate the fields of a log line. Bytes from
        // 0x80 up fail one of the two tests whether char is signed or not.
        out += (c > ' ' && c < 0x7F) ? c : '?';
    }
    // The dash keeps the field in place when nothing was sent, so the fields after it do not
    // shift.
    return out.empty() ? "-" : out;
}

}  // namespace

std::string EscapeControls(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    auto escape = [&out](unsigned char byte) {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // At the last byte next is zero, which lies outside 0x80..0x9F, so the C1 test below
        // cannot match there.
        const unsigned char next =
            i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : '\0';
        // A byte that is not UTF-8 could be read by a terminal as a C1 control.
        const bool stray = c >= 0x80 && ValidUtf8(text.substr(i, 4)).front() == '?';
        // Stray bytes must be caught first: the branches below take c as the lead of a well-formed
        // sequence and trust the length it announces. Only the one byte is escaped, and the scan
        // resumes at the next.
        if (c < 0x20 || c == 0x7F || stray) {
            escape(c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080..U+009F
            // Both bytes of the pair are written out, so U+0085 (C2 85) becomes \xc2\x85, and the
            // extra step of i keeps the second from being looked at again.
            escape(c);
            escape(next);
            ++i;
        } else if (c >= 0x80) {
            // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is
            // 0xE, so three; what remains is four. The loop's own ++i accounts for the last byte
            // of the sequence.
            const std::size_t length = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
            out.append(text, i, length);
            i += length - 1;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

namespace {

std::string Milliseconds(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fms", ms);
    return text;
}

double ToMs(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string Now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    char text[64];
    const std::tm* utc = std::gmtime(&seconds);  // the context's thread alone calls it
    if (utc == nullptr) return "-";
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc->tm_year + 1900,
                  utc->tm_mon + 1, utc->tm_mday, utc->tm_hour, utc->tm_min, utc->tm_sec,
                  static_cast<int>(ms));
    return text;
}

// The tests run from worst to mildest, and the first match wins: status 500 is an error whatever
// the ASCOM number, status 200 with 0x500 a warning, status 200 with 0x401 or a plain 400 a
// notice.
int LevelOf(const HttpAnswer& answer) {
    if (answer.status >= 500) return kError;
    if (answer.error >= 0x500) return kWarning;
    if (answer.status != 200 || answer.error != 0) return kNotice;
    return kInfo;
}

}  // namespace

bool ParseLogLevel(const std::string& word, LogLevel& level) {
    if (word == "off") {
        level = LogLevel::kOff;
    } else if (word == "errors") {
        level = LogLevel::kErrors;
    } else if (word == "requests") {
        level = LogLevel::kRequests;
    } else {
        return false;
    }
    return true;
}

RequestLog::RequestLog(LogLevel level, std::string file, std::uintmax_t rotate_bytes)
    : level_(level), file_(std::move(file)), rotate_bytes_(rotate_bytes) {
    if (file_.empty()) {
        out_ = stderr;
        return;
    }
    // Append mode keeps the lines of earlier runs. On failure out_ stays null, which ok() reports
    // and Write takes as nothing to do.
    out_ = std::fopen(file_.c_str(), "a");
    if (out_ != nullptr) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file_, ec);
        // The size already there counts towards the rotation. When it cannot be read, file_size
        // returns the largest value, which would force a rotation at the first line, so counting
        // starts from 0.
        written_ = ec ? 0 : size;
    }
}

RequestLog::~RequestLog() {
    if (out_ != nullptr && out_ != stderr) std::fclose(out_);
}

bool RequestLog::Wants(int level) const {
    // kOff matches neither side and so refuses every level; kErrors lets 3, 4 and 5 through and
    // holds back 6.
    return level_ == LogLevel::kRequests || (level_ == LogLevel::kErrors && level <= kNotice);
}

std::string RequestLog::RequestLine(const std::string& client, const std::string& method,
                                    const std::string& target, const HttpAnswer& answer,
                                    std::chrono::steady_clock::duration took, int& level) {
    // The query string is left out of the log. Without a '?' find gives npos, and substr then
    // keeps the whole target.
    std::string path = target.substr(0, target.find('?'));
    // sizeof counts the terminating zero, hence the - 1: /api/v1/telescope/0/pulseguide is logged
    // as pulseguide.
    if (path.rfind(kDevicePrefix, 0) == 0) path = path.substr(sizeof kDevicePrefix - 1);
    level = LevelOf(answer);
    std::string line = client + " ClientID=" + std::to_string(answer.client_id) + " " +
                       Printable(method, 16) + " " + Printable(path, kLongestTarget) + " " +
                       std::to_string(answer.status);
    char error[24];
    // Zero prints as error=0 and 1280 as error=0x500; the trailing space parts it from the
    // duration.
    std::snprintf(error, sizeof error, answer.error ? " error=0x%X " : " error=%d ", answer.error);
    line += error + Milliseconds(ToMs(took));
    // A refusal's reason: the ASCOM message, or the first line of a plain-text answer.
    std::string why = answer.error_message;
    if (why.empty() && answer.status != 200) why = answer.body.substr(0, answer.body.find('\n'));
    // The cut counts bytes and may split a UTF-8 character; EscapeControls on the next line then
    // writes the leftover bytes as \xNN.
    if (!why.empty()) line += ": " + why.substr(0, 200);
    return EscapeControls(line);
}

std::string RequestLog::PulseLine(const PulseRecord& pulse) {
    // The direction in the tool's words: ASCOM's number names the line.
    const GuideLine* guide_line = LineOfMask(kLineMasks[pulse.direction & 3]);
    std::string line = std::string("pulse ") + guide_line->direction +
                       " asked=" + std::to_string(pulse.asked_ms) + "ms measured=";
    line += pulse.end ? Milliseconds(ToMs(*pulse.end - pulse.start)) : std::string("-");
    return line;
}

void RequestLog::Request(const std::string& client, const std::string& method,
                         const std::string& target, const HttpAnswer& answer,
                         std::chrono::steady_clock::duration took) {
    // The level is worked out before the line is built, so a request that is filtered out costs no
    // formatting.
    if (!Wants(LevelOf(answer))) return;
    int level = kInfo;
    const std::string line = RequestLine(client, method, target, answer, took, level);
    Write(level, line);
}

void RequestLog::Pulse(const PulseRecord& pulse) {
    if (Wants(kInfo)) Write(kInfo, PulseLine(pulse));
}

void RequestLog::Write(int level, const std::string& text) {
    if (out_ == nullptr) return;
    // Text from RequestLine is escaped already and holds no control bytes, so this second pass
    // leaves it as it is. The newline is added afterwards, or it would be escaped as well.
    std::string line = Now() + " " + LevelName(level) + " " + EscapeControls(text) + "\n";
    if (out_ == stderr) line = "<" + std::to_string(level) + ">" + line;
    (void)std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
    if (out_ == stderr) return;
    written_ += line.size();
    // The check follows the write, so a line is never split between two files and a file may pass
    // the limit by part of its last line.
    if (written_ < rotate_bytes_) return;
    // The file is rotated: FILE.1 is the one before.
    std::fclose(out_);
    std::error_code ec;
    // This replaces an earlier FILE.1, so one old file is kept. The stream is closed first because
    // Windows does not normally rename a file that is open.
    std::filesystem::rename(file_, file_ + ".1", ec);
    // If the file cannot be opened again, out_ is null and later calls to Write return at once.
    out_ = std::fopen(file_.c_str(), "w");
    written_ = 0;
}

}  // namespace kovra::alpaca
