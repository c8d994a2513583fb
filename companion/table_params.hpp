// The parameters of the table's indicators: each argument converted and
// held to its row's range, the error naming the parameter and the range.
#pragma once

#include "errors.hpp"
#include "python.hpp"

#include <quorvane/table_rows.hpp>

#include <array>
#include <cstddef>
#include <span>

namespace quorvane::tools {

// Whether a value lies in the rule's range (false for NaN).
inline bool in_range(const table::ParamRule& rule, double value) {
    return !(value != value) && !(rule.has_min && value < rule.min) && !(rule.has_max && value > rule.max);
}

// An int parameter: an int or an object with __index__; a float parameter:
// a real number (int, float, or an object with __float__), never NaN.
Status convert_parameter(PyObject* object, const table::ParamRule& rule, double& into);

// The parameters of a row in order; `given[i]` null takes the default.
Status convert_parameters(std::span<const table::ParamRule> rules, std::span<PyObject* const> given,
                          std::span<double> into);

template <class I>
constexpr std::span<const table::ParamRule> param_rules() {
    return {table::Row<I>::params, table::Row<I>::param_count};
}

}  // namespace quorvane::tools
