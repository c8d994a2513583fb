// quorvane_tools.live.EmaBook: the book type of book_type.hpp over
// EmaTraits, its symbols' states in Columns<EmaLive>.
#include "book_type.hpp"
#include "four/ema_columns.hpp"
#include "four/ema_traits.hpp"
#include "live_book.hpp"

namespace quorvane::tools::live {

int add_ema_book(PyObject* module) { return book_type::add_type<EmaTraits>(module); }

PyObject* new_book(PyTypeObject* state_type, PyObject* symbols, const EmaLive& fresh, NanRule nan) {
    return book_type::make_book<EmaTraits>(state_type, symbols, fresh, nan);
}

}  // namespace quorvane::tools::live
