// Time-major blocks of many series, what the row kernels (quorvane/panel.hpp)
// read and write.
#pragma once

#include <cstddef>

namespace quorvane::panel {

// A block of `rows` bars of `columns` series, time down the rows: the value
// of series c at bar t is the double at data + t * row_stride + c * 8 (the
// values of one bar lie side by side). Addresses need not be aligned.
struct RowsIn {
    const std::byte* data;
    std::ptrdiff_t row_stride;  // bytes from one bar to the next
    std::size_t rows;
    std::size_t columns;
};
struct RowsOut {
    std::byte* data;
    std::ptrdiff_t row_stride;
    std::size_t rows;
    std::size_t columns;
};

}  // namespace quorvane::panel
