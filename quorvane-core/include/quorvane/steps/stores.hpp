// Stores that bypass the caches, for outputs larger than they are. An
// ordinary store first reads its line into the cache, so a sweep writing an
// output of many megabytes moves each byte of it twice and evicts its own
// inputs doing so; a streamed store moves it once.
//
// Streamed stores are weakly ordered: a sweep that used them ends with
// stream_fence() before it reports its work done.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>

#if defined(__AVX__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quorvane/steps/arithmetic.hpp"

namespace quorvane::steps {
inline namespace QUORVANE_ISA {

// A sweep whose outputs hold at least this many bytes in all streams them
// (where their addresses allow it): far more than a core's own cache holds.
inline constexpr std::size_t kStreamingBytes = std::size_t{8} << 20;

// Whether rows starting at `at`, `stride` bytes apart, take streamed pairs
// of doubles at even columns (16-byte aligned).
inline bool stream_aligned(const std::byte* at, std::ptrdiff_t stride) {
#if defined(__SSE2__)
    return reinterpret_cast<std::uintptr_t>(at) % 16 == 0 && stride % 16 == 0;
#else
    (void)at;
    (void)stride;
    return false;
#endif
}

// `value` at `at` (16-byte aligned for a vector): a vector's lanes streamed
// two by two, a double streamed on its own where the processor can (x86-64).
template <class V>
inline void stream(std::byte* at, V value) {
#if defined(__SSE2__)
    if constexpr (std::same_as<V, double>) {
#if defined(__x86_64__)
        _mm_stream_si64(reinterpret_cast<long long*>(at), std::bit_cast<long long>(value));
#else
        store(at, value);
#endif
    } else {
        double* const to = reinterpret_cast<double*>(at);
#if defined(__AVX__)
        // The halves taken as they lie in the register (a shuffle across
        // them would cost more than the stores).
        if constexpr (sizeof(V) == sizeof(double4)) {
            const __m256d v = reinterpret_cast<__m256d>(value);
            _mm_stream_pd(to, _mm256_castpd256_pd128(v));
            _mm_stream_pd(to + 2, _mm256_extractf128_pd(v, 1));
            return;
        }
#endif
        for (std::size_t k = 0; k < lanes<V>; k += 2) {
            const double2 pair = {value[k], value[k + 1]};
            _mm_stream_pd(to + k, static_cast<__m128d>(pair));
        }
    }
#else
    store(at, value);
#endif
}

inline void stream_fence() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// A store of an output, streamed or not.
template <bool Streaming, class V>
inline void put(std::byte* at, V value) {
    if constexpr (Streaming) {
        stream(at, value);
    } else {
        store(at, value);
    }
}

// Whether a sweep streams its outputs (time-major blocks: data, row_stride,
// rows, columns): they hold at least kStreamingBytes together, and every one
// takes streamed pairs.
template <class Outputs>
inline bool streams(const Outputs& outputs) {
    std::size_t bytes = 0;
    for (const auto& out : outputs) {
        if (!stream_aligned(out.data, out.row_stride)) return false;
        bytes += out.rows * out.columns * sizeof(double);
    }
    return bytes >= kStreamingBytes;
}

// body.template operator()<Streaming>(): a sweep with its outputs' stores
// streamed when `streams` says so (and fenced once it is done), ordinary
// otherwise.
template <class Outputs, class Body>
[[gnu::always_inline]] inline void with_stores(const Outputs& outputs, Body&& body) {
    if (streams(outputs)) {
        body.template operator()<true>();
        stream_fence();
    } else {
        body.template operator()<false>();
    }
}

}  // namespace QUORVANE_ISA
}  // namespace quorvane::steps
