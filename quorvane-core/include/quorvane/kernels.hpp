// Indicator kernels: plain loops over runs of doubles (quorvane/runs.hpp). No
// Python, no allocation.
//
// Every kernel writes only inside its output runs; an index outside one is an
// internal fault. No output may share memory with an input or another output:
// the kernels read and write in whatever order is fastest. Positions without
// a value get the quiet NaN 0x7FF8000000000000.
//
// Each of quorvane's four declares its kernel, compute_<name>, in
// quorvane/<name>/kernel.hpp.
#pragma once

#include "quorvane/runs.hpp"
#include "quorvane/four/kernel.hpp"
