// SPDX-License-Identifier: MIT
#include "common/causes.h"

namespace kovra::common {
namespace {

// Picks one cause for a failed use of the adapter and builds the one-line message that goes with
// it. Each cause has a test and a message function, paired in kRows; RowOf walks that table and
// returns the first row whose test passes. CauseOf and Explain both go through RowOf, so the cause
// and the words always agree. Several tests are loose on their own and rely on earlier rows having
// taken the narrower cases.
std::string Joined(const std::vector<std::string>& words, const char* last) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += i + 1 == words.size() ? last : ", ";
        text += words[i];
    }
    return text;
}

// Worded so that "could not be opened" can follow: "the adapter is at PATH, but it could not be
// opened", or just "PATH could not be opened".
std::string Where(const FailureFacts& f) {
    if (f.path.empty()) return "the adapter";
    return f.adapter_at_path ? "the adapter is at " + f.path + ", but it" : f.path;
}

std::string InUse(const FailureFacts& f) { return f.in_use; }

std::string NotInGroup(const FailureFacts& f) {
    // With no user name known, the shell fills in $USER when the command is run.
    const std::string user = f.user.empty() ? "$USER" : f.user;
    // front() needs a non-empty list, which IsNotInGroup has checked.
    const std::string group = f.groups.front();
    return Where(f) + " could not be opened for lack of permission: the node lets the group" +
           (f.groups.size() > 1 ? "s " : " ") + Joined(f.groups, " or ") +
           " read and write it, and " + user + " is not in " +
           (f.groups.size() > 1 ? "them" : "it") + " (in this login): run 'sudo adduser " + user +
           " " + group + "', then log out and in again";
}

std::string NoRule(const FailureFacts& f) {
    return Where(f) +
           " could not be opened for lack of permission: install the udev rule 60-kovra.rules "
           "(see the README) and replug the adapter";
}

std::string Unplugged(const FailureFacts& f) {
    const std::string what = f.doing == Doing::kOpen ? "opening" : "using";
    return "the adapter went away while " + what + " it (" + f.error_text +
           "): was it unplugged? Plug it in and try again";
}

std::string WriteTimedOut(const FailureFacts&) {
    return "the adapter stopped taking reports (the write timed out): its firmware may be "
           "stuck; unplug it and plug it in again";
}

std::string ReadTimedOut(const FailureFacts&) {
    return "the adapter sent no report in time, so its state is unknown: its firmware may be "
           "stuck; unplug it and plug it in again";
}

std::string VirtualFile(const FailureFacts& f) {
    return "KOVRA_VIRTUAL_FILE: " + f.path + ": " + f.error_text + "; fix the file or remove it";
}

std::string NoAdapter(const FailureFacts&) {
    return "no adapter found (USB 134a:9020); check that it is plugged in, or try "
           "'kovra --virtual status' to see the tool work without one";
}

std::string Other(const FailureFacts& f) {
    const std::string what = f.doing == Doing::kWrite  ? "did not take the report"
                             : f.doing == Doing::kRead ? "did not report its state"
                                                       : "could not be opened";
    return "the adapter " + what + (f.error_text.empty() ? "" : " (" + f.error_text + ")") +
           "; check its USB connection and try again";
}

bool IsInUse(const FailureFacts& f) { return !f.in_use.empty(); }
bool IsNotInGroup(const FailureFacts& f) {
    return f.kind == ErrorKind::kPermission && f.rule_installed && !f.groups.empty();
}
// Tests the kind alone: permission failures with the rule and a group known were taken by the row
// before.
bool IsNoRule(const FailureFacts& f) { return f.kind == ErrorKind::kPermission; }
bool IsUnplugged(const FailureFacts& f) { return f.kind == ErrorKind::kGone; }
bool IsWriteTimedOut(const FailureFacts& f) {
    return f.kind == ErrorKind::kTimedOut && f.doing == Doing::kWrite;
}
// Writes that timed out are already taken, so this also covers a timeout while opening.
bool IsReadTimedOut(const FailureFacts& f) { return f.kind == ErrorKind::kTimedOut; }
// Must come before the permission rows, or a record file that may not be read would bring advice
// about udev rules.
bool IsVirtualFile(const FailureFacts& f) { return f.doing == Doing::kVirtualFile; }
// Default facts end here too, as doing starts as kOpen.
bool IsNoAdapter(const FailureFacts& f) { return f.doing == Doing::kOpen; }
bool Always(const FailureFacts&) { return true; }

// The first row whose test the facts pass gives the message; the order is
// the order of precedence.
struct Row {
    Cause cause;
    bool (*applies)(const FailureFacts&);
    std::string (*message)(const FailureFacts&);
};
// For example, a permission error on opening with the rule installed and one group listed passes
// IsNotInGroup, IsNoRule and IsNoAdapter; the first of them gives the answer.
constexpr Row kRows[] = {
    {Cause::kInUse, IsInUse, InUse},
    {Cause::kVirtualFile, IsVirtualFile, VirtualFile},
    {Cause::kNotInGroup, IsNotInGroup, NotInGroup},
    {Cause::kNoRule, IsNoRule, NoRule},
    {Cause::kUnplugged, IsUnplugged, Unplugged},
    {Cause::kWriteTimedOut, IsWriteTimedOut, WriteTimedOut},
    {Cause::kReadTimedOut, IsReadTimedOut, ReadTimedOut},
    {Cause::kNoAdapter, IsNoAdapter, NoAdapter},
    {Cause::kOther, Always, Other},
};

const Row& RowOf(const FailureFacts& facts) {
    for (const Row& row : kRows) {
        if (row.applies(facts)) return row;
    }
    // Not reached while the last row's test is Always; it names that same row.
    return kRows[sizeof kRows / sizeof kRows[0] - 1];
}

}  // namespace

Cause CauseOf(const FailureFacts& facts) { return RowOf(facts).cause; }

std::string Explain(const FailureFacts& facts) { return RowOf(facts).message(facts); }

}  // namespace kovra::common
