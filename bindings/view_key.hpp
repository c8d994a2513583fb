// Base addresses, view keys and the conflict test of the borrow registry.
#pragma once

#include "numpy.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorvane {

struct ViewKey {
    std::uintptr_t start;  // lowest byte covered
    std::uintptr_t end;    // one past the highest byte covered
    std::uintptr_t data;
    std::intptr_t divisor;
    bool operator==(const ViewKey&) const = default;
};

struct ViewKeyHash {
    std::size_t operator()(const ViewKey& key) const {
        std::uint64_t h = key.start * 0x9E3779B97F4A7C15ull;
        h ^= (key.end + (h << 6) + (h >> 2)) * 0xC2B2AE3D27D4EB4Full;
        h ^= (key.data + (h << 6) + (h >> 2)) * 0x165667B19E3779F9ull;
        h ^= (static_cast<std::uint64_t>(key.divisor) + (h << 6) + (h >> 2));
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

// Greatest common divisor in machine-word arithmetic (binary algorithm).
std::intptr_t gcd(std::intptr_t m, std::intptr_t n);

// Where an array's memory sits in the registry: the address of the object
// that owns the memory (the first base that is not an array, or the last
// array) and the key of the state the array's fields were read in.
struct BorrowLocation {
    std::uintptr_t base;
    ViewKey key;
};

// The location of `array`, whose fields were read into `view`; `item_size` is
// the element size of its dtype. None when the view's bytes do not all lie
// in the address space (a shape and strides made up with as_strided can say
// anything): such a view cannot be registered, and is refused.
std::optional<BorrowLocation> locate(const numpy::Api& api, PyObject* array,
                                     const numpy::Snapshot& view, Py_ssize_t item_size);

// Conservative: overlapping ranges whose data pointers are a multiple of the
// common stride divisor apart.
bool conflicts(const ViewKey& a, const ViewKey& b);

}  // namespace quorvane
