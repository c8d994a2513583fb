// Wilder's directional movement, a part of a state (step.hpp): from the
// previous bar, the up move h - h_prev and the down move l_prev - l; +DM is
// the up move when it is larger than the down move and positive, -DM the
// down move when it is larger than the up move and positive, else 0 (equal
// moves give none); the true range is max(max(h - l, |h - c_prev|),
// |l - c_prev|) (steps/true_range.hpp). +DM, -DM and the true range each go
// through Wilder's smoothed sum; the directional indicators are 100 * DM
// sum / TR sum (0 when the TR sum is 0), from the bar where the sums first
// have values.
#pragma once

#include <cstdint>

#include "quorvane/steps/true_range.hpp"
#include "quorvane/table/averages.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::table {

// A bar's +DM and -DM from the previous bar's high and low; over doubles or
// lanes (lanes.hpp).
template <class D>
struct DirectionalMoves {
    D plus;
    D minus;
};

template <class D>
inline DirectionalMoves<D> directional_moves(D high, D low, D prev_high, D prev_low) {
    const D zero = steps::splat<D>(0.0);
    const D up = high - prev_high;
    const D down = prev_low - low;
    return {(up > down && up > zero) ? up : zero, (down > up && down > zero) ? down : zero};
}

// 100 * a / b, 0 when b is 0.
template <class D>
inline D ratio100(D a, D b) {
    const D zero = steps::splat<D>(0.0);
    return b != zero ? steps::splat<D>(100.0) * a / b : zero;
}

// The directional indicators of a series. The first bar is only kept (the
// sums start with the second); `update` gives whether +DI and -DI have
// values.
template <class D>
struct DirectionalPartOf {
    std::uint64_t started = 0;  // 1 once a bar has been kept
    D high{};                   // the previous bar's
    D low{};
    D close{};
    WilderSumPartOf<D> plus;
    WilderSumPartOf<D> minus;
    WilderSumPartOf<D> range;
    static constexpr auto fields =
        fields_of(&DirectionalPartOf::started, &DirectionalPartOf::high, &DirectionalPartOf::low,
                  &DirectionalPartOf::close, &DirectionalPartOf::plus, &DirectionalPartOf::minus,
                  &DirectionalPartOf::range);

    bool ready(const WilderWeights& w) const { return range.ready(w); }

    bool update(D h, D l, D c, const WilderWeights& w, D& plus_di, D& minus_di) {
        if (started == 0) {
            started = 1;
            high = h;
            low = l;
            close = c;
            return false;
        }
        const DirectionalMoves<D> moves = directional_moves(h, l, high, low);
        plus.update(moves.plus, w);
        minus.update(moves.minus, w);
        const bool full = range.update(steps::true_range(h, l, close), w);
        high = h;
        low = l;
        close = c;
        if (!full) return false;
        plus_di = ratio100(plus.value, range.value);
        minus_di = ratio100(minus.value, range.value);
        return true;
    }

    bool valid(const WilderWeights& w) const {
        const bool fresh = started == 0 && high == 0.0 && low == 0.0 && close == 0.0 &&
                           range.count == 0;
        // Sums that have had no term are 0.
        const bool summed = range.count != 0 || (plus.value == 0.0 && minus.value == 0.0 &&
                                                 range.value == 0.0);
        const bool kept = started == 1 && steps::is_finite(high) && steps::is_finite(low) &&
                          steps::is_finite(close);
        // The three sums move together; none of their terms is negative.
        return (fresh || kept) && summed && plus.count == range.count && minus.count == range.count &&
               plus.valid(w) && minus.valid(w) && range.valid(w) && plus.value >= 0.0 &&
               minus.value >= 0.0 && range.value >= 0.0;
    }
};

using DirectionalPart = DirectionalPartOf<double>;

}  // namespace quorvane::table
