// Average directional movement index (Wilder): Wilder's average of DX (dx.hpp),
// its first value the mean of the first `period` DX values.
#pragma once

#include <cmath>
#include <cstddef>
#include <string_view>

#include "quorvane/indicators/dx.hpp"
#include "quorvane/table/averages.hpp"
#include "quorvane/table/directional.hpp"
#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Adx {
    static constexpr std::string_view name = "adx";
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
        table::WilderPartOf<D> average;
        static constexpr auto fields = table::fields_of(&StateOf::directional, &StateOf::average);
    };
    using State = StateOf<double>;
    static constexpr auto fields = State::fields;

    // Moves the average; whether it has a value (in s.average.value).
    template <class D>
    static bool update(StateOf<D>& s, const Config& c, const D* in) {
        D plus{};
        D minus{};
        if (!s.directional.update(in[0], in[1], in[2], c.weights, plus, minus)) return false;
        return s.average.update(Dx::index(plus, minus), c.weights);
    }

    template <class D>
    static void step(StateOf<D>& s, table::Ring*, const Config& c, const D* in, D* out) {
        out[0] = update(s, c, in) ? s.average.value : steps::splat<D>(table::kNaN);
    }

    static bool ready(const State& s, const table::Ring*, const Config& c) {
        return s.average.ready(c.weights);
    }

    // The average counts DX values only once the directional sums have them.
    static bool valid(const State& s, const table::Ring*, const Config& c) {
        const bool started = s.average.count == 0 ? s.average.value == 0.0
                                                  : s.directional.ready(c.weights);
        return s.directional.valid(c.weights) && s.average.valid(c.weights) && started &&
               s.average.value >= 0.0;
    }
};

}  // namespace quorvane::indicators
