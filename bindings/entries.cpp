// The four module functions. Each is written once, as a row (name,
// parameters, text signature, entry) and a call struct holding its converted
// arguments, one member a parameter in parameter order:
//   bind   binds the arguments to the row's parameters and converts them, in
//          parameter order, into the members (a failure names the parameter);
//   check  runs the function's own checks in their fixed order;
// then the kernel runs. Every failure travels up as an error value and is
// raised by the entry function after the call struct has given back what it
// holds: its members go in reverse order, the latest series first.
#include "entries.hpp"

#include "arrays.hpp"
#include "binding.hpp"
#include "detached.hpp"
#include "errors.hpp"
#include "numpy.hpp"

#include <quorvane/kernels.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace quorvane {

namespace {

ErrorValue invalid(const char* message) { return ErrorValue::fixed(PyExc_ValueError, message); }

// Raises a failed call's error; runs after the call's series were released.
PyObject* finish(Status status) {
    if (!status.ok()) {
        set_pending_error(status.take_error());
        return nullptr;
    }
    return Py_NewRef(Py_None);
}

// Reads the series again, in parameter order, after code from outside this
// module ran since they were read: nothing the call uses may come from before.
template <class... Series>
Status refresh(std::optional<Series>&... series) {
    Status status = Status::success();
    (void)((status = series->refresh(), status.ok()) && ...);
    return status;
}

InputRun input_run(const std::optional<InputSeries>& series) {
    return InputRun(series->view.data, series->view.size);
}
OutputRun output_run(const std::optional<OutputSeries>& series) {
    return OutputRun(series->view.data, series->view.size);
}

// The bytes of an array the call reads or writes, by its parameter.
struct Extent {
    std::string_view kind;  // "input" or "output"
    std::string_view parameter;
    const ArrayView* view;
};
Extent extent(const std::optional<InputSeries>& series) {
    return {"input", series->parameter, &series->view};
}
Extent extent(const std::optional<OutputSeries>& series) {
    return {"output", series->parameter, &series->view};
}

bool share_memory(const ArrayView& a, const ArrayView& b) {
    if (a.size == 0 || b.size == 0) return false;
    const std::less<const char*> before;
    return before(a.data, b.data + b.size * sizeof(double)) &&
           before(b.data, a.data + a.size * sizeof(double));
}

// An output may share no byte with an input or with an output before it: the
// kernels would read what they have just written. The last check of a call,
// on contiguous arrays.
Status refuse_overlap(const std::optional<OutputSeries>& output,
                      std::initializer_list<Extent> earlier) {
    for (const Extent& other : earlier) {
        if (!share_memory(output->view, *other.view)) continue;
        Text message("Output array '");
        message.append(output->parameter).append("' overlaps ").append(other.kind).append(" '");
        message.append(other.parameter).append("'");
        return ErrorValue::composed(PyExc_ValueError, std::move(message));
    }
    return Status::success();
}

PyObject* indicator_sma(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* indicator_ema(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* indicator_macd(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* indicator_atr(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// ------------------------------------------------------------ SMA and EMA

constexpr std::string_view average_parameters[] = {"period", "data", "output"};
constexpr FunctionRow sma_row{{"indicator_sma", average_parameters},
                              "indicator_sma(period, data, output)\n--\n\n", indicator_sma};
constexpr FunctionRow ema_row{{"indicator_ema", average_parameters},
                              "indicator_ema(period, data, output)\n--\n\n", indicator_ema};

struct AverageCall {
    std::uint32_t period = 0;
    std::optional<InputSeries> data;
    std::optional<OutputSeries> output;

    Status bind(const FunctionRow& row, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) {
        if (Status bound = bind_call(row.signature, args, nargs, kwnames, period, data, output);
            !bound.ok()) {
            return bound;
        }
        // Another module's registry may run any code while it takes the borrow.
        if (data->borrow.runs_outside_code()) return refresh(data);
        return Status::success();
    }

    Status check() const {
        if (!data->view.contiguous) return invalid("Input array must be C-contiguous and float64");
        if (!output->view.contiguous) {
            return invalid("Output array must be C-contiguous and float64");
        }
        if (output->view.size != data->view.size) {
            return invalid("Output array length must match input");
        }
        if (!output->view.writeable) return invalid("Output array is not writeable");
        return refuse_overlap(output, {extent(data)});
    }
};

using MovingAverage = void (*)(std::size_t, InputRun, OutputRun);

Status run_moving_average(const FunctionRow& row, MovingAverage kernel, PyObject* const* args,
                          Py_ssize_t nargs, PyObject* kwnames) {
    AverageCall call;
    if (Status bound = call.bind(row, args, nargs, kwnames); !bound.ok()) return bound;
    if (Status checked = call.check(); !checked.ok()) return checked;

    Detached detached;
    kernel(call.period, input_run(call.data), output_run(call.output));
    return Status::success();
}

PyObject* indicator_sma(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return finish(run_moving_average(sma_row, compute_sma, args, nargs, kwnames));
}

PyObject* indicator_ema(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return finish(run_moving_average(ema_row, compute_ema, args, nargs, kwnames));
}

// ------------------------------------------------------------------- MACD

constexpr std::string_view macd_parameters[] = {
    "fast_period", "slow_period", "signal_period", "data",
    "macd_output", "signal_output", "hist_output"};
constexpr FunctionRow macd_row{
    {"indicator_macd", macd_parameters},
    "indicator_macd(fast_period, slow_period, signal_period, data, macd_output, signal_output, "
    "hist_output)\n--\n\n",
    indicator_macd};

struct MacdCall {
    std::uint32_t fast_period = 0;
    std::uint32_t slow_period = 0;
    std::uint32_t signal_period = 0;
    std::optional<InputSeries> data;
    std::optional<OutputSeries> macd;
    std::optional<OutputSeries> signal;
    std::optional<OutputSeries> hist;

    Status bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return bind_call(macd_row.signature, args, nargs, kwnames, fast_period, slow_period,
                         signal_period, data, macd, signal, hist);
    }

    Status check() {
        if (fast_period == 0 || slow_period == 0 || signal_period == 0) {
            return invalid("Periods must be greater than 0");
        }
        if (fast_period >= slow_period) return invalid("Fast period must be less than slow period");
        // The length queries run an array subclass's own __len__, which may
        // say anything and change any of the arrays. Their errors come out
        // here; when code from outside could have run (a query, or another
        // module's registry taking the borrow), the arrays are read again, so
        // the lengths checked are the ones the kernel uses. An exact ndarray's
        // length is NumPy's own C function, which changes nothing.
        bool outside_code_ran = data->borrow.runs_outside_code();
        for (const OutputSeries* output : {&*macd, &*signal, &*hist}) {
            outside_code_ran = outside_code_ran || !numpy::length_is_numpys_own(output->array);
            if (PyObject_Size(output->array) < 0) return fetch_pending_error();
        }
        if (outside_code_ran) {
            if (Status refreshed = refresh(data, macd, signal, hist); !refreshed.ok()) {
                return refreshed;
            }
        }
        const std::size_t n = data->view.size;
        for (const OutputSeries* output : {&*macd, &*signal, &*hist}) {
            if (output->view.size != n) {
                return invalid("All output arrays must have the same length as input data");
            }
        }
        if (!data->view.contiguous) return invalid("Input array must be C-contiguous");
        if (!macd->view.contiguous) return invalid("MACD output array must be C-contiguous");
        if (!signal->view.contiguous) return invalid("Signal output array must be C-contiguous");
        if (!hist->view.contiguous) return invalid("Histogram output array must be C-contiguous");
        if (!macd->view.writeable) return invalid("MACD output array is not writeable");
        if (!signal->view.writeable) return invalid("Signal output array is not writeable");
        if (!hist->view.writeable) return invalid("Histogram output array is not writeable");
        if (Status apart = refuse_overlap(macd, {extent(data)}); !apart.ok()) return apart;
        if (Status apart = refuse_overlap(signal, {extent(data), extent(macd)}); !apart.ok()) {
            return apart;
        }
        return refuse_overlap(hist, {extent(data), extent(macd), extent(signal)});
    }
};

Status run_macd(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    MacdCall call;
    if (Status bound = call.bind(args, nargs, kwnames); !bound.ok()) return bound;
    if (Status checked = call.check(); !checked.ok()) return checked;

    Detached detached;
    compute_macd(call.fast_period, call.slow_period, call.signal_period, input_run(call.data),
                 output_run(call.macd), output_run(call.signal), output_run(call.hist));
    return Status::success();
}

PyObject* indicator_macd(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return finish(run_macd(args, nargs, kwnames));
}

// -------------------------------------------------------------------- ATR

constexpr std::string_view atr_parameters[] = {"period", "high", "low", "close", "output"};
constexpr FunctionRow atr_row{{"indicator_atr", atr_parameters},
                              "indicator_atr(period, high, low, close, output)\n--\n\n",
                              indicator_atr};

struct AtrCall {
    std::uint32_t period = 0;
    std::optional<InputSeries> high;
    std::optional<InputSeries> low;
    std::optional<InputSeries> close;
    std::optional<OutputSeries> output;

    Status bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        if (Status bound = bind_call(atr_row.signature, args, nargs, kwnames, period, high, low,
                                     close, output);
            !bound.ok()) {
            return bound;
        }
        // Another module's registry may run any code while it takes the borrows.
        if (high->borrow.runs_outside_code()) return refresh(high, low, close);
        return Status::success();
    }

    Status check() const {
        if (!high->view.contiguous) return invalid("High array must be C-contiguous and float64");
        if (!low->view.contiguous) return invalid("Low array must be C-contiguous and float64");
        if (!close->view.contiguous) return invalid("Close array must be C-contiguous and float64");
        const std::size_t n = high->view.size;
        if (low->view.size != n || close->view.size != n) {
            return invalid("All arrays must have the same length");
        }
        if (!output->view.contiguous) {
            return invalid("Output array must be C-contiguous and float64");
        }
        if (output->view.size != n) return invalid("Output array length must match input");
        if (!output->view.writeable) return invalid("Output array is not writeable");
        return refuse_overlap(output, {extent(high), extent(low), extent(close)});
    }
};

Status run_atr(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    AtrCall call;
    if (Status bound = call.bind(args, nargs, kwnames); !bound.ok()) return bound;
    if (Status checked = call.check(); !checked.ok()) return checked;

    // Runs attached: the call holds the interpreter for the whole computation.
    compute_atr(call.period, input_run(call.high), input_run(call.low), input_run(call.close),
                output_run(call.output));
    return Status::success();
}

PyObject* indicator_atr(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return finish(run_atr(args, nargs, kwnames));
}

// ------------------------------------------------------------------ table

constexpr std::array<FunctionRow, 4> rows{sma_row, ema_row, macd_row, atr_row};

// Whether a row's text signature names the row's function and parameters.
constexpr bool text_signature_matches(const FunctionRow& row) {
    std::string_view text = row.text_signature;
    auto take = [&text](std::string_view part) {
        if (!text.starts_with(part)) return false;
        text.remove_prefix(part.size());
        return true;
    };
    const CallSignature& signature = row.signature;
    if (!take(signature.function_name) || !take("(")) return false;
    for (std::size_t i = 0; i < signature.parameters.size(); ++i) {
        if ((i > 0 && !take(", ")) || !take(signature.parameters[i])) return false;
    }
    return text == ")\n--\n\n";
}

static_assert([] {
    for (const FunctionRow& row : rows) {
        if (!text_signature_matches(row)) return false;
    }
    return true;
}(), "a text signature differs from its row's name or parameters");

}  // namespace

const std::span<const FunctionRow> function_table = rows;

}  // namespace quorvane
