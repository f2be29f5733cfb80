#pragma once

#include <cstdint>
#include <limits>

namespace qf {

// a + b, held at the type's bounds instead of overflowing: the pollers add intervals that come
// from the network, and an absurd one must not wrap round into a short wait.
constexpr std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

} // namespace qf
