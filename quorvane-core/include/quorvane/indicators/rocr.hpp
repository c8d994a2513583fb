// Rate of change as a ratio: value / the one `period` bars back, 0 when that
// one is 0.
#pragma once

#include <string_view>

#include "quorvane/indicators/mom.hpp"
#include "quorvane/steps/arithmetic.hpp"

namespace quorvane::indicators {

struct Rocr : Lagged<Rocr> {
    static constexpr std::string_view name = "rocr";
    template <class D>
    static D value(D x, D back) {
        return back != 0.0 ? x / back : steps::splat<D>(0.0);
    }
};

}  // namespace quorvane::indicators
