// Ultimate oscillator (Williams): from the second bar, the buying pressure
// close - min(low, previous close) and the true range max(high, previous
// close) - min(low, previous close); over each of the three periods, sorted
// from the shortest, the window sum of the pressures over that of the ranges
// (0 when the latter is 0); the value 100 * (4 * a1 + 2 * a2 + a3) / 7, the
// shortest period weighted 4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/table/step.hpp"
#include "quorvane/table/sums.hpp"

namespace quorvane::indicators {

struct Ultosc {
    static constexpr std::string_view name = "ultosc";
    static constexpr std::size_t inputs = 3;
    static constexpr std::size_t outputs = 1;
    // The pressures and the ranges over the shortest period, then over the
    // middle one, then over the longest.
    static constexpr std::size_t windows = 6;

    struct Config {
        std::size_t periods[3];  // sorted

        explicit Config(const double* params) {
            for (std::size_t k = 0; k < 3; ++k) periods[k] = static_cast<std::size_t>(params[k]);
            for (std::size_t k = 1; k < 3; ++k)
                for (std::size_t j = k; j > 0 && periods[j] < periods[j - 1]; --j) {
                    const std::size_t p = periods[j];
                    periods[j] = periods[j - 1];
                    periods[j - 1] = p;
                }
        }
        std::size_t window(std::size_t k) const { return periods[k / 2]; }
    };

    // The window sums over one period.
    struct Sums {
        double pressure = -0.0;
        std::uint64_t pressure_nonzero = 0;
        double range = -0.0;
        std::uint64_t range_nonzero = 0;
        static constexpr auto fields = table::fields_of(&Sums::pressure, &Sums::pressure_nonzero,
                                                        &Sums::range, &Sums::range_nonzero);

        // Pushes a bar into the windows (the pressures', the ranges'); once
        // full, their ratio in `average`.
        bool update(table::Ring* rings, double pressure_x, double range_x, double& average) {
            table::WindowSum p{pressure, pressure_nonzero};
            table::WindowSum r{range, range_nonzero};
            const bool full = table::push_sum(p, rings[0], pressure_x);
            table::push_sum(r, rings[1], range_x);
            pressure = p.sum;
            pressure_nonzero = p.nonzero;
            range = r.sum;
            range_nonzero = r.nonzero;
            if (full) average = range != 0.0 ? pressure / range : 0.0;
            return full;
        }
        bool valid(const table::Ring* rings) const {
            const bool empty = rings[0].size() != 0 || (pressure == 0.0 && range == 0.0);
            return empty && rings[0].size() == rings[1].size() &&
                   table::sum_matches({pressure, pressure_nonzero}, rings[0]) &&
                   table::sum_matches({range, range_nonzero}, rings[1]);
        }
    };

    // `started`: 1 once a bar has been kept (its close in `close`).
    struct State {
        std::uint64_t started = 0;
        double close = 0.0;
        Sums short_sums;
        Sums middle_sums;
        Sums long_sums;
    };
    static constexpr auto fields = table::fields_of(&State::started, &State::close, &State::short_sums,
                                                    &State::middle_sums, &State::long_sums);

    static void step(State& s, table::Ring* rings, const Config&, const double* in, double* out) {
        out[0] = table::kNaN;
        const double high = in[0];
        const double low = in[1];
        const double close = in[2];
        if (s.started == 0) {
            s.started = 1;
            s.close = close;
            return;
        }
        const double previous = s.close;
        s.close = close;
        const double lowest = previous < low ? previous : low;
        const double highest = previous > high ? previous : high;
        const double pressure = close - lowest;
        const double range = highest - lowest;
        double a1 = 0.0;
        double a2 = 0.0;
        double a3 = 0.0;
        s.short_sums.update(rings, pressure, range, a1);
        s.middle_sums.update(rings + 2, pressure, range, a2);
        if (!s.long_sums.update(rings + 4, pressure, range, a3)) return;
        out[0] = 100.0 * (4.0 * a1 + 2.0 * a2 + a3) / 7.0;
    }

    static bool ready(const State&, const table::Ring* rings, const Config&) { return rings[4].full(); }

    // Every window holds the last of the same bars, as many as it can.
    static bool valid(const State& s, const table::Ring* rings, const Config& c) {
        const std::size_t bars = rings[4].size();
        bool windows = true;
        for (std::size_t k = 0; k < 3; ++k)
            windows &= rings[2 * k].size() == (bars < c.periods[k] ? bars : c.periods[k]);
        const bool started = s.started == 1 ? steps::is_finite(s.close)
                                            : s.started == 0 && s.close == 0.0 && bars == 0;
        return started && windows && s.short_sums.valid(rings) && s.middle_sums.valid(rings + 2) &&
               s.long_sums.valid(rings + 4);
    }
};

}  // namespace quorvane::indicators
