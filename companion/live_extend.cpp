/*
 * Converts the array arguments of a live state's extend and gets them ready for the run. Inputs
 * and outputs first pass a float64, one-dimensional type test worded for a refused dtype, then the
 * module layer's own conversion. An output that is left out or None stays empty. prepare (in the
 * header) refreshes every series when any input's borrow runs outside code, then calls settle.
 * settle checks lengths, contiguity, writeability and overlap, makes numpy arrays for the missing
 * outputs, and fills `in`, `out` and `results`, which share their indices with `inputs` and
 * `outputs`.
 */
#include "live_extend.hpp"

#include "dtype_advice.hpp"
#include "numpy.hpp"
#include "text.hpp"

namespace quorvane::tools::live {

namespace {

ErrorValue invalid(const char* message) { return ErrorValue::fixed(PyExc_ValueError, message); }

// Treats each array as the half-open byte range [data, data + size * 8). For example, a at 1000
// with size 2 ends at 1016, and b starting at 1016 does not overlap it. An empty array never
// overlaps anything.
bool share_memory(const ArrayView& a, const ArrayView& b) {
    if (a.size == 0 || b.size == 0) return false;
    const char* a_end = a.data + a.size * sizeof(double);
    const char* b_end = b.data + b.size * sizeof(double);
    return a.data < b_end && b.data < a_end;
}

// Builds a message such as "Output array 'out' overlaps input 'values'".
ErrorValue overlap(std::string_view output, const char* kind, std::string_view other) {
    Text message("Output array '");
    message.append(output).append("' overlaps ").append(kind).append(" '");
    message.append(other).append("'");
    return ErrorValue::composed(PyExc_ValueError, std::move(message));
}

Result<Ref> new_series(std::size_t size) {
    // "(n)" builds a one-element tuple holding a Py_ssize_t, which is the shape of a
    // one-dimensional array.
    Ref shape = Ref::steal(Py_BuildValue("(n)", static_cast<Py_ssize_t>(size)));
    if (!shape) return fetch_pending_error();
    return new_array(shape.get(), nullptr);
}

}  // namespace

// The numpy C API is loaded first so that a failure there is reported before anything is imported.
// Its float64 dtype object is the default.
Result<Ref> new_array(PyObject* shape, PyObject* dtype) {
    Result<const numpy::Api*> api = numpy::api();
    if (!api.ok()) return api.take_error();
    Ref numpy_module = Ref::steal(PyImport_ImportModule("numpy"));
    if (!numpy_module) return fetch_pending_error();
    Ref empty = Ref::steal(PyObject_GetAttrString(numpy_module.get(), "empty"));
    if (!empty) return fetch_pending_error();
    Ref made = Ref::steal(PyObject_CallFunctionObjArgs(
        empty.get(), shape, dtype != nullptr ? dtype : api.value()->float64, nullptr));
    if (!made) return fetch_pending_error();
    return made;
}

// The series' type test, worded for a refused dtype; the conversion proper
// is the module layer's, which tests again (a few comparisons).
Status advise_dtype(PyObject* object, std::string_view parameter) {
    // Built once, on the first call: a one-dimensional float64 array type.
    static const ArrayType live_series{"numpy.ndarray[float64, ndim=1]", 1, 1, ElementType::float64,
                                       float64_advice};
    // Only the outcome matters; the TypedArray is dropped and the module layer converts again.
    Result<TypedArray> typed = typed_array(object, parameter, live_series);
    if (!typed.ok()) return typed.take_error();
    return Status::success();
}

Status convert_argument(PyObject* object, std::string_view parameter, MaybeOutput& into) {
    // Leaving `into.given` empty makes settle allocate a new array for this output.
    if (object == nullptr || object == Py_None) return Status::success();
    if (Status ok = advise_dtype(object, parameter); !ok.ok()) return ok;
    return quorvane::convert_argument(object, parameter, into.given);
}

// Unlike an output, an input has no None case, so None reaches the type test and is refused there.
Status convert_argument(PyObject* object, std::string_view parameter, LiveInput& into) {
    if (Status ok = advise_dtype(object, parameter); !ok.ok()) return ok;
    return quorvane::convert_argument(object, parameter, into.given);
}

// Stops at the first failing refresh. Every input must have been converted, because `->`
// dereferences `given` without a check.
Status refresh_inputs(std::span<LiveInput> inputs,
                      std::span<MaybeOutput> outputs) {
    for (auto& input : inputs) {
        if (Status again = input->refresh(); !again.ok()) return again;
    }
    for (auto& output : outputs) {
        if (!output.given) continue;
        if (Status again = output.given->refresh(); !again.ok()) return again;
    }
    return Status::success();
}

Status settle(std::span<LiveInput> inputs, std::span<MaybeOutput> outputs,
              std::span<Ref> results, std::span<InputRun> in, std::span<OutputRun> out,
              std::size_t& size) {
    // The length is taken from the first input, so `inputs` must not be empty.
    size = inputs[0]->view.size;
    for (auto& input : inputs) {
        if (!input->view.contiguous) return invalid("Input array must be C-contiguous");
        if (input->view.size != size) return invalid("All arrays must have the same length");
    }
    // Each given output is compared with every input and with the outputs before it, so each pair
    // is checked once.
    for (std::size_t o = 0; o < outputs.size(); ++o) {
        if (!outputs[o].given) continue;
        const OutputSeries& given = *outputs[o].given;
        if (!given.view.contiguous) return invalid("Output array must be C-contiguous");
        if (given.view.size != size) return invalid("Output array length must match input");
        if (!given.view.writeable) return invalid("Output array is not writeable");
        for (auto& input : inputs) {
            if (share_memory(given.view, input->view)) {
                return overlap(given.parameter, "input", input->parameter);
            }
        }
        for (std::size_t earlier = 0; earlier < o; ++earlier) {
            if (outputs[earlier].given && share_memory(given.view, outputs[earlier].given->view)) {
                return overlap(given.parameter, "output", outputs[earlier].given->parameter);
            }
        }
    }
    // Arrays are allocated only after every check has passed, so a refused call makes no new
    // array.
    for (std::size_t o = 0; o < outputs.size(); ++o) {
        if (outputs[o].given) {
            results[o] = Ref::borrow(outputs[o].given->array);
            out[o] = OutputRun(outputs[o].given->view.data, size);
            continue;
        }
        Result<Ref> made = new_series(size);
        if (!made.ok()) return made.take_error();
        // The data pointer is read before `made` is moved into results. The moved array keeps the
        // same buffer.
        out[o] = OutputRun(numpy::snapshot(made.value().get()).data, size);
        results[o] = std::move(made.value());
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        in[i] = InputRun(inputs[i]->view.data, size);
    }
    return Status::success();
}

}  // namespace quorvane::tools::live
