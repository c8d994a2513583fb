// Commodity channel index: (tp - mean tp) / (0.015 * mean |tp_j - mean tp|)
// over the last `period` bars, tp = (high + low + close) / 3. Two passes
// over the window each bar, every bar taken relative to the newest close a
// and without the / 3 (it cancels): u_j = (h_j - a) + (l_j - a) + (c_j - a),
// m = (sum of u_j, oldest first, from -0.0) / period, md = (sum of
// |u_j - m|, oldest first, from +0.0) / period; the value is (u_newest - m)
// / (0.015 * md), 0 when |u_newest - m| or md is at most 3e-14 of the newest
// typical price (rounding noise between typical prices equal in decimal).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Cci {
    static constexpr std::string_view name = "cci";
    static constexpr std::size_t inputs = 3;
    static constexpr std::size_t outputs = 1;
    // The highs, the lows, the closes.
    static constexpr std::size_t windows = 3;

    struct Config {
        std::size_t period;
        double divisor;

        explicit Config(const double* params)
            : period(static_cast<std::size_t>(params[0])), divisor(params[0]) {}
        std::size_t window(std::size_t) const { return period; }
    };

    // Everything is in the windows.
    struct State {};
    static constexpr auto fields = table::fields_of();

    static void step(State&, table::Ring* rings, const Config& c, const double* in, double* out) {
        rings[0].push(in[0]);
        rings[1].push(in[1]);
        rings[2].push(in[2]);
        if (!rings[0].full()) {
            out[0] = table::kNaN;
            return;
        }
        const double a = in[2];
        // The three windows are pushed together, so their values lie at the
        // same places: walked oldest first as the two runs of their storage.
        const table::Ring::Runs h = rings[0].runs();
        const table::Ring::Runs l = rings[1].runs();
        const table::Ring::Runs cl = rings[2].runs();
        const auto u = [&](const double* hs, const double* ls, const double* cs, std::size_t i) {
            return ((hs[i] - a) + (ls[i] - a)) + (cs[i] - a);
        };
        double sum = -0.0;
        for (std::size_t i = 0; i < h.older_size; ++i) sum = sum + u(h.older, l.older, cl.older, i);
        for (std::size_t i = 0; i < h.newer_size; ++i) sum = sum + u(h.newer, l.newer, cl.newer, i);
        const double mean = sum / c.divisor;
        double deviations = 0.0;
        for (std::size_t i = 0; i < h.older_size; ++i) {
            deviations = deviations + std::fabs(u(h.older, l.older, cl.older, i) - mean);
        }
        for (std::size_t i = 0; i < h.newer_size; ++i) {
            deviations = deviations + std::fabs(u(h.newer, l.newer, cl.newer, i) - mean);
        }
        const double deviation = deviations / c.divisor;
        const double numerator = ((in[0] - a) + (in[1] - a)) + (in[2] - a) - mean;
        const double noise = 3e-14 * std::fabs((in[0] + in[1] + in[2]) / 3.0);
        out[0] = std::fabs(numerator) <= noise || deviation <= noise ? 0.0
                                                                     : numerator / (0.015 * deviation);
    }

    static bool ready(const State&, const table::Ring* rings, const Config&) { return rings[0].full(); }

    static bool valid(const State&, const table::Ring* rings, const Config&) {
        const std::size_t size = rings[0].size();
        bool finite = rings[1].size() == size && rings[2].size() == size;
        for (std::size_t w = 0; w < 3 && finite; ++w) {
            for (std::size_t k = 0; k < size; ++k) finite &= steps::is_finite(rings[w].back(k));
        }
        return finite;
    }
};

}  // namespace quorvane::indicators
