// Indicators over many series in one call. No Python, no allocation.
//
// Every series' result is bit for bit what the one-series kernel of
// kernels.hpp gives for that series alone: many chains of operations run side
// by side (vector lanes, several series in flight), each in its own fixed
// order.
//
// Each of quorvane's four declares its functions in quorvane/<name>/panel.hpp,
// included here:
//
// <name>_rows: time-major blocks (quorvane/blocks.hpp), swept bar by bar
// across the series. All blocks of one call have the same rows and columns;
// no output shares memory with an input or another output. Row 0 of a block
// is the first bar of its series (a kernel may read back up a column, or the
// row before). A call uses at most 24 KiB of stack and allocates nothing;
// calls on disjoint columns may run on any number of threads at once.
//
// <name>_series: series stored one after another, each contiguous: up to
// series_chunk of them per call, series k from data[k] into output[k] (of one
// length each).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "quorvane/blocks.hpp"
#include "quorvane/four/panel.hpp"
#include "quorvane/kernels.hpp"

namespace quorvane::panel {

// The most series one <name>_series call takes.
inline constexpr std::size_t series_chunk = 8;

// The instruction-set variants of the row kernels: the names this processor
// runs (the baseline first), the one in use, and a way to choose another
// (false when the name is unknown or the processor lacks it). The names are
// "baseline" (SSE2 on x86, plain C++ elsewhere), "avx2" and "avx512". The
// first call picks avx2 where this processor runs it (avx512 was no faster),
// else the baseline, or the one the environment variable
// QUORVANE_TOOLS_VARIANT names if it runs here.
// use_variant may be called from any thread at any time: each kernel call
// reads the variant once when it starts; every variant gives the same bits.
std::span<const std::string_view> supported_variants();
std::string_view current_variant();
bool use_variant(std::string_view name);

}  // namespace quorvane::panel
