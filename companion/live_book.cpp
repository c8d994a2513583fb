// The books of quorvane's four, added to the module in their list's order.
// Each is made in its own file (companion/four/<name>_book.cpp) from the
// book type of book_type.hpp: the states are stored column-wise
// (live_columns.hpp) and a full row sweeps them in vector lanes with the
// indicator's own step arithmetic, so a book's column is bit for bit what
// the single-series state (and so the batch function) gives for the column
// alone.
#include "live_book.hpp"

namespace quorvane::tools::live {

int add_book_types(PyObject* module) {
#define QUORVANE_ADD_BOOK(name, Type) \
    if (add_##name##_book(module) < 0) return -1;
    QUORVANE_FOUR(QUORVANE_ADD_BOOK)
#undef QUORVANE_ADD_BOOK
    return 0;
}

}  // namespace quorvane::tools::live
