// What the live states of quorvane's four share. Each state (its own header,
// companion/four/<name>_state.hpp) holds the periods, the step state of
// quorvane's own step headers (the code the batch kernels run), the values
// read back, the bar count and the last result. `step` moves one bar,
// `peek` computes it on a copy of the small step state and reads the ring
// without pushing, `extend` is `step` over a run of bars (runs of doubles at
// any address, as the batch kernels take them). Each writes and reads its
// bytes form; a read takes only fields some state could hold, each checked
// against the others (possible()).
#pragma once

#include <quorvane/steps/arithmetic.hpp>

#include <bit>
#include <cstddef>
#include <cstdint>

namespace quorvane::tools::live {

using steps::kNaN;

// A book's states, column-wise (live_columns.hpp): reads and writes the
// members of the states it is made from and gives back.
template <class State>
class Columns;

// Output k of a bar's values: a double, or several read by index.
inline double line(double value, std::size_t) { return value; }
template <class Out>
    requires requires(const Out& out) { out[0]; }
inline double line(const Out& out, std::size_t k) {
    return out[k];
}

// What a snapshot's fields are checked with.
inline bool is_nan(double x) { return x != x; }
inline bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
// The same bits, or both NaN (of any payload).
inline bool same_value(double a, double b) { return same_bits(a, b) || (is_nan(a) && is_nan(b)); }
// More bars than any state sees (a book's counts are int64).
inline constexpr std::uint64_t kMostBars = INT64_MAX;

}  // namespace quorvane::tools::live
