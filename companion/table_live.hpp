// quorvane_tools.live: the live types of the table's indicators.
#pragma once

#include "python.hpp"

namespace quorvane::tools::live {

// Adds one type for every row of the table; -1 with an exception on failure.
int add_table_types(PyObject* module);

}  // namespace quorvane::tools::live
