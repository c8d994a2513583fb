// quorvane_tools.live: the live states' types, added to the native module.
#pragma once

#include "python.hpp"

namespace quorvane::tools::live {

// Adds Sma, Ema, Macd and Atr to `module`; -1 with an exception on failure.
int add_types(PyObject* module);

}  // namespace quorvane::tools::live
