// Directional movement index (Wilder): 100 * |+DI - -DI| / (+DI + -DI), 0
// when the sum is 0, with +DI and -DI as directional.hpp computes them.
#pragma once

#include <cmath>
#include <cstddef>
#include <string_view>

#include "quorvane/table/averages.hpp"
#include "quorvane/table/directional.hpp"
#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

// Every bar goes through the directional part's smoothing: no rings are kept, so `windows` is 0
// and `window` gives 0, and all the state sits in `directional`.
struct Dx {
    static constexpr std::string_view name = "dx";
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
        // The one field, so `fields` lists it alone and the state's layout is that part's.
        table::DirectionalPartOf<D> directional;
        static constexpr auto fields = table::fields_of(&StateOf::directional);
    };
    using State = StateOf<double>;
    static constexpr auto fields = State::fields;

    template <class D>
    static D index(D plus, D minus) {
        // |plus - minus| over plus + minus, scaled to 100 by `ratio100`: for plus 30 and minus 10,
        // 100 * 20 / 40 = 50.
        return table::ratio100(steps::magnitude(plus - minus), plus + minus);
    }

    template <class D>
    static void step(StateOf<D>& s, table::Ring*, const Config& c, const D* in, D* out) {
        D plus{};
        D minus{};
        // The three inputs go to `update` in order; plus and minus are used only when it reports
        // the smoothing full.
        const bool full = s.directional.update(in[0], in[1], in[2], c.weights, plus, minus);
        // Until then the output is NaN, splatted across the lanes when D is a lane type.
        out[0] = full ? index(plus, minus) : steps::splat<D>(table::kNaN);
    }

    static bool ready(const State& s, const table::Ring*, const Config& c) {
        return s.directional.ready(c.weights);
    }

    static bool valid(const State& s, const table::Ring*, const Config& c) {
        return s.directional.valid(c.weights);
    }
};

}  // namespace quorvane::indicators
