// Books: one indicator's state for many symbols (quorvane_tools.live.<Type>Book
// of each of quorvane's four), made by the state types given symbols=N. Each
// of the four defines its book in its own file (companion/four/<name>_book.cpp):
// the book type, added to the module, and a book made from a fresh state.
#pragma once

#include "nan_rule.hpp"
#include "python.hpp"

#include <quorvane/four_rows.hpp>

namespace quorvane::tools::live {

// Adds the books of quorvane's four to `module`, in their list's order.
int add_book_types(PyObject* module);

// add_<name>_book adds the book type; new_book makes a book of `symbols`
// (an int >= 0) copies of `fresh`, of the book type found in the module of
// `state_type` (null with an exception on failure).
#define QUORVANE_DECLARE_BOOK(name, Type)                                                   \
    class Type##Live;                                                                       \
    int add_##name##_book(PyObject* module);                                                \
    PyObject* new_book(PyTypeObject* state_type, PyObject* symbols, const Type##Live& fresh, \
                       NanRule nan);
QUORVANE_FOUR(QUORVANE_DECLARE_BOOK)
#undef QUORVANE_DECLARE_BOOK

}  // namespace quorvane::tools::live
