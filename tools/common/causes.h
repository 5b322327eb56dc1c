// SPDX-License-Identifier: MIT
// Why the adapter could not be used, in words, with the remedy that fits:
// one table of causes and messages, for the tool and for kovra serve alike.
// The facts are gathered by the caller (the library's kept failure, the
// system's error sorted by the tool's OS layer, what the node allows); this
// file only chooses the row and fills it in.
#ifndef KOVRA_TOOLS_COMMON_CAUSES_H
#define KOVRA_TOOLS_COMMON_CAUSES_H

#include <string>
#include <vector>

namespace kovra::common {

// What the tool was doing when it failed.
// kVirtualFile: reading or writing the virtual adapter's record file.
enum class Doing { kOpen, kWrite, kRead, kVirtualFile };

// The system's error, sorted: the same rows serve errno and Win32 codes.
enum class ErrorKind { kNone, kPermission, kGone, kTimedOut, kOther };

struct FailureFacts {
    Doing doing = Doing::kOpen;
    ErrorKind kind = ErrorKind::kNone;
    std::string error_text;        // the system's words for the error ("Permission denied")
    std::string path;              // the node or file concerned, when known
    bool adapter_at_path = false;  // the system says the node is the adapter's
    std::string in_use;            // the claim's refusal ("the adapter is in use by ...")
    // A node refused for lack of permission: whether the udev rule is
    // installed, the groups that the node lets read and write, and the user.
    bool rule_installed = false;
    std::vector<std::string> groups;
    std::string user;
};

// The row of the table that the facts fit, by name, for tests.
enum class Cause {
    kInUse,
    kNotInGroup,
    kNoRule,
    kUnplugged,
    kWriteTimedOut,
    kReadTimedOut,
    kVirtualFile,
    kNoAdapter,
    kOther,
};

Cause CauseOf(const FailureFacts& facts);

// One line: what happened, then what to do.
std::string Explain(const FailureFacts& facts);

}  // namespace kovra::common

#endif
