// The arguments of the many-series functions: float64 arrays of one or two
// dimensions (inputs under a shared borrow, outputs given or left out), int64
// group offsets, the axis and the number of threads.
#pragma once

#include "arrays.hpp"
#include "errors.hpp"
#include "python.hpp"
#include "ref.hpp"
#include "registry.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::tools {

// A float64 array as a call reads it, from one snapshot of its fields.
struct Grid {
    char* data = nullptr;
    int nd = 0;
    std::size_t shape[2] = {0, 0};
    std::ptrdiff_t strides[2] = {0, 0};  // bytes
    bool writeable = false;
    bool addressable = true;  // every element's offset fits a machine word

    std::size_t size() const { return nd == 1 ? shape[0] : shape[0] * shape[1]; }
    // The lowest byte and one past the highest byte it covers (equal when empty).
    const char* low() const;
    const char* high() const;
};

Grid grid_of(const numpy::Snapshot& fields);

// An input: a reference and a shared borrow, given back in reverse order.
// Made in place by convert_argument, never moved.
struct PanelInput {
    // An array no call could read (laid_out false) takes no borrow: the
    // call refuses it by its layout.
    PanelInput(PyObject* object, const numpy::Api& api, const RegistryTable& table,
               const numpy::Snapshot& fields, std::string_view parameter, bool laid_out);
    PanelInput(const PanelInput&) = delete;
    PanelInput& operator=(const PanelInput&) = delete;

    // Reads the fields again after code from outside this module ran.
    Status refresh();

    Ref array;
    SharedBorrow borrow;
    std::string_view parameter;
    Grid grid;
};

// An output the caller gave, borrowed from the call's arguments.
struct PanelOutput {
    Status refresh();

    PyObject* array;
    std::string_view parameter;
    Grid grid;
};

// Group offsets (or an index): a one-dimensional int64 or int32 array under a
// shared borrow.
struct Offsets {
    Offsets(PyObject* object, const numpy::Api& api, const RegistryTable& table,
            const numpy::Snapshot& fields, std::string_view parameter, bool laid_out);
    Offsets(const Offsets&) = delete;
    Offsets& operator=(const Offsets&) = delete;

    Status refresh();

    // Entry i, read once; another thread may write the array meanwhile, so
    // a caller bounds what it reads.
    std::int64_t at(std::size_t i) const;
    // The lowest byte and one past the highest byte its entries cover (equal
    // when empty); for an addressable array only.
    const char* low() const;
    const char* high() const;

    Ref array;
    SharedBorrow borrow;
    std::string_view parameter;
    const char* data;
    std::size_t size;
    std::ptrdiff_t stride;
    bool wide;  // int64 entries; int32 otherwise
    bool addressable;  // every entry's offset fits a machine word
};

// Given as an object other than an int, the axis and the threads are read
// through its __index__, which may run any code, after the arrays before
// them were read: a call then reads its arrays again (ran_code).
struct Axis {
    int value = 0;  // 0 or 1
    bool ran_code = false;
};

struct Threads {
    std::size_t value = 0;  // 0: the cores available
    bool ran_code = false;
};

// Each converts the argument of `parameter`; a failure names it. Outputs,
// offsets, the axis and the threads may be left out (a null argument) or,
// all but the axis, given as None.
Status convert_argument(PyObject* object, std::string_view parameter,
                        std::optional<PanelInput>& into);
Status convert_argument(PyObject* object, std::string_view parameter,
                        std::optional<PanelOutput>& into);
Status convert_argument(PyObject* object, std::string_view parameter,
                        std::optional<Offsets>& into);
Status convert_argument(PyObject* object, std::string_view parameter, Axis& into);
Status convert_argument(PyObject* object, std::string_view parameter, Threads& into);

}  // namespace quorvane::tools
