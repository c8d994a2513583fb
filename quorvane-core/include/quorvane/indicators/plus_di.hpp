// Plus directional indicator (Wilder): 100 * the smoothed sum of +DM / the
// smoothed sum of the true range (directional.hpp), from bar `period`.
#pragma once

#include <cstddef>
#include <string_view>

#include "quorvane/table/averages.hpp"
#include "quorvane/table/directional.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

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

    struct State {
        table::DirectionalPart directional;
    };
    static constexpr auto fields = table::fields_of(&State::directional);

    static void step(State& s, table::Ring*, const Config& c, const double* in, double* out) {
        double plus = 0.0;
        double minus = 0.0;
        out[0] = s.directional.update(in[0], in[1], in[2], c.weights, plus, minus) ? plus : table::kNaN;
    }

    static bool ready(const State& s, const table::Ring*, const Config& c) {
        return s.directional.ready(c.weights);
    }

    static bool valid(const State& s, const table::Ring*, const Config& c) {
        return s.directional.valid(c.weights);
    }
};

}  // namespace quorvane::indicators
