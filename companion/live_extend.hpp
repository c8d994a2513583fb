// extend(): the arrays of many bars at once. Inputs are held under a shared
// borrow, outputs are the caller's (checked before anything is written) or
// new arrays; the state's step runs over the bars under the object's lock.
#pragma once

#include "arrays.hpp"
#include "binding.hpp"
#include "errors.hpp"
#include "python.hpp"
#include "ref.hpp"

#include <quorvane/kernels.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvane::tools::live {

// An output parameter that may be left out or given as None.
struct MaybeOutput {
    std::optional<OutputSeries> given;
};

// An input series; its type test words a refused dtype in the companion's way.
struct LiveInput {
    std::optional<InputSeries> given;
    InputSeries* operator->() { return &*given; }
    const InputSeries* operator->() const { return &*given; }
};

Status convert_argument(PyObject* object, std::string_view parameter, MaybeOutput& into);
Status convert_argument(PyObject* object, std::string_view parameter, LiveInput& into);

// numpy.empty(shape, dtype), float64 when dtype is null.
Result<Ref> new_array(PyObject* shape, PyObject* dtype);

// Checks inputs (contiguous, one length) and the given outputs (contiguous,
// that length, writeable, no byte shared with an input or another output),
// then makes new arrays for the outputs left out. On success `in` and `out`
// hold the runs of the inputs and outputs (at any address: an array's data
// pointer need not be a multiple of 8) and `results` the output objects.
template <std::size_t I, std::size_t O>
struct ExtendArrays {
    std::array<LiveInput, I> inputs;
    std::array<MaybeOutput, O> outputs;
    std::array<Ref, O> results;
    std::array<InputRun, I> in{};
    std::array<OutputRun, O> out{};
    std::size_t size = 0;
};

Status refresh_inputs(std::span<LiveInput> inputs, std::span<MaybeOutput> outputs);
Status settle(std::span<LiveInput> inputs, std::span<MaybeOutput> outputs,
              std::span<Ref> results, std::span<InputRun> in, std::span<OutputRun> out,
              std::size_t& size);

template <std::size_t I, std::size_t O>
Status prepare(ExtendArrays<I, O>& arrays) {
    bool outside = false;
    for (auto& input : arrays.inputs) outside = outside || input->borrow.runs_outside_code();
    if (outside) {
        if (Status again = refresh_inputs(arrays.inputs, arrays.outputs); !again.ok()) return again;
    }
    return settle(arrays.inputs, arrays.outputs, arrays.results, arrays.in, arrays.out,
                  arrays.size);
}

}  // namespace quorvane::tools::live
