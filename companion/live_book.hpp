// Books: one indicator's state for many symbols (quorvane_tools.live.SmaBook
// and the others), made by the state types given symbols=N.
#pragma once

#include "live_states.hpp"
#include "nan_rule.hpp"
#include "python.hpp"

namespace quorvane::tools::live {

// Adds SmaBook, EmaBook, MacdBook and AtrBook to `module`.
int add_book_types(PyObject* module);

// A book of `symbols` (an int >= 0) copies of `fresh`, of the book type found
// in the module of `state_type`; null with an exception on failure.
PyObject* new_book(Kind kind, PyTypeObject* state_type, PyObject* symbols, const SmaLive& fresh,
                   NanRule nan);
PyObject* new_book(Kind kind, PyTypeObject* state_type, PyObject* symbols, const EmaLive& fresh,
                   NanRule nan);
PyObject* new_book(Kind kind, PyTypeObject* state_type, PyObject* symbols, const MacdLive& fresh,
                   NanRule nan);
PyObject* new_book(Kind kind, PyTypeObject* state_type, PyObject* symbols, const AtrLive& fresh,
                   NanRule nan);

}  // namespace quorvane::tools::live
