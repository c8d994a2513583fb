#include "view_key.hpp"

#include <bit>
#include <limits>
#include <optional>

namespace quorvane {

namespace {

std::uintptr_t magnitude(std::intptr_t value) {
    auto bits = static_cast<std::uintptr_t>(value);
    return value < 0 ? 0 - bits : bits;
}

}  // namespace

std::intptr_t gcd(std::intptr_t m, std::intptr_t n) {
    if (m == 0 || n == 0) return static_cast<std::intptr_t>(magnitude(m | n));
    const int shift = std::countr_zero(static_cast<std::uintptr_t>(m | n));
    constexpr std::intptr_t most_negative = std::numeric_limits<std::intptr_t>::min();
    if (m == most_negative || n == most_negative) {
        return static_cast<std::intptr_t>(std::uintptr_t{1} << shift);
    }
    std::uintptr_t a = magnitude(m) >> std::countr_zero(magnitude(m));
    std::uintptr_t b = magnitude(n) >> std::countr_zero(magnitude(n));
    while (a != b) {
        if (a > b) {
            a -= b;
            a >>= std::countr_zero(a);
        } else {
            b -= a;
            b >>= std::countr_zero(b);
        }
    }
    return static_cast<std::intptr_t>(a << shift);
}

namespace {

std::uintptr_t base_address(const numpy::Api& api, PyObject* array, PyObject* base) {
    PyObject* current = array;
    while (base != nullptr) {
        if (!numpy::is_array(api, base)) return reinterpret_cast<std::uintptr_t>(base);
        current = base;
        base = numpy::load_once(numpy::layout::array_fields(current)->base);
    }
    return reinterpret_cast<std::uintptr_t>(current);
}

// Offsets from the data pointer of the lowest and of the highest element,
// summed over the axes. Every product and sum is checked, so no shape and
// no strides can overflow them; false when one leaves the machine word.
struct Span {
    std::intptr_t low = 0;   // at most 0
    std::intptr_t high = 0;  // at least 0

    bool add_axis(Py_ssize_t extent, Py_ssize_t stride) {
        if (extent < 1) return false;
        std::intptr_t offset = 0;
        if (__builtin_mul_overflow(static_cast<std::intptr_t>(extent - 1), stride, &offset)) {
            return false;
        }
        std::intptr_t& side = offset < 0 ? low : high;
        return !__builtin_add_overflow(side, offset, &side);
    }
};

// The key of a view with elements, whose bytes lie between data + span.low
// and data + span.high + item; none when they do not all lie in the address
// space (start below 0, or one past the last byte above the largest address).
std::optional<ViewKey> key_of(std::uintptr_t data, const Span& span, std::uintptr_t item,
                              std::intptr_t divisor) {
    const std::uintptr_t below = magnitude(span.low);
    if (below > data) return std::nullopt;
    std::uintptr_t end = 0;
    if (__builtin_add_overflow(data, static_cast<std::uintptr_t>(span.high), &end) ||
        __builtin_add_overflow(end, item, &end)) {
        return std::nullopt;
    }
    return ViewKey{data - below, end, data, divisor};
}

std::optional<ViewKey> view_key(const numpy::Snapshot& view, Py_ssize_t item_size) {
    const auto data = reinterpret_cast<std::uintptr_t>(view.data);
    const auto item = static_cast<std::uintptr_t>(item_size);
    if (view.nd == 0) return ViewKey{data, data, data, 1};
    if (view.nd == 1) {
        if (view.length == 0) return ViewKey{data, data, data, view.stride};
        Span span;
        if (!span.add_axis(view.length, view.stride)) return std::nullopt;
        return key_of(data, span, item, view.stride);
    }

    std::intptr_t divisor = view.stride;
    bool empty = false;
    bool fits = true;
    Span span;
    for (int axis = 0; axis < view.nd; ++axis) {
        const Py_ssize_t extent =
            numpy::load_once(*const_cast<Py_ssize_t*>(view.dimensions + axis));
        const Py_ssize_t stride = numpy::load_once(*const_cast<Py_ssize_t*>(view.strides + axis));
        if (extent == 0) empty = true;
        if (!empty && fits) fits = span.add_axis(extent, stride);
        if (axis > 0) divisor = gcd(divisor, stride);
    }
    if (empty) return ViewKey{data, data, data, divisor};
    if (!fits) return std::nullopt;
    return key_of(data, span, item, divisor);
}

}  // namespace

std::optional<BorrowLocation> locate(const numpy::Api& api, PyObject* array,
                                     const numpy::Snapshot& view, Py_ssize_t item_size) {
    const std::optional<ViewKey> key = view_key(view, item_size);
    if (!key) return std::nullopt;
    return BorrowLocation{base_address(api, array, view.base), *key};
}

bool conflicts(const ViewKey& a, const ViewKey& b) {
    if (b.start >= a.end || a.start >= b.end) return false;
    const std::uintptr_t distance = a.data > b.data ? a.data - b.data : b.data - a.data;
    const std::uintptr_t divisor = magnitude(gcd(a.divisor, b.divisor));
    // Views that repeat one element have no divisor; overlapping ones conflict.
    if (divisor == 0) return true;
    return distance % divisor == 0;
}

}  // namespace quorvane
