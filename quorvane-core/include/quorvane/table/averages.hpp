// The averages steps are made of, each a part of a state with its fields
// (step.hpp): the exponential average, Wilder's average and Wilder's
// smoothed sum. Each `update` takes a finite value and gives whether the
// part now has a value (in `value`).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::table {

// alpha = 2 / (period + 1), beta = 1 - alpha. Seeded with the sum of the
// first `period` values (from -0.0) divided by the period; then
// value * beta + x * alpha. Seeded from its first value instead when made
// with seed_first (its period then counts 1 value).
struct ExponentialWeights {
    std::uint64_t seed;
    double divisor;
    double alpha;
    double beta;

    explicit ExponentialWeights(double period, bool seed_first = false)
        : seed(seed_first ? 1 : static_cast<std::uint64_t>(period)),
          divisor(seed_first ? 1.0 : period), alpha(2.0 / (period + 1.0)), beta(1.0 - alpha) {}
};

// Over a double, or over a vector of lanes (lanes.hpp) whose counts agree.
template <class D>
struct ExponentialPartOf {
    std::uint64_t count = 0;                // values seen, up to the seed's
    D value = steps::splat<D>(-0.0);        // the seed's running sum, then the average
    static constexpr auto fields = fields_of(&ExponentialPartOf::count, &ExponentialPartOf::value);

    bool ready(const ExponentialWeights& w) const { return count >= w.seed; }
    bool update(D x, const ExponentialWeights& w) {
        if (count < w.seed) {
            value = value + x;
            if (++count < w.seed) return false;
            value = value / w.divisor;
            return true;
        }
        value = value * w.beta + x * w.alpha;
        return true;
    }
    bool valid(const ExponentialWeights& w) const { return count <= w.seed && !std::isnan(value); }
};
using ExponentialPart = ExponentialPartOf<double>;

// Whether exponential averages chained one into the next (each fed the
// values of the one before, from the bar that one has a value on) could
// hold this: each valid, one without inputs still at its first -0.0, and
// one after the first with inputs exactly when the one before has a value.
inline bool chain_valid(std::initializer_list<const ExponentialPart*> chain,
                        const ExponentialWeights& w) {
    bool first = true;
    bool before_ready = false;
    for (const ExponentialPart* part : chain) {
        const bool fed = part->count != 0;
        const bool fresh = part->value == 0.0 && std::signbit(part->value);
        if (!part->valid(w) || (!fed && !fresh) || (!first && fed != before_ready)) return false;
        first = false;
        before_ready = part->ready(w);
    }
    return true;
}

// r = 1 / period. Seeded with the sum of the first `period` values (from
// +0.0) divided by the period; then value + (x - value) * r.
struct WilderWeights {
    std::uint64_t period;
    double divisor;
    double reciprocal;

    explicit WilderWeights(double p)
        : period(static_cast<std::uint64_t>(p)), divisor(p), reciprocal(1.0 / p) {}
};

// Over a double, or over a vector of lanes (lanes.hpp) whose counts agree.
template <class D>
struct WilderPartOf {
    std::uint64_t count = 0;
    D value{};
    static constexpr auto fields = fields_of(&WilderPartOf::count, &WilderPartOf::value);

    bool ready(const WilderWeights& w) const { return count >= w.period; }
    bool update(D x, const WilderWeights& w) {
        if (count < w.period) {
            value = value + x;
            if (++count < w.period) return false;
            value = value / w.divisor;
            return true;
        }
        value = value + (x - value) * w.reciprocal;
        return true;
    }
    bool valid(const WilderWeights& w) const { return count <= w.period && !std::isnan(value); }
};
using WilderPart = WilderPartOf<double>;

// Wilder's smoothed sum (the directional movements and true ranges of the
// DI family): the sum of the first period - 1 values (from +0.0), then
// value - value * r + x, the first time on the period-th value.
// Over a double, or over a vector of lanes (lanes.hpp) whose counts agree.
template <class D>
struct WilderSumPartOf {
    std::uint64_t count = 0;
    D value{};
    static constexpr auto fields = fields_of(&WilderSumPartOf::count, &WilderSumPartOf::value);

    bool ready(const WilderWeights& w) const { return count >= w.period; }
    bool update(D x, const WilderWeights& w) {
        if (count + 1 < w.period) {
            ++count;
            value = value + x;
            return false;
        }
        if (count < w.period) ++count;
        value = value - value * w.reciprocal + x;
        return true;
    }
    bool valid(const WilderWeights& w) const { return count <= w.period && !std::isnan(value); }
};
using WilderSumPart = WilderSumPartOf<double>;

}  // namespace quorvane::table
