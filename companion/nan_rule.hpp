// The `nan` option: None keeps an indicator's own rule for missing bars;
// "skip" passes over every bar with a non-finite input (its outputs are NaN
// and the state does not move), so that every other bar's outputs are those
// of the series without it.
#pragma once

#include "errors.hpp"
#include "python.hpp"

#include <cmath>
#include <cstddef>
#include <string_view>

namespace quorvane::tools {

struct NanRule {
    bool skip = false;
};

// The `seed` option of a state with a signal line: None keeps quorvane's
// start of the signal (the line's value itself); "mean" starts it as TA-Lib
// does, with a mean of the line's values.
struct SeedRule {
    bool mean = false;
};

Status convert_argument(PyObject* object, std::string_view parameter, NanRule& into);
Status convert_argument(PyObject* object, std::string_view parameter, SeedRule& into);

// The argument's text in a signature or repr: "None" or "'skip'".
inline const char* nan_text(NanRule rule) { return rule.skip ? "'skip'" : "None"; }

template <std::size_t N>
bool all_finite(const double (&bar)[N]) {
    for (const double x : bar) {
        if (!std::isfinite(x)) return false;
    }
    return true;
}

}  // namespace quorvane::tools
