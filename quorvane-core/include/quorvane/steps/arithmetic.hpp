// The arithmetic every indicator step is made of, for one double and for a
// vector of doubles (GCC vector extensions) alike: the NaN written into
// positions without a value, the finiteness test, NaN-ordered addition, the
// NaN-passing maximum, the absolute value, loads of values at any address.
//
// A function taking a vector works lane by lane and gives in each lane
// exactly what the double form gives for that lane's values.
//
// Everything here sits in the inline namespace QUORVANE_ISA: a source file
// compiled for an instruction set of its own (the row kernels of src/panel/)
// defines it to a name of its own, so the copies of these functions its
// objects hold are never mixed up at link time with those of other objects.
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>

// Every result is defined to the bit. Arithmetic on doubles must round each
// operation to double: with excess precision (x87 arithmetic on 32-bit x86,
// FLT_EVAL_METHOD 2) intermediate values round twice and the last bits of the
// results change. CMakeLists.txt asks for SSE2 arithmetic on 32-bit x86.
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "double arithmetic with excess precision (FLT_EVAL_METHOD != 0) would change results bit for bit; build with SSE2 arithmetic (-msse2 -mfpmath=sse on 32-bit x86)"
#endif

#ifndef QUORVANE_ISA
#define QUORVANE_ISA generic
#endif

namespace quorvane::steps {
inline namespace QUORVANE_ISA {

// A vector of doubles: lanes read with [], compared into a mask vector of
// 64-bit integers of the same size.
template <class V>
concept DoubleVector = !std::floating_point<V> && sizeof(V) % sizeof(double) == 0 &&
                       requires(V v) {
                           { v[0] } -> std::convertible_to<double>;
                           v + v;
                       };

// Two, four and eight doubles, and the same at any address.
using double2 [[gnu::vector_size(16)]] = double;
using double4 [[gnu::vector_size(32)]] = double;
using double8 [[gnu::vector_size(64)]] = double;
using double_unaligned [[gnu::aligned(1), gnu::may_alias]] = double;
using double2_unaligned [[gnu::vector_size(16), gnu::aligned(1), gnu::may_alias]] = double;
using double4_unaligned [[gnu::vector_size(32), gnu::aligned(1), gnu::may_alias]] = double;
using double8_unaligned [[gnu::vector_size(64), gnu::aligned(1), gnu::may_alias]] = double;

template <class V>
inline constexpr std::size_t lanes = sizeof(V) / sizeof(double);

// The 64-bit integer vector of V's lanes (what V != V gives).
template <DoubleVector V>
using mask_of = decltype(V{} != V{});

// The quiet NaN written into every position without a value.
inline constexpr double kNaN = std::bit_cast<double>(0x7FF8000000000000ULL);
inline constexpr std::uint64_t kExponentBits = 0x7FF0000000000000ULL;
inline constexpr std::uint64_t kQuietBit = 0x0008000000000000ULL;
inline constexpr std::uint64_t kMagnitudeBits = 0x7FFFFFFFFFFFFFFFULL;

// `value` in every lane of V (V = double: value itself).
template <class V>
inline V splat(double value) {
    if constexpr (std::same_as<V, double>) {
        return value;
    } else {
        return V{} + value;
    }
}

// |value|: the sign bit cleared, a NaN's payload kept.
inline double magnitude(double value) { return std::fabs(value); }
template <DoubleVector V>
inline V magnitude(V value) {
    using M = mask_of<V>;
    const M bits = (M)value & static_cast<std::int64_t>(kMagnitudeBits);
    return (V)bits;
}

// Neither NaN nor an infinity: not all eleven exponent bits set.
inline bool is_finite(double value) {
    return (std::bit_cast<std::uint64_t>(value) & kExponentBits) != kExponentBits;
}
// The same as a comparison of doubles, |value| <= the largest finite double
// (false for NaN): SSE2 has no comparison of 64-bit integers.
template <DoubleVector V>
inline mask_of<V> is_finite(V value) {
    return magnitude(value) <= DBL_MAX;
}

// A NaN with its quiet bit set, as arithmetic passes it on.
inline double quieted(double nan) {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(nan) | kQuietBit);
}
template <DoubleVector V>
inline V quieted(V nan) {
    using M = mask_of<V>;
    const M bits = (M)nan | static_cast<std::int64_t>(kQuietBit);
    return (V)bits;
}

// a + b, where a NaN `a` wins over a NaN `b`.
//
// When both operands of an addition are NaN, IEEE 754 leaves open which one
// comes out. x86 returns the first operand, but the compiler may swap the
// operands of an addition as it allocates registers (it does, differently in
// an unrolled loop and in its remainder), so the order is fixed here. Use it
// wherever both operands can be NaN. The double form costs nothing over a
// plain addition; the vector form one compare and one blend.
inline double add_first_nan(double a, double b) {
#if defined(__SSE2_MATH__) && defined(__AVX__)
    double sum;
    asm("vaddsd %2, %1, %0" : "=x"(sum) : "x"(a), "xm"(b));
    return sum;
#elif defined(__SSE2_MATH__)
    asm("addsd %1, %0" : "+x"(a) : "xm"(b));
    return a;
#else
    const double sum = a + b;
    return a != a ? quieted(a) : sum;
#endif
}
// With at most one NaN operand, the sum is that NaN quieted whatever the
// operand order: only the lanes where `a` is NaN need fixing.
template <DoubleVector V>
inline V add_first_nan(V a, V b) {
    const V sum = a + b;
    return a != a ? quieted(a) : sum;
}

// The larger of a and b, passing over a NaN operand (b when a is NaN, a when
// b is NaN); a when they are equal. b > a ? b : a is a single max instruction
// on x86 (a on ties and when either is NaN); only a NaN `a` is left to a
// rarely taken branch (a blend for vectors).
template <class V>
inline V max_over_nan(V a, V b) {
    const V larger = b > a ? b : a;
    return a != a ? b : larger;
}

// Loads and stores of values at any address (the attributes of the
// unaligned types would not survive a template argument).
template <class V>
inline V load(const std::byte* at) {
    if constexpr (std::same_as<V, double>) {
        return *reinterpret_cast<const double_unaligned*>(at);
    } else if constexpr (sizeof(V) == sizeof(double2)) {
        return *reinterpret_cast<const double2_unaligned*>(at);
    } else if constexpr (sizeof(V) == sizeof(double4)) {
        return *reinterpret_cast<const double4_unaligned*>(at);
    } else {
        static_assert(sizeof(V) == sizeof(double8));
        return *reinterpret_cast<const double8_unaligned*>(at);
    }
}
template <class V>
inline void store(std::byte* at, V value) {
    if constexpr (std::same_as<V, double>) {
        *reinterpret_cast<double_unaligned*>(at) = value;
    } else if constexpr (sizeof(V) == sizeof(double2)) {
        *reinterpret_cast<double2_unaligned*>(at) = value;
    } else if constexpr (sizeof(V) == sizeof(double4)) {
        *reinterpret_cast<double4_unaligned*>(at) = value;
    } else {
        static_assert(sizeof(V) == sizeof(double8));
        *reinterpret_cast<double8_unaligned*>(at) = value;
    }
}

}  // namespace QUORVANE_ISA
}  // namespace quorvane::steps
