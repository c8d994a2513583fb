// Percentage price oscillator: (fast - slow) / slow * 100 with the two
// exponential averages of apo.hpp (each seeded on its own, a fast period
// longer than the slow one swapped with it); 0 when |slow| < 1e-14.
#pragma once

#include <cmath>
#include <cstddef>
#include <string_view>

#include "quorvane/indicators/apo.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Ppo {
    static constexpr std::string_view name = "ppo";
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 0;

    using Config = Apo::Config;
    using State = Apo::State;
    static constexpr auto fields = Apo::fields;

    static double percentage(double fast, double slow) {
        return std::fabs(slow) >= 1e-14 ? (fast - slow) / slow * 100.0 : 0.0;
    }

    static void step(State& s, table::Ring*, const Config& c, const double* in, double* out) {
        out[0] = Apo::update(s, c, in[0]) ? percentage(s.fast.value, s.slow.value) : table::kNaN;
    }

    static bool ready(const State& s, const table::Ring* rings, const Config& c) {
        return Apo::ready(s, rings, c);
    }
    static bool valid(const State& s, const table::Ring* rings, const Config& c) {
        return Apo::valid(s, rings, c);
    }
};

}  // namespace quorvane::indicators
