// The live types of quorvane's four, added to the module in their list's
// order (quorvane/four_rows.hpp), then their books. Each type is made in its
// own file (companion/four/<name>_live.cpp) from the template of
// state_type.hpp over its row.
#include "live.hpp"

#include "live_book.hpp"

#include <quorvane/four_rows.hpp>

namespace quorvane::tools::live {

int add_types(PyObject* module) {
#define QUORVANE_ADD_TYPE(name, Type) \
    if (add_##name##_type(module) < 0) return -1;
    QUORVANE_FOUR(QUORVANE_ADD_TYPE)
#undef QUORVANE_ADD_TYPE
    return add_book_types(module);
}

}  // namespace quorvane::tools::live
