// The many-series functions of quorvane's four, in their list's order
// (quorvane/four_rows.hpp): each one's signature and entry from its own file
// (companion/four/<name>_panel.cpp), its docstring from companion/table.toml.
// Every call runs the same way (run_panel): bind, plan the walk from the
// inputs, check the outputs given, allocate those left out, run the kernels
// detached from the interpreter over the worker threads, return the outputs.
#include "functions.hpp"

#include <quorvane/four_rows.hpp>

namespace quorvane::tools {

#define QUORVANE_PANEL_ROW(name, Type) {name##_signature, table::four::name.panel, name##_entry},
const PanelFunction panel_functions[four_count] = {QUORVANE_FOUR(QUORVANE_PANEL_ROW)};
#undef QUORVANE_PANEL_ROW

}  // namespace quorvane::tools
