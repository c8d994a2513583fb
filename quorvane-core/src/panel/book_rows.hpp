// What the book rows (*_book_rows.cpp, quorvane/book.hpp) share, besides the
// sweep of rows.hpp: a book's columns as bytes for the loads and stores, and
// the bar counts moved on after a committed row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rows.hpp"

namespace quorvane::panel::QUORVANE_ISA::rows {

inline const std::byte* bytes(const double* p) { return reinterpret_cast<const std::byte*>(p); }
inline std::byte* bytes(double* p) { return reinterpret_cast<std::byte*>(p); }

inline void advance(std::uint64_t* counts, std::size_t symbols) {
    for (std::size_t s = 0; s < symbols; ++s) ++counts[s];
}

}  // namespace quorvane::panel::QUORVANE_ISA::rows
