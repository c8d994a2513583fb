// What the row kernels share: the sweep over a block of columns, one bar
// after another, in steps of eight lanes with the scalar step for the
// columns left over; the state buffers; NaN rows.
//
// Every file that includes this one is compiled once per instruction set
// (panel.cmake), with QUORVANE_ISA naming it (baseline, avx2, avx512): the
// kernels land in quorvane::panel::<isa>, and the steps they inline in
// quorvane::steps::<isa>, so no two variants share a symbol.
#pragma once

#ifndef QUORVANE_ISA
#error "row kernels are built per instruction set: compile with -DQUORVANE_ISA=<name>, including rows.hpp first"
#endif

// Eight doubles are passed and returned in registers only with AVX-512;
// GCC warns that the other variants pass them in memory instead. They are
// only passed between functions inlined into one another, inside one
// variant's objects: no calling convention is shared with other code.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "quorvane/panel.hpp"
#include "quorvane/steps/arithmetic.hpp"

namespace quorvane::panel {
namespace QUORVANE_ISA {

void sma_rows(std::size_t period, RowsIn data, RowsOut output);
void ema_rows(std::size_t period, RowsIn data, RowsOut output);
void macd_rows(std::size_t fast_period, std::size_t slow_period, std::size_t signal_period,
               RowsIn data, RowsOut macd_output, RowsOut signal_output, RowsOut hist_output);
void atr_rows(std::size_t period, RowsIn high, RowsIn low, RowsIn close, RowsOut output);

namespace rows {

using steps::double8;
using steps::kNaN;
using steps::lanes;
using steps::load;
using steps::splat;
using steps::store;

// Eight lanes a step: with SSE2 alone that is four independent pairs in
// flight, which keeps a row sweep near the memory's speed (two a step ran
// three times slower).
using Lanes = double8;
inline constexpr std::size_t kWidth = lanes<Lanes>;

// Columns per block: the state of a block's columns stays in L1 and on the
// stack (at most three doubles a column, 24 KiB).
inline constexpr std::size_t kBlock = 1024;
static_assert(kBlock % kWidth == 0);

// A state buffer's lanes, read and written in place (aligned: the buffers
// are alignas(64) and vector slots multiples of eight).
using Lanes_state [[gnu::vector_size(64), gnu::may_alias]] = double;

template <class L>
inline L& slot_of(double* buffer, std::size_t slot) {
    if constexpr (sizeof(L) == sizeof(double)) {
        return buffer[slot];
    } else {
        return *reinterpret_cast<Lanes_state*>(buffer + slot);
    }
}

// Value (t, c) of a block.
inline const std::byte* at(RowsIn in, std::size_t t, std::size_t c) {
    return in.data + static_cast<std::ptrdiff_t>(t) * in.row_stride +
           static_cast<std::ptrdiff_t>(c * sizeof(double));
}
inline std::byte* at(RowsOut out, std::size_t t, std::size_t c) {
    return out.data + static_cast<std::ptrdiff_t>(t) * out.row_stride +
           static_cast<std::ptrdiff_t>(c * sizeof(double));
}

// body.template operator()<L>(column, slot) for the columns c0 .. c1 - 1 of
// a block, L = Lanes for each full step of lanes, L = double for the rest.
template <class Body>
inline void sweep(std::size_t c0, std::size_t c1, Body&& body) {
    std::size_t c = c0;
    for (; c + kWidth <= c1; c += kWidth) body.template operator()<Lanes>(c, c - c0);
    for (; c < c1; ++c) body.template operator()<double>(c, c - c0);
}

// Row t of `out`, columns c0 .. c1 - 1, set to NaN.
inline void nan_row(RowsOut out, std::size_t t, std::size_t c0, std::size_t c1) {
    sweep(c0, c1, [&]<class L>(std::size_t c, std::size_t) { store(at(out, t, c), splat<L>(kNaN)); });
}
inline void nan_rows(RowsOut out) {
    for (std::size_t t = 0; t < out.rows; ++t) nan_row(out, t, 0, out.columns);
}

// Whether any lane of a mask is set.
template <class M>
inline bool any_lane(M mask) {
#if defined(__AVX512F__)
    static_assert(sizeof(M) == 64);
    const __m512i m = (__m512i)mask;
    return _mm512_test_epi64_mask(m, m) != 0;
#elif defined(__AVX__)
    static_assert(sizeof(M) == 64);
    __m256i half[2];
    std::memcpy(half, &mask, sizeof(half));
    const __m256i m = half[0] | half[1];
    return !_mm256_testz_si256(m, m);
#elif defined(__SSE2__)
    static_assert(sizeof(M) == 64);
    __m128i quarter[4];
    std::memcpy(quarter, &mask, sizeof(quarter));
    const __m128i m = (quarter[0] | quarter[1]) | (quarter[2] | quarter[3]);
    return _mm_movemask_pd((__m128d)m) != 0;
#else
    long long any = 0;
    for (std::size_t k = 0; k < sizeof(M) / sizeof(long long); ++k) any |= mask[k];
    return any != 0;
#endif
}

}  // namespace rows
}  // namespace QUORVANE_ISA
}  // namespace quorvane::panel
