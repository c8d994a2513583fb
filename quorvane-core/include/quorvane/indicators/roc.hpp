// Rate of change: (value / the one `period` bars back - 1) * 100, 0 when
// that one is 0.
#pragma once

#include <string_view>

#include "quorvane/indicators/mom.hpp"

namespace quorvane::indicators {

struct Roc : Lagged<Roc> {
    static constexpr std::string_view name = "roc";
    static double value(double x, double back) { return back != 0.0 ? (x / back - 1.0) * 100.0 : 0.0; }
};

}  // namespace quorvane::indicators
