// The functions of the native module: the many-series functions of
// quorvane_tools.panel, one row each (signature, docstring, entry): the four
// of quorvane's own indicators, then one for every row of the table.
#pragma once

#include "binding.hpp"
#include "python.hpp"

#include <quorvane/table_rows.hpp>

#include <array>

namespace quorvane::tools {

struct PanelFunction {
    const CallSignature& signature;
    const char* doc;  // text signature and docstring
    PyObject* (*entry)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
};

extern const PanelFunction panel_functions[4];
extern const std::array<PanelFunction, table::indicator_count> table_panel_functions;

}  // namespace quorvane::tools
