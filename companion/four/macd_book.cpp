// quorvane_tools.live.MacdBook: the book type of book_type.hpp over
// MacdTraits, its symbols' states in Columns<MacdLive>.
#include "book_type.hpp"
#include "four/macd_columns.hpp"
#include "four/macd_traits.hpp"
#include "live_book.hpp"

namespace quorvane::tools::live {

int add_macd_book(PyObject* module) { return book_type::add_type<MacdTraits>(module); }

PyObject* new_book(PyTypeObject* state_type, PyObject* symbols, const MacdLive& fresh, NanRule nan) {
    return book_type::make_book<MacdTraits>(state_type, symbols, fresh, nan);
}

}  // namespace quorvane::tools::live
