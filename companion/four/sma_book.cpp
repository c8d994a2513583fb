// quorvane_tools.live.SmaBook: the book type of book_type.hpp over
// SmaTraits, its symbols' states in Columns<SmaLive>.
#include "book_type.hpp"
#include "four/sma_columns.hpp"
#include "four/sma_traits.hpp"
#include "live_book.hpp"

namespace quorvane::tools::live {

int add_sma_book(PyObject* module) { return book_type::add_type<SmaTraits>(module); }

PyObject* new_book(PyTypeObject* state_type, PyObject* symbols, const SmaLive& fresh, NanRule nan) {
    return book_type::make_book<SmaTraits>(state_type, symbols, fresh, nan);
}

}  // namespace quorvane::tools::live
