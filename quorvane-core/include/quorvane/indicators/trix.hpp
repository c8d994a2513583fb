// TRIX: the rate of change, in percent, of a triple exponential average:
// (e3 / previous e3 - 1) * 100, e3 the exponential average of the
// exponential average of the exponential average of the values, each seeded
// with the mean of its own first `period` inputs; 0 when the previous e3 is
// 0.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvane/table/averages.hpp"
#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/table/step.hpp"

namespace quorvane::indicators {

struct Trix {
    static constexpr std::string_view name = "trix";
    static constexpr std::size_t inputs = 1;
    static constexpr std::size_t outputs = 1;
    static constexpr std::size_t windows = 0;

    struct Config {
        table::ExponentialWeights weights;

        explicit Config(const double* params) : weights(params[0]) {}
        std::size_t window(std::size_t) const { return 0; }
    };

    // `kept`: 1 once e3 has had a value (then in `previous`).
    // Over a double, or over lanes (table/lanes.hpp).
    template <class D>
    struct StateOf {
        table::ExponentialPartOf<D> e1;
        table::ExponentialPartOf<D> e2;
        table::ExponentialPartOf<D> e3;
        std::uint64_t kept = 0;
        D previous{};
        static constexpr auto fields = table::fields_of(&StateOf::e1, &StateOf::e2, &StateOf::e3, &StateOf::kept, &StateOf::previous);
    };
    using State = StateOf<double>;
    static constexpr auto fields = State::fields;

    template <class D>
    static void step(StateOf<D>& s, table::Ring*, const Config& c, const D* in, D* out) {
        out[0] = steps::splat<D>(table::kNaN);
        if (!s.e1.update(in[0], c.weights)) return;
        if (!s.e2.update(s.e1.value, c.weights)) return;
        if (!s.e3.update(s.e2.value, c.weights)) return;
        const D e3 = s.e3.value;
        const D zero = steps::splat<D>(0.0);
        if (s.kept != 0) out[0] = s.previous != zero ? (e3 / s.previous - 1.0) * 100.0 : zero;
        s.previous = e3;
        s.kept = 1;
    }

    static bool ready(const State& s, const table::Ring*, const Config&) { return s.kept != 0; }

    // Each average starts once the one before has a value; e3's first value
    // is kept at once.
    static bool valid(const State& s, const table::Ring*, const Config& c) {
        const table::ExponentialWeights& w = c.weights;
        const bool parts = s.e1.valid(w) && s.e2.valid(w) && s.e3.valid(w);
        const bool chained = (s.e2.count == 0 || s.e1.ready(w)) && (s.e3.count == 0 || s.e2.ready(w));
        const bool fresh = (s.e1.count != 0 || s.e1.value == 0.0) &&
                           (s.e2.count != 0 || s.e2.value == 0.0) &&
                           (s.e3.count != 0 || s.e3.value == 0.0);
        const bool kept = s.kept == 1 ? s.e3.ready(w) && !std::isnan(s.previous)
                                      : s.kept == 0 && !s.e3.ready(w) && s.previous == 0.0;
        return parts && chained && fresh && kept;
    }
};

}  // namespace quorvane::indicators
