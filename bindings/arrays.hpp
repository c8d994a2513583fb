// Array arguments: the one-dimensional float64 type test, input series held
// under a shared borrow, output series written in place.
#pragma once

#include "errors.hpp"
#include "python.hpp"
#include "ref.hpp"
#include "registry.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvane {

// float64; or an index type: int64 or int32 (the platform's default integer
// on 32-bit machines).
enum class ElementType { float64, index };

// What the type test asks of an array: a number of dimensions from min_nd to
// max_nd and a dtype equivalent to `element`; `label` names it in the
// TypeError. With `advice`, an array refused for its dtype alone is told by
// the dtype it has and `advice` (what is needed and how to get it) instead.
struct ArrayType {
    const char* label;
    int min_nd;
    int max_nd;
    ElementType element;
    const char* advice = nullptr;
};

// The arrays of the indicator functions: one dimension, float64.
extern const ArrayType series_type;

// An array that passed the type test: the NumPy API it was tested with and
// the one snapshot of its fields that every later decision is taken from.
struct TypedArray {
    const numpy::Api* api;
    numpy::Snapshot fields;
};

// The type test; a refusal is the TypeError naming `parameter`.
Result<TypedArray> typed_array(PyObject* object, std::string_view parameter,
                               const ArrayType& type);

// The borrow registry for an array that passed the type test as `typed`.
// The first use finds the registry, which runs Python code: `typed` is then
// read again.
Result<const RegistryTable*> borrow_registry(PyObject* object, std::string_view parameter,
                                             const ArrayType& type, TypedArray& typed);

// What a call decides from, all taken from one reading of the fields of a
// one-dimensional float64 array.
struct ArrayView {
    char* data;
    std::size_t size;
    // At most one element, or 8 bytes from one to the next; and all of its
    // bytes in the address space.
    bool contiguous;
    bool writeable;
};

// An input array: a reference and a shared borrow of its memory, given back
// when it goes, the borrow first (members are destroyed in reverse order).
// Made in place by convert_argument, never moved.
struct InputSeries {
    InputSeries(PyObject* object, const numpy::Api& api, const RegistryTable& table,
                const numpy::Snapshot& fields, std::string_view parameter);
    InputSeries(const InputSeries&) = delete;
    InputSeries& operator=(const InputSeries&) = delete;

    // Reads the array's fields again, after code from outside this module
    // that may have changed them; refused as at conversion when it is no
    // longer a one-dimensional float64 array. The borrow stays as it was
    // taken: an input that failed the layout check, and so holds none, keeps
    // failing it.
    Status refresh();

    Ref array;
    ArrayView view;  // decides whether the borrow is taken: before it
    SharedBorrow borrow;
    std::string_view parameter;
};

// An output array: the argument itself, borrowed from the call's argument vector.
struct OutputSeries {
    // As InputSeries::refresh.
    Status refresh();

    PyObject* array;
    std::string_view parameter;
    ArrayView view;
};

// Each converts the argument of `parameter` into the series `into`, which is
// empty on entry and stays empty on failure; the error names the parameter.
Status convert_argument(PyObject* object, std::string_view parameter,
                        std::optional<InputSeries>& into);
Status convert_argument(PyObject* object, std::string_view parameter,
                        std::optional<OutputSeries>& into);

}  // namespace quorvane
