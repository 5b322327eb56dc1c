// SPDX-License-Identifier: MIT
#include "common/helpers.h"

#include <cstdio>
#include <iostream>

namespace kovra::common {

// Writes prefixed messages to standard error and formats doubles in a 64-byte buffer, where
// snprintf cuts longer text.
void Complain(const std::string& message) { std::cerr << "kovra: " << message << std::endl; }

std::string Number(double value, const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace kovra::common
