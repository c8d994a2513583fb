// Percentage price oscillator: (fast - slow) / slow * 100 with the two
// exponential averages of apo.hpp (each seeded on its own, a fast period
// longer than the slow one swapped with it); 0 when |slow| < 1e-14.
#pragma once

#include <cmath>
#include <cstddef>
#include <string_view>

#include "quorvane/indicators/apo.hpp"
#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Ppo {
    static constexpr std::string_view name = "ppo";
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 0;

    using Config = Apo::Config;
    template <class D>
    using StateOf = Apo::StateOf<D>;
    using State = Apo::State;
    static constexpr auto fields = Apo::fields;

    template <class D>
    static D percentage(D fast, D slow) {
        const D zero = steps::splat<D>(0.0);
        return steps::magnitude(slow) >= steps::splat<D>(1e-14) ? (fast - slow) / slow * 100.0 : zero;
    }

    template <class D>
    static void step(StateOf<D>& s, table::Ring*, const Config& c, const D* in, D* out) {
        out[0] = Apo::update(s, c, in[0]) ? percentage(s.fast.value, s.slow.value) : steps::splat<D>(table::kNaN);
    }

    static bool ready(const State& s, const table::Ring* rings, const Config& c) {
        return Apo::ready(s, rings, c);
    }
    static bool valid(const State& s, const table::Ring* rings, const Config& c) {
        return Apo::valid(s, rings, c);
    }
};

}  // namespace quorvane::indicators
