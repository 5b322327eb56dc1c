// SPDX-License-Identifier: MIT
// Makes a test process safe for serving FUSE mounts from its own threads.
//
// If such a process dies while one of its threads waits on its own mount, it
// can never exit: the server that would answer died with it. So the process
// moves into a private mount namespace before any thread starts (its mounts
// vanish with it and the machine never sees them), and fatal signals
// force-unmount every guarded mount before the process dies.
#ifndef KOVRA_TESTS_EMULATED_HIDRAW_PROCESS_GUARD_H
#define KOVRA_TESTS_EMULATED_HIDRAW_PROCESS_GUARD_H

namespace kovra::emulated {

// Call first thing in main(), before any thread starts. Returns false when
// the private namespace cannot be made (not root, say); SkipReason then says
// why. The signal handlers are installed either way.
bool PrepareTestProcess() noexcept;

// nullptr when emulated nodes can be served in this process; otherwise a
// message that says why not, for a test to skip with.
const char* SkipReason() noexcept;

// Registers a mount point for forced unmounting on a fatal signal. Returns a
// slot for UnguardMount, or -1 when every slot is taken.
int GuardMount(const char* path) noexcept;
void UnguardMount(int slot) noexcept;

}  // namespace kovra::emulated

#endif
