/* SPDX-License-Identifier: MIT */
/* kovra-host-holding: a host program that guides through the library, for
   tests in a guest: binds the adapter, prints "bound" on a line of its own,
   holds it for SECONDS, asserting and deasserting RA plus once a second, and
   closes it. Exits 0 when every call succeeded, 1 when KOVRA_Open found no
   adapter or a call failed.
     kovra-host-holding SECONDS */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "kovra.h"

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? atoi(argv[1]) : 1;
    int failed = 0;
    if (!KOVRA_Open()) {
        printf("no adapter\n");
        return 1;
    }
    printf("bound\n");
    fflush(stdout);
    for (int i = 0; i < seconds; ++i) {
        failed |= !KOVRA_RAPAssert();
        usleep(20000);
        failed |= !KOVRA_RAPDeassert();
        sleep(1);
    }
    KOVRA_Close();
    return failed;
}
