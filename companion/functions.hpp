// The functions of the native module: the many-series functions of
// quorvane_tools.panel, one row each (signature, docstring, entry).
#pragma once

#include "binding.hpp"
#include "python.hpp"

namespace quorvane::tools {

struct PanelFunction {
    const CallSignature& signature;
    const char* doc;  // text signature and docstring
    PyObject* (*entry)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
};

extern const PanelFunction panel_functions[4];

}  // namespace quorvane::tools
