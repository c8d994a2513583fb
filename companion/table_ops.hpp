// What the live states and books of the table's indicators know of one
// indicator, at run time: its names and parameters from its row, the sizes
// of its configuration and cell, and its step over them, compiled once
// (table_ops.cpp). The Python types and their plumbing are compiled once per
// shape (inputs, outputs), not once per indicator; everything an indicator
// computes goes through these functions, so the states, the books and the
// batch drivers run the same `advance`.
#pragma once

#include "live_snapshot.hpp"

#include <quorvane/runs.hpp>
#include <quorvane/table_rows.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace quorvane::tools::live {

// The largest of the table's configurations and cells, and the most
// parameters, inputs and outputs a row has.
namespace table_limits {
template <class... Is>
constexpr std::array<std::size_t, 5> of(std::tuple<Is...>*) {
    return {std::max({sizeof(typename Is::Config)...}), std::max({sizeof(table::Cell<Is>)...}),
            std::max({table::Row<Is>::param_count...}), std::max({std::size_t{Is::inputs}...}),
            std::max({std::size_t{Is::outputs}...})};
}
inline constexpr std::array<std::size_t, 5> all = of(static_cast<table::Indicators*>(nullptr));
}  // namespace table_limits

inline constexpr std::size_t kConfigBytes = table_limits::all[0];
inline constexpr std::size_t kCellBytes = table_limits::all[1];
inline constexpr std::size_t kMostParams = table_limits::all[2] == 0 ? 1 : table_limits::all[2];
inline constexpr std::size_t kMostInputs = table_limits::all[3];
inline constexpr std::size_t kMostOutputs = table_limits::all[4];
// Configurations and cells hold counters and doubles; the C heap gives at
// least this alignment everywhere.
inline constexpr std::size_t kCellAlign = 8;

struct TableOps {
    std::size_t index;  // the row's place in the table
    std::string_view name, type_name, book_name;
    const char* qualified_type;
    const char* qualified_book;
    const char* live_doc;
    const char* book_doc;
    std::span<const table::ParamRule> params;
    std::span<const std::string_view> inputs;             // by role
    std::span<const std::string_view> output_parameters;  // extend's and update's output names
    std::size_t input_count, output_count, window_count;
    std::size_t cell_bytes;   // sizeof the cell; cells of a book lie cell_stride apart
    std::size_t cell_stride;

    // The configuration of `params` into `config` (kConfigBytes, aligned).
    void (*configure)(void* config, const double* params);
    // The doubles of a state's windows.
    std::size_t (*window_doubles)(const void* config);
    // A fresh cell into `cell` (cell_bytes, aligned).
    void (*fresh)(void* cell);
    // One bar: the step over finite inputs, NaN outputs for any other bar.
    void (*advance)(void* cell, double* windows, const void* config, const double* in, double* out);
    // Runs of bars; the last bar's values into `last` when n > 0.
    void (*extend)(void* cell, double* windows, const void* config, const InputRun* in,
                   const OutputRun* out, std::size_t n, double* last);
    // One bar for every symbol of a book: cells `cell_stride` apart, windows
    // `per` doubles apart, counts and last values (symbol after symbol,
    // output_count each) moved; in[k][s] is input k of symbol s.
    void (*row)(std::byte* cells, double* windows, std::size_t per, const void* config,
                std::uint64_t* counts, double* lasts, const double* const* in, double* const* out,
                std::size_t symbols);
    bool (*ready)(void* cell, double* windows, const void* config);
    // The cell's fields and its windows' values, in the bytes form's order.
    void (*write)(void* cell, double* windows, const void* config, SnapshotWriter& out);
    // Reads what write wrote into a fresh cell; false for windows that do
    // not fit.
    bool (*read)(void* cell, double* windows, const void* config, SnapshotReader& in);
    // Whether a real state that saw `count` bars could hold this cell.
    bool (*possible)(void* cell, double* windows, const void* config, std::uint64_t count);
};

// The table's rows, in its order.
extern const std::array<TableOps, table::indicator_count> table_ops;

// The row whose live type, or book type, has this qualified name; null when
// none has.
const TableOps* ops_of_type(std::string_view qualified);
const TableOps* ops_of_book(std::string_view qualified);

// The row of I.
template <class I, class... Is>
constexpr std::size_t row_index(std::tuple<Is...>*) {
    constexpr bool matches[] = {std::is_same_v<I, Is>...};
    for (std::size_t k = 0; k < sizeof...(Is); ++k) {
        if (matches[k]) return k;
    }
    return sizeof...(Is);
}
template <class I>
inline constexpr std::size_t index_of = row_index<I>(static_cast<table::Indicators*>(nullptr));

}  // namespace quorvane::tools::live
