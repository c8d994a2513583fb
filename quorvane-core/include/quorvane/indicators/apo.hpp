// Absolute price oscillator: the fast exponential average minus the slow
// one, each seeded on its own with the mean of its own first values (the
// fast one earlier than the slow one); given once the slow one has a value.
// A fast period longer than the slow one is swapped with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/table/averages.hpp"
#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Apo {
    static constexpr std::string_view name = "apo";
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 0;

    // The two averages' weights, the shorter period first.
    struct Config {
        table::ExponentialWeights fast;
        table::ExponentialWeights slow;

        explicit Config(const double* params)
            : fast(params[0] > params[1] ? params[1] : params[0]),
              slow(params[0] > params[1] ? params[0] : params[1]) {}
        std::size_t window(std::size_t) const { return 0; }
    };

    // Over a double, or over lanes (table/lanes.hpp).
    template <class D>
    struct StateOf {
        table::ExponentialPartOf<D> fast;
        table::ExponentialPartOf<D> slow;
        static constexpr auto fields = table::fields_of(&StateOf::fast, &StateOf::slow);
    };
    using State = StateOf<double>;
    static constexpr auto fields = State::fields;

    // Moves both averages; whether the slow one has a value.
    template <class D>
    static bool update(StateOf<D>& s, const Config& c, D x) {
        s.fast.update(x, c.fast);
        return s.slow.update(x, c.slow);
    }

    template <class D>
    static void step(StateOf<D>& s, table::Ring*, const Config& c, const D* in, D* out) {
        out[0] = update(s, c, in[0]) ? s.fast.value - s.slow.value : steps::splat<D>(table::kNaN);
    }

    static bool ready(const State& s, const table::Ring*, const Config& c) {
        return s.slow.ready(c.slow);
    }

    // Both averages have seen every value, the fast one up to its seed.
    static bool valid(const State& s, const table::Ring*, const Config& c) {
        const std::uint64_t fast_count = s.slow.count < c.fast.seed ? s.slow.count : c.fast.seed;
        return s.fast.valid(c.fast) && s.slow.valid(c.slow) && s.fast.count == fast_count &&
               (s.slow.count != 0 || (s.fast.value == 0.0 && s.slow.value == 0.0));
    }
};

}  // namespace quorvane::indicators
