// Plus directional indicator (Wilder): 100 * the smoothed sum of +DM / the
// smoothed sum of the true range (directional.hpp), from bar `period`.
#pragma once

#include <cstddef>
#include <string_view>

#include "quorvane/table/averages.hpp"
#include "quorvane/table/directional.hpp"
#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

// Turns three inputs per bar into plus DI by passing each bar to the directional part, which keeps
// the smoothed sums and reports whether it has a value yet. Step gives NaN until then. The weights
// built from the period parameter are used by step, ready and valid alike, so all three judge the
// same smoothing. No ring windows are kept; all state lives in that one part.
struct PlusDi {
    static constexpr std::string_view name = "plus_di";
    static constexpr std::size_t inputs = 3;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 0;

    struct Config {
        table::WilderWeights weights;

        explicit Config(const double* params) : weights(params[0]) {}
        std::size_t window(std::size_t) const { return 0; }
    };

    // Over a double, or over lanes (table/lanes.hpp).
    template <class D>
    struct StateOf {
        table::DirectionalPartOf<D> directional;
        static constexpr auto fields = table::fields_of(&StateOf::directional);
    };
    using State = StateOf<double>;
    static constexpr auto fields = State::fields;

    template <class D>
    static void step(StateOf<D>& s, table::Ring*, const Config& c, const D* in, D* out) {
        D plus{};
        D minus{};
        // Update fills both plus and minus, but this indicator passes on only plus.
        out[0] = s.directional.update(in[0], in[1], in[2], c.weights, plus, minus) ? plus : steps::splat<D>(table::kNaN);
    }

    static bool ready(const State& s, const table::Ring*, const Config& c) {
        return s.directional.ready(c.weights);
    }

    static bool valid(const State& s, const table::Ring*, const Config& c) {
        return s.directional.valid(c.weights);
    }
};

}  // namespace quorvane::indicators
