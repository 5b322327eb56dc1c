/* SPDX-License-Identifier: MIT */
/* kovra-host-holding: a host program that guides through the library, for
   tests in a guest: binds the adapter, prints "bound" on a line of its own,
   holds it, asserting and deasserting RA plus once a second, until SIGTERM
   or for SECONDS at most, and closes it. Exits 0 when every call succeeded,
   1 when KOVRA_Open found no adapter or a call failed.
     kovra-host-holding SECONDS */
#define _POSIX_C_SOURCE 200809L
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "kovra.h"

static volatile sig_atomic_t stop = 0;

static void Stop(int signal) {
    (void)signal;
    stop = 1;
}

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? atoi(argv[1]) : 1;
    int failed = 0;
    struct sigaction on_term = {0};
    on_term.sa_handler = Stop;
    sigaction(SIGTERM, &on_term, NULL);
    if (!KOVRA_Open()) {
        printf("no adapter\n");
        return 1;
    }
    printf("bound\n");
    fflush(stdout);
    for (int i = 0; i < seconds && !stop; ++i) {
        failed |= !KOVRA_RAPAssert();
        const struct timespec pulse = {0, 20000000L}; /* 20 ms */
        nanosleep(&pulse, NULL);
        failed |= !KOVRA_RAPDeassert();
        sleep(1); /* cut short by SIGTERM */
    }
    KOVRA_Close();
    return failed;
}
