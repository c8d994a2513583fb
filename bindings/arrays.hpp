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
