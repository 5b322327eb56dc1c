// SPDX-License-Identifier: MIT
// The five codes of one KOVRA_Status call, for tests that compare them whole.
#ifndef KOVRA_TESTS_SUPPORT_STATUS_CODES_H
#define KOVRA_TESTS_SUPPORT_STATUS_CODES_H

#include <cstdint>
#include <ostream>

#include "library.h"

namespace kovra::test_support {

// 7 is no code: a field that a failed call must not have written.
struct Codes {
    std::int32_t ram = 7, rap = 7, dec_minus = 7, dec_plus = 7, led = 7;
    bool operator==(const Codes& other) const {
        return ram == other.ram && rap == other.rap && dec_minus == other.dec_minus &&
               dec_plus == other.dec_plus && led == other.led;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Codes& c) {
    return out << "{" << c.ram << ", " << c.rap << ", " << c.dec_minus << ", " << c.dec_plus << ", "
               << c.led << "}";
}

inline bool ReadStatus(Library& library, Codes& codes) {
    return library.Status(&codes.ram, &codes.rap, &codes.dec_minus, &codes.dec_plus, &codes.led);
}

}  // namespace kovra::test_support

#endif
