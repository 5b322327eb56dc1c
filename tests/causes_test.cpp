// SPDX-License-Identifier: MIT
// The table of failure causes: each row, the facts that choose it, and what
// its message must tell the user.
#include "common/causes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovra::common {
namespace {

// Checks that a set of failure facts leads to the right cause and to a message with the advice a
// user needs. Facts fills in what was being done, the kind of error and its text; the tests then
// add the facts a case turns on, such as path, groups and user. The table gives the same facts to
// CauseOf and to Explain, so cause and wording are checked together, while the last test looks at
// Explain's wording alone.
FailureFacts Facts(Doing doing, ErrorKind kind, const std::string& text = "") {
    FailureFacts facts;
    facts.doing = doing;
    facts.kind = kind;
    facts.error_text = text;
    return facts;
}

TEST(Causes, EachRowIsChosenByItsFactsAndSaysWhatToDo) {
    // Shares its doing and kind with the "no adapter" row below; the in_use text is what turns
    // kNoAdapter into kInUse.
    FailureFacts in_use = Facts(Doing::kOpen, ErrorKind::kNone);
    in_use.in_use = "the adapter is in use by another kovra process (pid 4242)";

    FailureFacts not_in_group = Facts(Doing::kOpen, ErrorKind::kPermission, "Permission denied");
    not_in_group.path = "/dev/hidraw3";
    not_in_group.rule_installed = true;
    not_in_group.groups = {"plugdev"};
    not_in_group.user = "pi";

    // Copied from the facts above, so path, user and error stay equal and only the two facts set
    // here separate kNoRule from kNotInGroup.
    FailureFacts no_rule = not_in_group;
    no_rule.rule_installed = false;
    no_rule.adapter_at_path = true;

    FailureFacts virtual_file =
        Facts(Doing::kVirtualFile, ErrorKind::kPermission, "Permission denied");
    virtual_file.path = "/tmp/adapter";

    struct Case {
        const char* name;
        FailureFacts facts;
        Cause cause;
        std::vector<std::string> says;
    };
    // The same kTimedOut gives kWriteTimedOut for a write but kReadTimedOut for a read, so both
    // doing and kind matter.
    const Case cases[] = {
        {"in use", in_use, Cause::kInUse, {"in use by another kovra process (pid 4242)"}},
        {"not in plugdev",
         not_in_group,
         Cause::kNotInGroup,
         {"/dev/hidraw3 could not be opened for lack of permission", "group plugdev",
          "pi is not in it", "sudo adduser pi plugdev", "log out and in again"}},
        {"no rule",
         no_rule,
         Cause::kNoRule,
         {"the adapter is at /dev/hidraw3, but it could not be opened for lack of permission",
          "install the udev rule 60-kovra.rules"}},
        {"unplugged while writing",
         Facts(Doing::kWrite, ErrorKind::kGone, "No such device"),
         Cause::kUnplugged,
         {"No such device", "unplugged"}},
        {"write timed out",
         Facts(Doing::kWrite, ErrorKind::kTimedOut, "Connection timed out"),
         Cause::kWriteTimedOut,
         {"stopped taking reports", "firmware", "unplug it"}},
        {"read timed out",
         Facts(Doing::kRead, ErrorKind::kTimedOut),
         Cause::kReadTimedOut,
         {"sent no report", "firmware"}},
        {"virtual file",
         virtual_file,
         Cause::kVirtualFile,
         {"KOVRA_VIRTUAL_FILE: /tmp/adapter: Permission denied"}},
        {"no adapter",
         Facts(Doing::kOpen, ErrorKind::kNone),
         Cause::kNoAdapter,
         {"no adapter found (USB 134a:9020)", "kovra --virtual status"}},
        {"anything else",
         Facts(Doing::kWrite, ErrorKind::kOther, "Broken pipe"),
         Cause::kOther,
         {"did not take the report (Broken pipe)", "USB connection"}},
    };
    // EXPECT lets the remaining rows run after a mismatch, and c.name tells which row failed.
    for (const Case& c : cases) {
        EXPECT_EQ(CauseOf(c.facts), c.cause) << c.name;
        const std::string message = Explain(c.facts);
        for (const std::string& part : c.says) {
            EXPECT_NE(message.find(part), std::string::npos) << c.name << ": " << message;
        }
    }
}

// One group gives "group plugdev" and "not in it"; two must be joined with "or" and take the
// plural "groups" and "them".
TEST(Causes, ANodeThatSeveralGroupsMayOpenNamesThemAll) {
    FailureFacts facts = Facts(Doing::kOpen, ErrorKind::kPermission);
    facts.rule_installed = true;
    facts.groups = {"plugdev", "dialout"};
    facts.user = "ann";
    const std::string message = Explain(facts);
    EXPECT_NE(message.find("groups plugdev or dialout"), std::string::npos) << message;
    EXPECT_NE(message.find("ann is not in them"), std::string::npos) << message;
}

}  // namespace
}  // namespace kovra::common
