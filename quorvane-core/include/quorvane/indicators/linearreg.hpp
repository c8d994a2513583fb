// Linear regression: the least-squares line through the window's values at
// j = 0 (oldest) .. n - 1, its value at the newest bar. Taken relative to
// the newest value a: e_j = (x_j - a) - m, m the mean of the x_j - a; slope =
// sum of (j - jm) * e_j / sxx, jm = (n - 1) / 2, sxx = n (n^2 - 1) / 12; the
// value a + (m + slope * jm).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Linearreg {
    static constexpr std::string_view name = "linearreg";
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 1;

    struct Config {
        std::size_t period;
        double divisor;
        double middle;   // jm = (n - 1) / 2
        double squares;  // sxx = n (n^2 - 1) / 12, exact below 2^53

        explicit Config(const double* params)
            : period(static_cast<std::size_t>(params[0])), divisor(params[0]),
              middle(static_cast<double>(period - 1) / 2.0),
              squares(static_cast<double>(static_cast<std::uint64_t>(period) *
                                          (static_cast<std::uint64_t>(period) * period - 1)) /
                      12.0) {}
        std::size_t window(std::size_t) const { return period; }
    };

    // Everything is in the window.
    struct State {};
    static constexpr auto fields = table::fields_of();

    struct Line {
        double slope;
        double value;  // at the newest bar
    };

    // The line through a full window (LINEARREG_SLOPE shares it).
    static Line fit(const table::Ring& window, const Config& c) {
        const std::size_t n = window.size();
        const double a = window.back(0);
        double sum = -0.0;
        for (std::size_t k = n; k-- > 0;) sum = sum + (window.back(k) - a);
        const double m = sum / c.divisor;
        double products = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            const double e = (window.back(n - 1 - j) - a) - m;
            products = products + (static_cast<double>(j) - c.middle) * e;
        }
        const double slope = products / c.squares;
        return {slope, a + (m + slope * c.middle)};
    }

    static bool window_finite(const table::Ring& window) {
        bool finite = true;
        for (std::size_t k = 0; k < window.size(); ++k) finite &= steps::is_finite(window.back(k));
        return finite;
    }

    static void step(State&, table::Ring* rings, const Config& c, const double* in, double* out) {
        rings[0].push(in[0]);
        out[0] = rings[0].full() ? fit(rings[0], c).value : table::kNaN;
    }

    static bool ready(const State&, const table::Ring* rings, const Config&) { return rings[0].full(); }

    static bool valid(const State&, const table::Ring* rings, const Config&) {
        return window_finite(rings[0]);
    }
};

}  // namespace quorvane::indicators
