// quorvane_tools.live: the books of the table's indicators.
#pragma once

#include "python.hpp"

#include <quorvane/table_rows.hpp>

#include <array>

namespace quorvane::tools::live {

// Adds a book type for every row of the table; -1 with an exception.
int add_table_book_types(PyObject* module);

// A book of `symbols` (an int >= 0) copies of `fresh` (the TableState of
// the row), of the book type found in the module of `state_type`; null with
// an exception on failure. One for every row, in the table's order.
using BookMaker = PyObject* (*)(PyTypeObject* state_type, PyObject* symbols, const void* fresh);
extern const std::array<BookMaker, table::indicator_count> table_book_makers;

}  // namespace quorvane::tools::live
