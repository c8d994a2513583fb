// Rate of change as a fraction: (value - the one `period` bars back) / that
// one, 0 when that one is 0.
#pragma once

#include <string_view>

#include "quorvane/indicators/mom.hpp"

namespace quorvane::indicators {

struct Rocp : Lagged<Rocp> {
    static constexpr std::string_view name = "rocp";
    static double value(double x, double back) { return back != 0.0 ? (x - back) / back : 0.0; }
};

}  // namespace quorvane::indicators
