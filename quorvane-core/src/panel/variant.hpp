// What one instruction-set variant of the row kernels offers, in one table:
// its name and, for each of quorvane's four (the list of
// quorvane/four_rows.hpp), its row kernel and its book row. Each variant's
// table is made where its kernels are compiled (variant_rows.cpp);
// dispatch.cpp chooses one, and each indicator's entry points
// (<name>_entries.cpp) call through the one in use.
#pragma once

#include <string_view>

#include "quorvane/book.hpp"
#include "quorvane/four_rows.hpp"
#include "quorvane/panel.hpp"

namespace quorvane::panel {

// The name, then a pointer to each of the four's row kernel and book row.
#define QUORVANE_KERNEL_POINTERS(name, Type)   \
    decltype(&panel::name##_rows) name##_rows; \
    decltype(&panel::name##_book_row) name##_book_row;

struct Kernels {
    std::string_view name;
    QUORVANE_FOUR(QUORVANE_KERNEL_POINTERS)
};

#undef QUORVANE_KERNEL_POINTERS

// Declares the kernels of the variant `isa` (quorvane::panel::isa), each
// with the type of its entry point, and their table.
#define QUORVANE_DECLARE_KERNELS(name, Type)              \
    decltype(::quorvane::panel::name##_rows) name##_rows; \
    decltype(::quorvane::panel::name##_book_row) name##_book_row;
#define QUORVANE_DECLARE_VARIANT(isa)       \
    namespace isa {                         \
    QUORVANE_FOUR(QUORVANE_DECLARE_KERNELS) \
    extern const Kernels kernels;           \
    }

// The table of the variant in use (dispatch.cpp); a call reads it once, when
// it starts.
const Kernels& kernels_in_use();

}  // namespace quorvane::panel
