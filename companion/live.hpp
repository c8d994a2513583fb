// quorvane_tools.live: the live states' types, added to the native module.
#pragma once

#include "python.hpp"

#include <quorvane/four_rows.hpp>

namespace quorvane::tools::live {

// Adds the live types of quorvane's four, then their books, to `module`; -1
// with an exception on failure.
int add_types(PyObject* module);

// Each adds its own live type, in its own file (companion/four/<name>_live.cpp).
#define QUORVANE_LIVE_TYPE(name, Type) int add_##name##_type(PyObject* module);
QUORVANE_FOUR(QUORVANE_LIVE_TYPE)
#undef QUORVANE_LIVE_TYPE

}  // namespace quorvane::tools::live
