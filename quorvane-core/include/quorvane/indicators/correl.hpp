// Pearson's correlation coefficient of two series over a window: each
// window taken relative to its own newest value (e_j = (x_j - a) - m, m the
// mean of the x_j - a), then sum of ex * ey / sqrt(sum of ex^2 * sum of
// ey^2), every sum oldest first from +0.0; 0 when either sum of squares
// is 0.
#pragma once

#include <cmath>
#include <cstddef>
#include <string_view>

#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Correl {
    static constexpr std::string_view name = "correl";
    static constexpr std::size_t inputs = 2;
    static constexpr std::size_t outputs = 1;
    // series0, series1.
    static constexpr std::size_t windows = 2;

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

    // The mean of a window's values less its newest one.
    static double offset_mean(const table::Ring& window, double newest, double divisor) {
        double sum = -0.0;
        for (std::size_t k = window.size(); k-- > 0;) sum = sum + (window.back(k) - newest);
        return sum / divisor;
    }

    static double coefficient(const table::Ring& xs, const table::Ring& ys, double divisor) {
        const double ax = xs.back(0);
        const double ay = ys.back(0);
        const double mx = offset_mean(xs, ax, divisor);
        const double my = offset_mean(ys, ay, divisor);
        double sxx = 0.0;
        double syy = 0.0;
        double sxy = 0.0;
        for (std::size_t k = xs.size(); k-- > 0;) {
            const double ex = (xs.back(k) - ax) - mx;
            const double ey = (ys.back(k) - ay) - my;
            sxx = sxx + ex * ex;
            syy = syy + ey * ey;
            sxy = sxy + ex * ey;
        }
        return sxx == 0.0 || syy == 0.0 ? 0.0 : sxy / std::sqrt(sxx * syy);
    }

    static void step(State&, table::Ring* rings, const Config& c, const double* in, double* out) {
        rings[0].push(in[0]);
        rings[1].push(in[1]);
        out[0] = rings[0].full() ? coefficient(rings[0], rings[1], c.divisor) : table::kNaN;
    }

    static bool ready(const State&, const table::Ring* rings, const Config&) { return rings[0].full(); }

    static bool valid(const State&, const table::Ring* rings, const Config&) {
        bool finite = rings[0].size() == rings[1].size();
        for (std::size_t w = 0; w < 2; ++w)
            for (std::size_t k = 0; k < rings[w].size(); ++k) finite &= steps::is_finite(rings[w].back(k));
        return finite;
    }
};

}  // namespace quorvane::indicators
