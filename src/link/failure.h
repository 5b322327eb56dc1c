// SPDX-License-Identifier: MIT
// Why a call failed, kept for C++ callers such as the tools: the step that
// failed and the system's error for it (an errno value, or a Win32 error
// code on Windows; 0 when the system gave none). The C functions still
// answer only 1 or 0.
#ifndef KOVRA_LINK_FAILURE_H
#define KOVRA_LINK_FAILURE_H

namespace kovra {

enum class FailedStep : int {
    kNone = 0,        // nothing has failed
    kNotBound,        // no adapter was bound
    kListInterfaces,  // the set of HID interfaces could not be made
    kNoAdapter,       // the scan met no adapter it could open (error: the last refused open's)
    kWrite,           // an output report was not written
    kRead,            // no input report could be read
};

struct Failure {
    FailedStep step = FailedStep::kNone;
    int error = 0;
};

}  // namespace kovra

#endif
