// SPDX-License-Identifier: MIT
// Runs N commands and N status calls on a platform that does nothing, for
// counting instructions under callgrind: the difference between two values
// of N, divided, is the cost of one call with start-up taken out.
#include <cstdlib>

#include "library.h"
#include "link/null_platform.h"

int main(int argc, char** argv) {
    const long n = argc > 1 ? std::atol(argv[1]) : 1000;
    const bool status = argc > 2 && argv[2][0] == 's';
    kovra::NullPlatform platform;
    kovra::Library library(platform);
    library.record().adapter = 1;  // the null backend finds nothing, but serves any handle
    std::int32_t out[5];
    int ok = 0;
    for (long i = 0; i < n; ++i) {
        ok += status ? library.Status(&out[0], &out[1], &out[2], &out[3], &out[4])
                     : library.RAPAssert();
    }
    return ok == n ? 0 : 1;
}
