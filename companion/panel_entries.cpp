// The four indicators over many series in one call: each function is a
// signature (name, parameters, how many are required and positional) and a
// call struct holding its converted arguments in parameter order. Every call
// then runs the same way (run_panel): bind, plan the walk from the inputs,
// check the outputs given, allocate those left out, run the kernels detached
// from the interpreter over the worker threads, return the outputs.
#include "functions.hpp"

#include "nan_rule.hpp"
#include "panel_run.hpp"
#include "panel_states.hpp"

#include <quorvane/four_rows.hpp>
#include <quorvane/panel.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace quorvane::tools {

namespace {

ErrorValue invalid(const char* message) { return ErrorValue::fixed(PyExc_ValueError, message); }

// ------------------------------------------------------- SMA and EMA

constexpr std::string_view average_parameters[] = {"period", "data", "output", "axis",
                                                   "offsets", "threads", "nan"};
constexpr CallSignature sma_signature{"sma", average_parameters, 2, 3};
constexpr CallSignature ema_signature{"ema", average_parameters, 2, 3};

struct AverageCall {
    std::uint32_t period = 0;
    std::optional<PanelInput> data;
    std::optional<PanelOutput> output;
    Axis axis;
    std::optional<Offsets> offsets;
    Threads threads;
    NanRule nan;

    Status bind(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) {
        if (Status bound = bind_call(signature, args, nargs, kwnames, period, data, output, axis,
                                     offsets, threads, nan);
            !bound.ok()) {
            return bound;
        }
        return refresh_if_outside_code_ran(data, offsets, axis, threads, data, output);
    }
};

template <bool Exponential>
struct AverageKernel {
    std::size_t period;
    void rows(const std::array<panel::RowsIn, 1>& in, const std::array<panel::RowsOut, 1>& out) const {
        (Exponential ? panel::ema_rows : panel::sma_rows)(period, in[0], out[0]);
    }
    void series(const std::array<std::span<const InputRun>, 1>& in,
                const std::array<std::span<const OutputRun>, 1>& out) const {
        (Exponential ? panel::ema_series : panel::sma_series)(period, in[0], out[0]);
    }
};

template <bool Exponential>
PyObject* moving_average(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    AverageCall call;
    Slots<1> slots;
    Status status = call.bind(signature, args, nargs, kwnames);
    using State = std::conditional_t<Exponential, live::EmaLive, live::SmaLive>;
    const std::uint32_t period = call.period;
    if (status.ok() && call.nan.skip) {
        status = run_panel<1, 1>({&*call.data}, {&call.output}, call.axis, call.offsets,
                                 call.threads,
                                 state_kernel<State>([period] { return State(period); }, call.nan),
                                 slots);
    } else if (status.ok()) {
        status = run_panel<1, 1>({&*call.data}, {&call.output}, call.axis, call.offsets,
                                 call.threads, AverageKernel<Exponential>{call.period}, slots);
    }
    return finish(std::move(status), slots);
}

PyObject* sma(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return moving_average<false>(sma_signature, args, nargs, kwnames);
}

PyObject* ema(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return moving_average<true>(ema_signature, args, nargs, kwnames);
}

// -------------------------------------------------------------- MACD

constexpr std::string_view macd_parameters[] = {
    "fast_period", "slow_period", "signal_period", "data", "macd_output",
    "signal_output", "hist_output", "axis", "offsets", "threads", "nan", "seed"};
constexpr CallSignature macd_signature{"macd", macd_parameters, 4, 7};

struct MacdCall {
    std::uint32_t fast_period = 0;
    std::uint32_t slow_period = 0;
    std::uint32_t signal_period = 0;
    std::optional<PanelInput> data;
    std::optional<PanelOutput> macd;
    std::optional<PanelOutput> signal;
    std::optional<PanelOutput> hist;
    Axis axis;
    std::optional<Offsets> offsets;
    Threads threads;
    NanRule nan;
    SeedRule seed;

    Status bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        if (Status bound = bind_call(macd_signature, args, nargs, kwnames, fast_period,
                                     slow_period, signal_period, data, macd, signal, hist, axis,
                                     offsets, threads, nan, seed);
            !bound.ok()) {
            return bound;
        }
        return refresh_if_outside_code_ran(data, offsets, axis, threads, data, macd, signal,
                                           hist);
    }

