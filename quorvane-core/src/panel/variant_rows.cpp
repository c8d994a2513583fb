// The table of this instruction set's kernels (variant.hpp), compiled with
// them (panel.cmake builds every *_rows.cpp once per variant). Constant data
// only: nothing here runs, on a processor without the instruction set either.
#include "rows.hpp"

#include "variant.hpp"

#define QUORVANE_TEXT(isa) #isa
#define QUORVANE_NAME(isa) QUORVANE_TEXT(isa)
#define QUORVANE_KERNEL_ENTRIES(name, Type) \
    .name##_rows = &name##_rows, .name##_book_row = &name##_book_row,

// The kernels are declared in rows.hpp.
namespace quorvane::panel::QUORVANE_ISA {

constinit const Kernels kernels{
    .name = QUORVANE_NAME(QUORVANE_ISA),
    QUORVANE_FOUR(QUORVANE_KERNEL_ENTRIES)
};

}  // namespace quorvane::panel::QUORVANE_ISA
