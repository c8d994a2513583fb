// The batch drivers of each row of the table (quorvane/table/drive.hpp),
// compiled once per indicator in table_drivers.cpp and reached by the row's
// place in the table: the panel functions' plumbing is compiled once per
// shape (inputs, outputs) and calls these.
#pragma once

#include <quorvane/blocks.hpp>
#include <quorvane/runs.hpp>
#include <quorvane/table_rows.hpp>

#include <array>
#include <cstddef>

namespace quorvane::tools {

struct TableDrivers {
    // Scratch for one thread: `columns` series of `length` values.
    std::size_t (*scratch_doubles)(const void* config, std::size_t length, std::size_t columns);
    // A time-major block, every column from a fresh state: one RowsIn an
    // input, one RowsOut an output.
    void (*rows)(const void* config, const panel::RowsIn* in, const panel::RowsOut* out, double* scratch);
    // One series from a fresh state: one run an input, one an output.
    void (*series)(const void* config, const InputRun* in, const OutputRun* out, double* scratch);
};

extern const std::array<TableDrivers, table::indicator_count> table_drivers;

}  // namespace quorvane::tools
