// Rate of change: (value / the one `period` bars back - 1) * 100, 0 when
// that one is 0.
#pragma once

#include <string_view>

#include "quorvane/indicators/mom.hpp"
#include "quorvane/steps/arithmetic.hpp"

namespace quorvane::indicators {

struct Roc : Lagged<Roc> {
    static constexpr std::string_view name = "roc";
    template <class D>
    static D value(D x, D back) {
        return back != 0.0 ? (x / back - 1.0) * 100.0 : steps::splat<D>(0.0);
    }
};

}  // namespace quorvane::indicators
