// SPDX-License-Identifier: MIT
/* A guide pulse of 500 ms on RA plus (east), then the adapter's state. */
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#include <stdio.h>

#include <kovra.h>

#ifdef _WIN32
#include <windows.h>
static void sleep_ms(unsigned milliseconds) { Sleep(milliseconds); }
#else
#include <time.h>
static void sleep_ms(unsigned milliseconds) {
    struct timespec wait = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
    nanosleep(&wait, NULL);
}
#endif

static int pulse_east(unsigned milliseconds) {
    if (!KOVRA_Open()) return -1;              /* no adapter found */
    if (!KOVRA_RAPAssert()) { KOVRA_Close(); return -1; }
    sleep_ms(milliseconds);                    /* the host keeps the time */
    KOVRA_RAPDeassert();

    int32_t ram, rap, dec_minus, dec_plus, led;
    if (KOVRA_Status(&ram, &rap, &dec_minus, &dec_plus, &led))
        printf("RA plus is %s\n", rap == KOVRA_ASSERTED ? "asserted" : "deasserted");
    KOVRA_Close();
    return 0;
}

int main(void) {
    if (pulse_east(500) != 0) {
        fprintf(stderr, "no adapter found\n");
        return 1;
    }
    return 0;
}
