// Stochastic RSI: the fast stochastic over the relative strength index, the
// index serving as high, low and close at once. The index is Wilder's: the
// changes from one value to the next split into gains and losses, each
// through Wilder's average (the plain mean of the first `period`, then
// average + (change - average) / period); the index is 100 * gain / (gain +
// loss), 0 when both are 0. Fast %K = 100 * (index - lowest) / (highest -
// lowest) over the last fastk_period indexes (0 when the range is none),
// fast %D its simple average over fastd_period values. Both given from the
// bar where fast %D has its first value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/indicators/stoch.hpp"
#include "quorvane/table/averages.hpp"
#include "quorvane/table/extremes.hpp"
#include "quorvane/table/step.hpp"
#include "quorvane/table/sums.hpp"

namespace quorvane::indicators {

struct Stochrsi {
    static constexpr std::string_view name = "stochrsi";
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 2;
    // The last fastk_period indexes; fast %K; the suffixes of the indexes'
    // blocks for each extreme (derived).
    static constexpr std::size_t windows = 4;
    static constexpr std::size_t derived = 2;

    struct Config {
        table::WilderWeights wilder;
        std::uint64_t fastk;
        std::uint64_t fastd;
        double fastd_reciprocal;

        explicit Config(const double* params)
            : wilder(params[0]), fastk(static_cast<std::uint64_t>(params[1])),
              fastd(static_cast<std::uint64_t>(params[2])), fastd_reciprocal(1.0 / params[2]) {}
        std::size_t window(std::size_t k) const { return k == 1 ? fastd : fastk; }
    };

    // `started`: 1 once a value has been seen (`previous` holds the last);
    // `indexes`: how many values the index has given.
    struct State {
        std::uint64_t started = 0;
        double previous = 0.0;
        table::WilderPart gain;
        table::WilderPart loss;
        std::uint64_t indexes = 0;
        double d_sum = -0.0;
        std::uint64_t d_nonzero = 0;
        table::Highest highest;
        table::Lowest lowest;
    };
    static constexpr auto fields = table::fields_of(&State::started, &State::previous, &State::gain,
                                                    &State::loss, &State::indexes, &State::d_sum,
                                                    &State::d_nonzero, &State::highest, &State::lowest);

    static void step(State& s, table::Ring* rings, const Config& c, const double* in, double* out) {
        const double x = in[0];
        out[0] = out[1] = table::kNaN;
        if (s.started == 0) {
            s.started = 1;
            s.previous = x;
            return;
        }
        const double change = x - s.previous;
        s.previous = x;
        const bool averaged = s.gain.update(change > 0.0 ? change : 0.0, c.wilder);
        s.loss.update(change < 0.0 ? -change : 0.0, c.wilder);
        if (!averaged) return;
        const double total = s.gain.value + s.loss.value;
        const double index = total != 0.0 ? 100.0 * s.gain.value / total : 0.0;
        const std::uint64_t bar = s.indexes++;
        const double highest = s.highest.push(rings[0], rings[2], index, bar, c.fastk);
        const double lowest = s.lowest.track(rings[0], rings[3], index, bar, c.fastk);
        if (s.indexes < c.fastk) return;
        const double k = Stoch::fast_k(highest, lowest, index);
        table::WindowSum ds{s.d_sum, s.d_nonzero};
        const bool full = table::push_sum(ds, rings[1], k);
        s.d_sum = ds.sum;
        s.d_nonzero = ds.nonzero;
        if (!full) return;
        out[0] = k;
        out[1] = s.d_sum * c.fastd_reciprocal;
    }

    static void rebuild(State& s, table::Ring* rings, const Config& c) {
        rings[0].align(s.indexes);
        s.highest.rebuild(rings[0], rings[2], s.indexes, c.fastk);
        s.lowest.rebuild(rings[0], rings[3], s.indexes, c.fastk);
    }

    static bool ready(const State&, const table::Ring* rings, const Config&) { return rings[1].full(); }

    static bool valid(const State& s, const table::Ring* rings, const Config& c) {
        const table::WilderPart fresh{};
        const bool started = s.started == 1 ? steps::is_finite(s.previous)
                                            : s.started == 0 && s.previous == 0.0 &&
                                                  s.gain.count == 0 && s.gain.value == fresh.value &&
                                                  s.loss.value == fresh.value;
        // Gains and losses are never negative (+inf after a change that
        // overflowed); the index has values once the averages have theirs.
        const bool averages = s.gain.valid(c.wilder) && s.loss.valid(c.wilder) &&
                              s.gain.count == s.loss.count && s.gain.value >= 0.0 &&
                              s.loss.value >= 0.0 && (s.indexes == 0) == !s.gain.ready(c.wilder);
        const std::uint64_t ks = s.indexes < c.fastk ? 0 : s.indexes - c.fastk + 1;
        bool finite = true;
        for (std::size_t j = 0; j < rings[1].size(); ++j) finite &= steps::is_finite(rings[1].back(j));
        return started && averages && s.highest.valid(rings[0], s.indexes, c.fastk) &&
               s.lowest.valid(rings[0], s.indexes, c.fastk) &&
               rings[1].size() == (ks < c.fastd ? ks : c.fastd) && finite &&
               table::sum_matches({s.d_sum, s.d_nonzero}, rings[1]);
    }
};

}  // namespace quorvane::indicators
