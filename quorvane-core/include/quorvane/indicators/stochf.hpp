// Fast stochastic: fast %K = 100 * (close - lowest low) / (highest high -
// lowest low) over the last fastk_period bars (0 when the range is none),
// fast %D its simple average over fastd_period values (a window sum times
// 1 / period). Both given from the bar where fast %D has its first value.
// The highest high and the lowest low are each kept with the bar they stand
// at beside the window (table/extremes.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/indicators/stoch.hpp"
#include "quorvane/table/extremes.hpp"
#include "quorvane/table/step.hpp"
#include "quorvane/table/sums.hpp"

namespace quorvane::indicators {

struct Stochf {
    static constexpr std::string_view name = "stochf";
    static constexpr std::size_t inputs = 3;
    static constexpr std::size_t outputs = 2;
    // The last fastk_period highs, and lows; fast %K; the suffixes of the
    // highs' and the lows' blocks (derived).
    static constexpr std::size_t windows = 5;
    static constexpr std::size_t derived = 2;

    struct Config {
        std::uint64_t fastk;
        std::uint64_t fastd;
        double fastd_reciprocal;

        explicit Config(const double* params)
            : fastk(static_cast<std::uint64_t>(params[0])), fastd(static_cast<std::uint64_t>(params[1])),
              fastd_reciprocal(1.0 / params[1]) {}
        std::size_t window(std::size_t k) const { return k == 2 ? fastd : fastk; }
    };

    struct State {
        std::uint64_t bars = 0;
        double d_sum = -0.0;
        std::uint64_t d_nonzero = 0;
        table::Highest highest;
        table::Lowest lowest;
    };
    static constexpr auto fields = table::fields_of(&State::bars, &State::d_sum, &State::d_nonzero,
                                                    &State::highest, &State::lowest);

    static void step(State& s, table::Ring* rings, const Config& c, const double* in, double* out) {
        const std::uint64_t bar = s.bars++;
        const double highest = s.highest.push(rings[0], rings[3], in[0], bar, c.fastk);
        const double lowest = s.lowest.push(rings[1], rings[4], in[1], bar, c.fastk);
        out[0] = out[1] = table::kNaN;
        if (s.bars < c.fastk) return;
        const double k = Stoch::fast_k(highest, lowest, in[2]);
        table::WindowSum ds{s.d_sum, s.d_nonzero};
        const bool full = table::push_sum(ds, rings[2], k);
        s.d_sum = ds.sum;
        s.d_nonzero = ds.nonzero;
        if (!full) return;
        out[0] = k;
        out[1] = s.d_sum * c.fastd_reciprocal;
    }

    static void rebuild(State& s, table::Ring* rings, const Config& c) {
        rings[0].align(s.bars);
        rings[1].align(s.bars);
        s.highest.rebuild(rings[0], rings[3], s.bars, c.fastk);
        s.lowest.rebuild(rings[1], rings[4], s.bars, c.fastk);
    }

    static bool ready(const State&, const table::Ring* rings, const Config&) { return rings[2].full(); }

    static bool valid(const State& s, const table::Ring* rings, const Config& c) {
        // One fast %K a bar from bar fastk_period - 1 on.
        const std::uint64_t ks = s.bars < c.fastk ? 0 : s.bars - c.fastk + 1;
        bool finite = true;
        for (std::size_t j = 0; j < rings[2].size(); ++j) finite &= steps::is_finite(rings[2].back(j));
        return s.highest.valid(rings[0], s.bars, c.fastk) && s.lowest.valid(rings[1], s.bars, c.fastk) &&
               rings[2].size() == (ks < c.fastd ? ks : c.fastd) && finite &&
               table::sum_matches({s.d_sum, s.d_nonzero}, rings[2]);
    }
};

}  // namespace quorvane::indicators
