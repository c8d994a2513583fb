// Slow stochastic: fast %K = 100 * (close - lowest low) / (highest high -
// lowest low) over the last fastk_period bars (0 when the range is none);
// slow %K its simple average over slowk_period values, slow %D the simple
// average of slow %K over slowd_period values (each a window sum times
// 1 / period). Both given from the bar where slow %D has its first value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/table/step.hpp"
#include "quorvane/table/sums.hpp"

namespace quorvane::indicators {

struct Stoch {
    static constexpr std::string_view name = "stoch";
    static constexpr std::size_t inputs = 3;
    static constexpr std::size_t outputs = 2;
    // The highs, the lows, fast %K, slow %K.
    static constexpr std::size_t windows = 4;

    struct Config {
        std::size_t fastk;
        std::size_t slowk;
        std::size_t slowd;
        double slowk_reciprocal;
        double slowd_reciprocal;

        explicit Config(const double* params)
            : fastk(static_cast<std::size_t>(params[0])), slowk(static_cast<std::size_t>(params[1])),
              slowd(static_cast<std::size_t>(params[2])), slowk_reciprocal(1.0 / params[1]),
              slowd_reciprocal(1.0 / params[2]) {}
        std::size_t window(std::size_t k) const { return k < 2 ? fastk : k == 2 ? slowk : slowd; }
    };

    struct State {
        double k_sum = -0.0;
        std::uint64_t k_nonzero = 0;
        double d_sum = -0.0;
        std::uint64_t d_nonzero = 0;
    };
    static constexpr auto fields =
        table::fields_of(&State::k_sum, &State::k_nonzero, &State::d_sum, &State::d_nonzero);

    static double fast_k(double highest, double lowest, double close) {
        return table::near(highest, lowest) ? 0.0 : 100.0 * (close - lowest) / (highest - lowest);
    }

    static void step(State& s, table::Ring* rings, const Config& c, const double* in, double* out) {
        rings[0].push(in[0]);
        rings[1].push(in[1]);
        out[0] = out[1] = table::kNaN;
        if (!rings[0].full()) return;
        const double k = fast_k(table::window_max(rings[0]), table::window_min(rings[1]), in[2]);
        table::WindowSum ks{s.k_sum, s.k_nonzero};
        const bool k_full = table::push_sum(ks, rings[2], k);
        s.k_sum = ks.sum;
        s.k_nonzero = ks.nonzero;
        if (!k_full) return;
        const double slow_k = s.k_sum * c.slowk_reciprocal;
        table::WindowSum ds{s.d_sum, s.d_nonzero};
        const bool d_full = table::push_sum(ds, rings[3], slow_k);
        s.d_sum = ds.sum;
        s.d_nonzero = ds.nonzero;
        if (!d_full) return;
        out[0] = slow_k;
        out[1] = s.d_sum * c.slowd_reciprocal;
    }

    static bool ready(const State&, const table::Ring* rings, const Config&) { return rings[3].full(); }

    static bool valid(const State& s, const table::Ring* rings, const Config&) {
        // A later window fills only once the one before is full.
        const bool ordered = rings[0].size() == rings[1].size() &&
                             (rings[2].size() == 0 || rings[0].full()) &&
                             (rings[3].size() == 0 || rings[2].full());
        return ordered && table::sum_matches({s.k_sum, s.k_nonzero}, rings[2]) &&
               table::sum_matches({s.d_sum, s.d_nonzero}, rings[3]);
    }
};

}  // namespace quorvane::indicators
