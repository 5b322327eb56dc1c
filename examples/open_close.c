// SPDX-License-Identifier: MIT
/* Opens the adapter, says whether one was found, reports its state, and
   closes it again. */
#include <stdio.h>

#include "kovra.h"

int main(void) {
    int32_t ram, rap, dec_minus, dec_plus, led;
    if (!KOVRA_Open()) {
        printf("No adapter found.\n");
        return 1;
    }
    if (KOVRA_Status(&ram, &rap, &dec_minus, &dec_plus, &led)) {
        printf("Adapter found: RA-=%d RA+=%d Dec-=%d Dec+=%d LED=%d\n", (int)ram, (int)rap,
               (int)dec_minus, (int)dec_plus, (int)led);
    } else {
        printf("Adapter found, but its state could not be read.\n");
    }
    KOVRA_Close();
    return 0;
}
