// The functions of the native module: the many-series functions of
// quorvane_tools.panel, one row each (signature, docstring, entry): the four
// of quorvane's own indicators, then one for every row of the table.
#pragma once

#include "binding.hpp"
#include "python.hpp"

#include <quorvane/four_rows.hpp>
#include <quorvane/table_rows.hpp>

#include <array>
#include <cstddef>

namespace quorvane::tools {

struct PanelFunction {
    const CallSignature& signature;
    const char* doc;  // text signature and docstring
    PyObject* (*entry)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
};

// How many of quorvane's own indicators there are, counted from their list.
#define QUORVANE_COUNT_ONE(name, Type) +1
inline constexpr std::size_t four_count = 0 QUORVANE_FOUR(QUORVANE_COUNT_ONE);
#undef QUORVANE_COUNT_ONE

// Each of the four's functions is defined in its own file
// (companion/four/<name>_panel.cpp): its signature and its entry.
#define QUORVANE_DECLARE_PANEL(name, Type)                                              \
    extern const CallSignature name##_signature;                                        \
    PyObject* name##_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs, \
                           PyObject* kwnames);
QUORVANE_FOUR(QUORVANE_DECLARE_PANEL)
#undef QUORVANE_DECLARE_PANEL

extern const PanelFunction panel_functions[four_count];
extern const std::array<PanelFunction, table::indicator_count> table_panel_functions;

}  // namespace quorvane::tools
