// SPDX-License-Identifier: MIT
// The bytes in use on every heap of this process, for tests that check that
// something gives back all the memory it takes. (Wine answers
// GetProcessHandleCount with 0, so memory is what can be watched here.)
#ifndef KOVRA_TESTS_WINDOWS_HEAP_USAGE_H
#define KOVRA_TESTS_WINDOWS_HEAP_USAGE_H

#include <windows.h>

#include <cstddef>
#include <vector>

namespace kovra::test_support {

inline std::size_t HeapBytesInUse() {
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 8);
    heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
    std::size_t total = 0;
    for (HANDLE heap : heaps) {
        if (!HeapLock(heap)) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heap, &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) total += entry.cbData;
        }
        HeapUnlock(heap);
    }
    return total;
}

}  // namespace kovra::test_support

#endif
