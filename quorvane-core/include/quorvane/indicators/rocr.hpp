// Rate of change as a ratio: value / the one `period` bars back, 0 when that
// one is 0.
#pragma once

#include <string_view>

#include "quorvane/indicators/mom.hpp"

namespace quorvane::indicators {

struct Rocr : Lagged<Rocr> {
    static constexpr std::string_view name = "rocr";
    static double value(double x, double back) { return back != 0.0 ? x / back : 0.0; }
};

}  // namespace quorvane::indicators
