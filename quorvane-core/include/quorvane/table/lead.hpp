// What an indicator's `lead` (drive.hpp: its own loop over a series from a
// fresh state) shares: the series moved a stretch at a time up to its first
// bar with a non-finite input.
#pragma once

#include <cstddef>

#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/lanes.hpp"

namespace quorvane::table {

// Bars a stretch: its inputs are still in the cache when they are checked.
inline constexpr std::size_t kStretch = 64;

// write(a, b) gives the outputs of the bars [a, b), stretch after stretch;
// each stretch's inputs are checked after it is written (a bar's outputs
// never read a later bar's inputs), and from the first bar with a
// non-finite input on the drivers' steps write over what it wrote. Gives
// that first bar (n when there is none).
template <std::size_t N, class Write>
std::size_t finite_stretches(const std::byte* const* from, std::size_t n, Write write) {
    using V = LaneVector;
    constexpr std::size_t kD = sizeof(double);
    std::size_t t = 0;
    while (t < n) {
        const std::size_t end = t + kStretch < n ? t + kStretch : n;
        write(t, end);
        unsigned finite_lanes = lanes::kAll;
        std::size_t k = t;
        for (; k + kLanes <= end; k += kLanes) {
            for (std::size_t i = 0; i < N; ++i) finite_lanes &= lanes::bits(steps::is_finite(steps::load<V>(from[i] + k * kD)));
        }
        bool finite = finite_lanes == lanes::kAll;
        for (; k < end; ++k) {
            for (std::size_t i = 0; i < N; ++i) finite &= steps::is_finite(steps::load<double>(from[i] + k * kD));
        }
        if (!finite) {
            for (;; ++t) {
                bool all = true;
                for (std::size_t i = 0; i < N; ++i) all &= steps::is_finite(steps::load<double>(from[i] + t * kD));
                if (!all) return t;
            }
        }
        t = end;
    }
    return n;
}

}  // namespace quorvane::table
