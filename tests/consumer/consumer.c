// SPDX-License-Identifier: MIT
/* A host program built against an installed kovra. It touches no device:
   before KOVRA_Open no adapter is bound, so a command must fail. */
#include <kovra.h>
#include <stdio.h>

int main(void) {
    unsigned char result = KOVRA_RAMAssert();
    KOVRA_Close();
    printf("KOVRA_RAMAssert before KOVRA_Open returned %u\n", (unsigned)result);
    return result == 0 ? 0 : 1;
}
