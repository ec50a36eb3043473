// SPDX-License-Identifier: ISC
// A computed double as memory holds it.
#pragma once

namespace support {

// value rounded to a double. On the i386's x87 unit a computed double may
// still sit in an 80-bit register, where 5 x 0.2 is above 1.0 although the
// stored product is 1.0: compare amounts only once they are stored.
inline double stored_double(double value) {
    volatile double kept = value;
    return kept;
}

}  // namespace support
