// What the row kernels share: the sweep over a block of columns, one bar
// after another, eight values a step in vectors of the instruction set's
// width, the scalar step for the columns left over; the state buffers (on
// the stack, at most 24 KiB; no allocation); NaN rows.
//
// Every file that includes this one is compiled once per instruction set
// (panel.cmake), with QUORVANE_ISA naming it (baseline, avx2, avx512): the
// kernels land in quorvane::panel::<isa>, and the steps they inline in
// quorvane::steps::<isa>, so no two variants share a symbol.
#pragma once

#ifndef QUORVANE_ISA
#error "row kernels are built per instruction set: compile with -DQUORVANE_ISA=<name>, including rows.hpp first"
#endif

#include <array>
#include <cstddef>
#include <initializer_list>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "quorvane/panel.hpp"
#include "quorvane/steps/arithmetic.hpp"
#include "quorvane/steps/stores.hpp"
#include "variant.hpp"

namespace quorvane::panel {

// This variant's kernels, declared with the types of their entry points.
QUORVANE_DECLARE_VARIANT(QUORVANE_ISA)

namespace QUORVANE_ISA {
namespace rows {

using steps::kNaN;
using steps::lanes;
using steps::load;
using steps::put;
using steps::splat;
using steps::store;

// The processor's own vectors (eight doubles with AVX-512, four with AVX2,
// two with SSE2 and elsewhere), eight values a step of the sweep: with SSE2
// that is four independent pairs in flight, which keeps a row sweep near the
// memory's speed (the average true range with one pair a step ran three
// times slower; sixteen values a step measured the same as eight in every
// variant). Vectors wider than the registers would be split by the
// compiler, and the masks of NaN-ordered addition split badly (through the
// stack).
#if defined(__AVX512F__)
using Lanes = steps::double8;
#elif defined(__AVX__)
using Lanes = steps::double4;
#else
using Lanes = steps::double2;
#endif
inline constexpr std::size_t kWidth = lanes<Lanes>;
inline constexpr std::size_t kStep = 8;
static_assert(kStep % kWidth == 0);

// Columns per block: the state of a block's columns stays in L1 and on the
// stack (at most three doubles a column, 24 KiB).
inline constexpr std::size_t kBlock = 1024;
static_assert(kBlock % kStep == 0);

// A state buffer's lanes, read and written in place (aligned: the buffers
// are alignas(64) and vector slots multiples of the width).
template <class L>
inline L& slot_of(double* buffer, std::size_t slot) {
    if constexpr (sizeof(L) == sizeof(double)) {
        return buffer[slot];
    } else {
        using Aligned [[gnu::may_alias]] = L;
        return *reinterpret_cast<Aligned*>(buffer + slot);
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

// How many rows ahead a kernel asks for the lines it will read: a row of a
// block is a new run of pages for the processor's own prefetchers.
inline constexpr std::size_t kAhead = 2;

// Row t of a block, where a sweep's body finds its columns. A kernel keeps
// it in a local for the row: the stores of outputs may alias anything in
// memory, and a block's description read through them would be read again
// after each one.
struct RowIn {
    const std::byte* row;
    RowIn(RowsIn in, std::size_t t) : row(rows::at(in, t, 0)) {}
    const std::byte* at(std::size_t c) const { return row + c * sizeof(double); }
};
struct RowOut {
    std::byte* row;
    RowOut(RowsOut out, std::size_t t) : row(rows::at(out, t, 0)) {}
    std::byte* at(std::size_t c) const { return row + c * sizeof(double); }
};

// A sweep's body is inlined into the sweep (GCC left the body of the three
// chained averages out of line: a call, and the captures read from memory,
// for every step of lanes); the scalar fallback of a rare event stays out
// of the way.
#define QUORVANE_INLINE __attribute__((always_inline))
#define QUORVANE_OUT_OF_LINE __attribute__((noinline))

// body.template operator()<L>(column, slot) for the columns c0 .. c1 - 1 of
// a block, L = Lanes for each full step of lanes, L = double for the rest;
// at each full step, the lines of the rows `ahead` (the rows kAhead further
// down) at the step's columns are asked for.
template <std::size_t N, class Body>
inline void sweep(std::size_t c0, std::size_t c1, const std::array<RowIn, N>& ahead, Body&& body) {
    std::size_t c = c0;
    for (; c + kStep <= c1; c += kStep) {
        for (const RowIn& row : ahead) __builtin_prefetch(row.at(c), 0, 3);
#pragma GCC unroll 8
        for (std::size_t k = 0; k < kStep; k += kWidth) body.template operator()<Lanes>(c + k, c + k - c0);
    }
    for (; c + kWidth <= c1; c += kWidth) body.template operator()<Lanes>(c, c - c0);
    for (; c < c1; ++c) body.template operator()<double>(c, c - c0);
}
template <class Body>
inline void sweep(std::size_t c0, std::size_t c1, Body&& body) {
    sweep(c0, c1, std::array<RowIn, 0>{}, body);
}

// Row t + kAhead of a block, or row t near its end.
inline RowIn ahead(RowsIn in, std::size_t t) { return RowIn(in, t + kAhead < in.rows ? t + kAhead : t); }

// Row t of `out`, columns c0 .. c1 - 1, set to NaN.
inline void nan_row(RowsOut out, std::size_t t, std::size_t c0, std::size_t c1) {
    sweep(c0, c1, [&]<class L>(std::size_t c, std::size_t) { store(at(out, t, c), splat<L>(kNaN)); });
}
inline void nan_rows(RowsOut out) {
    for (std::size_t t = 0; t < out.rows; ++t) nan_row(out, t, 0, out.columns);
}

// The kernel `body` with its outputs' stores chosen (steps/stores.hpp).
template <class Body>
[[gnu::always_inline]] inline void with_stores(std::initializer_list<RowsOut> outputs, Body&& body) {
    steps::with_stores(outputs, body);
}

// Whether any lane of a mask (of Lanes) is set.
template <class M>
inline bool any_lane(M mask) {
    static_assert(sizeof(M) == sizeof(Lanes));
#if defined(__AVX512F__)
    const __m512i m = (__m512i)mask;
    return _mm512_test_epi64_mask(m, m) != 0;
#elif defined(__AVX__)
    const __m256i m = (__m256i)mask;
    return !_mm256_testz_si256(m, m);
#elif defined(__SSE2__)
    return _mm_movemask_pd((__m128d)mask) != 0;
#else
    long long any = 0;
    for (std::size_t k = 0; k < kWidth; ++k) any |= mask[k];
    return any != 0;
#endif
}

}  // namespace rows
}  // namespace QUORVANE_ISA
}  // namespace quorvane::panel
