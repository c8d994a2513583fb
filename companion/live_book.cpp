// The books of quorvane's four indicators (quorvane_tools.live.SmaBook and
// the others), made by the state types given symbols=N. The states are
// stored column-wise (live_columns.hpp) and a full row sweeps them in vector
// lanes with the indicator's own step arithmetic, so a book's column is bit
// for bit what the single-series state (and so the batch function) gives
// for the column alone.
#include "live_book.hpp"
#include "live_columns.hpp"

#include "book_type.hpp"
#include "live_traits.hpp"

namespace quorvane::tools::live {

using book_type::add_type;
using book_type::make_book;

int add_book_types(PyObject* module) {
    if (add_type<SmaTraits>(module) < 0) return -1;
    if (add_type<EmaTraits>(module) < 0) return -1;
    if (add_type<MacdTraits>(module) < 0) return -1;
    if (add_type<AtrTraits>(module) < 0) return -1;
    return 0;
}

PyObject* new_book(Kind, PyTypeObject* state_type, PyObject* symbols, const SmaLive& fresh,
                   NanRule nan) {
    return make_book<SmaTraits>(state_type, symbols, fresh, nan);
}
PyObject* new_book(Kind, PyTypeObject* state_type, PyObject* symbols, const EmaLive& fresh,
                   NanRule nan) {
    return make_book<EmaTraits>(state_type, symbols, fresh, nan);
}
PyObject* new_book(Kind, PyTypeObject* state_type, PyObject* symbols, const MacdLive& fresh,
                   NanRule nan) {
    return make_book<MacdTraits>(state_type, symbols, fresh, nan);
}
PyObject* new_book(Kind, PyTypeObject* state_type, PyObject* symbols, const AtrLive& fresh,
                   NanRule nan) {
    return make_book<AtrTraits>(state_type, symbols, fresh, nan);
}

}  // namespace quorvane::tools::live