    Status check_periods() const {
        if (fast_period == 0 || slow_period == 0 || signal_period == 0) {
            return invalid("Periods must be greater than 0");
        }
        if (fast_period >= slow_period) return invalid("Fast period must be less than slow period");
        return Status::success();
    }
};

struct MacdKernel {
    std::size_t fast;
    std::size_t slow;
    std::size_t signal;
    void rows(const std::array<panel::RowsIn, 1>& in, const std::array<panel::RowsOut, 3>& out) const {
        panel::macd_rows(fast, slow, signal, in[0], out[0], out[1], out[2]);
    }
    void series(const std::array<std::span<const InputRun>, 1>& in,
                const std::array<std::span<const OutputRun>, 3>& out) const {
        panel::macd_series(fast, slow, signal, in[0], out[0], out[1], out[2]);
    }
};

PyObject* macd(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    MacdCall call;
    Slots<3> slots;
    Status status = call.bind(args, nargs, kwnames);
    if (status.ok()) status = call.check_periods();
    const std::uint32_t fast = call.fast_period, slow = call.slow_period, signal = call.signal_period;
    const bool mean = call.seed.mean;
    if (status.ok() && (call.nan.skip || mean)) {
        status = run_panel<1, 3>({&*call.data}, {&call.macd, &call.signal, &call.hist},
                                 call.axis, call.offsets, call.threads,
                                 state_kernel<live::MacdLive>(
                                     [=] { return live::MacdLive(fast, slow, signal, mean); }, call.nan),
                                 slots);
    } else if (status.ok()) {
        status = run_panel<1, 3>({&*call.data}, {&call.macd, &call.signal, &call.hist},
                                 call.axis, call.offsets, call.threads,
                                 MacdKernel{fast, slow, signal}, slots);
    }
    return finish(std::move(status), slots);
}

// --------------------------------------------------------------- ATR

constexpr std::string_view atr_parameters[] = {"period", "high", "low", "close", "output",
                                               "axis", "offsets", "threads", "nan"};
constexpr CallSignature atr_signature{"atr", atr_parameters, 4, 5};

struct AtrCall {
    std::uint32_t period = 0;
    std::optional<PanelInput> high;
    std::optional<PanelInput> low;
    std::optional<PanelInput> close;
    std::optional<PanelOutput> output;
    Axis axis;
    std::optional<Offsets> offsets;
    Threads threads;
    NanRule nan;

    Status bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        if (Status bound = bind_call(atr_signature, args, nargs, kwnames, period, high, low, close,
                                     output, axis, offsets, threads, nan);
            !bound.ok()) {
            return bound;
        }
        return refresh_if_outside_code_ran(high, offsets, axis, threads, high, low, close,
                                           output);
    }
};

struct AtrKernel {
    std::size_t period;
    void rows(const std::array<panel::RowsIn, 3>& in, const std::array<panel::RowsOut, 1>& out) const {
        panel::atr_rows(period, in[0], in[1], in[2], out[0]);
    }
    void series(const std::array<std::span<const InputRun>, 3>& in,
                const std::array<std::span<const OutputRun>, 1>& out) const {
        panel::atr_series(period, in[0], in[1], in[2], out[0]);
    }
};

PyObject* atr(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    AtrCall call;
    Slots<1> slots;
    Status status = call.bind(args, nargs, kwnames);
    const std::uint32_t period = call.period;
    if (status.ok() && call.nan.skip) {
        status = run_panel<3, 1>({&*call.high, &*call.low, &*call.close}, {&call.output},
                                 call.axis, call.offsets, call.threads,
                                 state_kernel<live::AtrLive>([period] { return live::AtrLive(period); },
                                                             call.nan),
                                 slots);
    } else if (status.ok()) {
        status = run_panel<3, 1>({&*call.high, &*call.low, &*call.close}, {&call.output},
                                 call.axis, call.offsets, call.threads, AtrKernel{call.period},
                                 slots);
    }
    return finish(std::move(status), slots);
}

}  // namespace

// Their docstrings come from companion/four.toml (quorvane/four_rows.hpp).
const PanelFunction panel_functions[4] = {
    {sma_signature, table::four::sma.panel, sma},
    {ema_signature, table::four::ema.panel, ema},
    {macd_signature, table::four::macd.panel, macd},
    {atr_signature, table::four::atr.panel, atr},
};

}  // namespace quorvane::tools
