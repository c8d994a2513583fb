// A book's states column-wise (swept by quorvane/book.hpp): one array per member of
// the state across the symbols, so that a row moves eight symbols a step
// in vector lanes (quorvane::panel::*_book_row, compiled per instruction
// set); the rings of the states that read back as rows of `symbols` values.
// get and set turn one symbol's columns into its single-series state and
// back (for snapshots and attributes). Each of quorvane's four has its
// Columns in its own file (companion/four/<name>_columns.hpp) over what
// they share here: the counts and last values, the ring of rows.
//
// The columns are Buffers (live_memory.hpp): made by fill, copied by copy,
// the rings grown by reserve_rows or reserve before a row or an update by
// index moves the book, under the same lock (row and one allocate nothing).
// Each says whether the memory could be had; reserve and set leave the book
// as it was when it could not.
#pragma once

#include "live_memory.hpp"
#include "live_ring.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace quorvane::tools::live {

// a + b, at most the largest count.
inline std::uint64_t count_plus(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// What every book holds: the bar counts and the last values.
template <std::size_t Lines>
struct Common {
    // The bytes a symbol takes here.
    static constexpr std::size_t bytes = sizeof(std::uint64_t) + Lines * sizeof(double);

    Buffer<std::uint64_t> counts;
    Buffer<double> lasts[Lines];

    [[nodiscard]] bool fill(std::size_t symbols, std::uint64_t count, const double (&last)[Lines]) {
        if (!counts.assign(symbols, count)) return false;
        for (std::size_t l = 0; l < Lines; ++l) {
            if (!lasts[l].assign(symbols, last[l])) return false;
        }
        return true;
    }
    [[nodiscard]] bool copy(const Common& other) {
        if (!counts.assign(other.counts)) return false;
        for (std::size_t l = 0; l < Lines; ++l) {
            if (!lasts[l].assign(other.lasts[l])) return false;
        }
        return true;
    }
    std::size_t size() const { return counts.size(); }
    // The largest count (the first when all are equal).
    std::uint64_t most(bool uniform) const {
        return uniform ? counts[0] : *std::max_element(counts.begin(), counts.end());
    }
    // The largest count a symbol of `targets` has before one of its bars of
    // an update by index (committed: one bar more each time it is named).
    std::uint64_t most(const std::size_t* targets, std::size_t n, bool commit) {
        std::uint64_t largest = 0;
        for (std::size_t k = 0; k < n; ++k) {
            std::uint64_t& count = counts[targets[k]];
            largest = std::max(largest, count);
            if (commit) ++count;
        }
        if (commit) {
            for (std::size_t k = 0; k < n; ++k) --counts[targets[k]];
        }
        return largest;
    }
    bool all_equal() const {
        return std::all_of(counts.begin(), counts.end(),
                           [this](std::uint64_t c) { return c == counts[0]; });
    }
};

// A ring of `capacity` rows of `symbols`, allocated as the counts grow.
struct ColumnRing {
    std::size_t capacity = 0;
    std::size_t rows = 0;
    Buffer<double> values;

    // Rows for a symbol with `count` bars seen to write its next one, within
    // the machine's memory along with the book's other `besides` bytes.
    [[nodiscard]] bool ensure(std::uint64_t count, std::size_t symbols, std::uint64_t besides) {
        const std::size_t needed = count < capacity ? static_cast<std::size_t>(count) + 1 : capacity;
        if (rows >= needed) return true;
        const std::size_t grown = std::min(capacity, std::max(needed, rows > capacity / 2 ? capacity : 2 * rows));
        if (!within_memory(grown, std::uint64_t{symbols} * sizeof(double), besides) ||
            !values.resize(grown * symbols, 0.0)) {
            return false;
        }
        rows = grown;
        return true;
    }
    [[nodiscard]] bool copy(const ColumnRing& other) {
        if (!values.assign(other.values)) return false;
        capacity = other.capacity;
        rows = other.rows;
        return true;
    }
    double& at(std::uint64_t bar, std::size_t s, std::size_t symbols) {
        return values[static_cast<std::size_t>(bar % capacity) * symbols + s];
    }
    // Symbol s's ring as a single-series Ring (oldest first), and back.
    void get(Ring& ring, std::uint64_t count, std::size_t s, std::size_t symbols) {
        const std::uint64_t held = count < capacity ? count : capacity;
        for (std::uint64_t j = count - held; j < count; ++j) ring.push(at(j, s, symbols));
    }
    [[nodiscard]] bool set(const Ring& ring, std::uint64_t count, std::size_t s, std::size_t symbols,
                           std::uint64_t besides) {
        if (count > 0 && !ensure(count - 1, symbols, besides)) return false;
        for (std::size_t k = 0; k < ring.size(); ++k) at(count - 1 - k, s, symbols) = ring.back(k);
        return true;
    }
};

}  // namespace quorvane::tools::live
