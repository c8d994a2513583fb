// quorvane_tools.live.AtrBook: the book type of book_type.hpp over
// AtrTraits, its symbols' states in Columns<AtrLive>.
#include "book_type.hpp"
#include "four/atr_columns.hpp"
#include "four/atr_traits.hpp"
#include "live_book.hpp"

namespace quorvane::tools::live {

int add_atr_book(PyObject* module) { return book_type::add_type<AtrTraits>(module); }

PyObject* new_book(PyTypeObject* state_type, PyObject* symbols, const AtrLive& fresh, NanRule nan) {
    return book_type::make_book<AtrTraits>(state_type, symbols, fresh, nan);
}

}  // namespace quorvane::tools::live
