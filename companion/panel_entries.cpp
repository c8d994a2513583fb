// The four indicators over many series in one call: each function is a row
// (name, parameters, text signature, entry) and a call struct holding its
// converted arguments in parameter order; bind, check, allocate the outputs
// left out, run the kernels detached from the interpreter over the worker
// threads, return the outputs.
#include "functions.hpp"

#include "checks.hpp"
#include "grid.hpp"
#include "plan.hpp"

#include <quorvane/panel.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::tools {

namespace {

ErrorValue invalid(const char* message) { return ErrorValue::fixed(PyExc_ValueError, message); }

// The calling thread detached from the interpreter for the object's lifetime.
class Detached {
public:
    Detached() : state_(PyEval_SaveThread()) {}
    ~Detached() { PyEval_RestoreThread(state_); }
    Detached(const Detached&) = delete;
    Detached& operator=(const Detached&) = delete;

private:
    PyThreadState* state_;
};

// Reads every array again after a registry of another module ran code while
// taking a borrow.
template <class... Held>
Status refresh_all(Held&... held) {
    Status status = Status::success();
    auto one = [&status](auto& item) {
        if (status.ok() && item) status = item->refresh();
    };
    (one(held), ...);
    return status;
}

// One output: the caller's or a new one, with where its values go.
struct OutputSlot {
    Ref object;
    Grid grid;
};

Result<OutputSlot> settle(const Plan& plan, const Grid& shape_of,
                          const std::optional<PanelOutput>& given) {
    if (given) return OutputSlot{Ref::borrow(given->array), given->grid};
    Result<Ref> made = allocate_output(plan, shape_of);
    if (!made.ok()) return made.take_error();
    Grid grid = output_grid(given, made.value());
    return OutputSlot{std::move(made.value()), grid};
}

// ------------------------------------------------------- SMA and EMA

constexpr std::string_view average_parameters[] = {"period", "data", "output", "axis",
                                                   "offsets", "threads"};

struct AverageCall {
    std::uint32_t period = 0;
    std::optional<PanelInput> data;
    std::optional<PanelOutput> output;
    Axis axis;
    std::optional<Offsets> offsets;
    Threads threads;

    Status bind(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) {
        if (Status bound = bind_call(signature, args, nargs, kwnames, period, data, output, axis,
                                     offsets, threads);
            !bound.ok()) {
            return bound;
        }
        if (!data->borrow.runs_outside_code() &&
            !(offsets && offsets->borrow.runs_outside_code())) {
            return Status::success();
        }
        return refresh_all(data, output, offsets);
    }
};

template <bool Exponential>
struct AverageKernel {
    std::size_t period;
    void rows(const std::array<panel::RowsIn, 1>& in, const std::array<panel::RowsOut, 1>& out) const {
        if constexpr (Exponential) {
            panel::ema_rows(period, in[0], out[0]);
        } else {
            panel::sma_rows(period, in[0], out[0]);
        }
    }
    void series(const std::array<std::span<const InputRun>, 1>& in,
                const std::array<std::span<const OutputRun>, 1>& out) const {
        if constexpr (Exponential) {
            panel::ema_series(period, in[0], out[0]);
        } else {
            panel::sma_series(period, in[0], out[0]);
        }
    }
};

template <bool Exponential>
PyObject* moving_average(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    AverageCall call;
    std::optional<OutputSlot> output;
    Status status = [&]() -> Status {
        if (Status bound = call.bind(signature, args, nargs, kwnames); !bound.ok()) return bound;
        Result<Plan> plan = plan_inputs({&*call.data}, call.axis, call.offsets, call.threads);
        if (!plan.ok()) return plan.take_error();
        const Grid& shape = call.data->grid;
        if (Status checked = check_outputs(plan.value(), shape, {&*call.data}, {&call.output});
            !checked.ok()) {
            return checked;
        }
        Result<OutputSlot> settled = settle(plan.value(), shape, call.output);
        if (!settled.ok()) return settled.take_error();
        output.emplace(std::move(settled.value()));
        const std::array<Placement, 1> inputs{place(plan.value(), shape)};
        const std::array<Placement, 1> outputs{place(plan.value(), output->grid)};
        Detached detached;
        run_plan(plan.value(), inputs, outputs, AverageKernel<Exponential>{call.period});
        return Status::success();
    }();
    if (!status.ok()) {
        set_pending_error(status.take_error());
        return nullptr;
    }
    return output->object.release();
}

PyObject* sma(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* ema(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* macd(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* atr(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

constexpr CallSignature sma_signature{"sma", average_parameters, 2, 3};
constexpr CallSignature ema_signature{"ema", average_parameters, 2, 3};

PyObject* sma(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return moving_average<false>(sma_signature, args, nargs, kwnames);
}

PyObject* ema(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return moving_average<true>(ema_signature, args, nargs, kwnames);
}

// -------------------------------------------------------------- MACD

constexpr std::string_view macd_parameters[] = {
    "fast_period", "slow_period", "signal_period", "data", "macd_output",
    "signal_output", "hist_output", "axis", "offsets", "threads"};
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

    Status bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        if (Status bound = bind_call(macd_signature, args, nargs, kwnames, fast_period,
                                     slow_period, signal_period, data, macd, signal, hist, axis,
                                     offsets, threads);
            !bound.ok()) {
            return bound;
        }
        if (!data->borrow.runs_outside_code() &&
            !(offsets && offsets->borrow.runs_outside_code())) {
            return Status::success();
        }
        return refresh_all(data, macd, signal, hist, offsets);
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
    std::array<std::optional<OutputSlot>, 3> slots;
    Status status = [&]() -> Status {
        if (Status bound = call.bind(args, nargs, kwnames); !bound.ok()) return bound;
        if (Status periods = call.check_periods(); !periods.ok()) return periods;
        Result<Plan> plan = plan_inputs({&*call.data}, call.axis, call.offsets, call.threads);
        if (!plan.ok()) return plan.take_error();
        const Grid& shape = call.data->grid;
        if (Status checked = check_outputs(plan.value(), shape, {&*call.data},
                                           {&call.macd, &call.signal, &call.hist});
            !checked.ok()) {
            return checked;
        }
        const std::array<const std::optional<PanelOutput>*, 3> given{&call.macd, &call.signal,
                                                                     &call.hist};
        std::array<Placement, 3> outputs;
        for (std::size_t i = 0; i < 3; ++i) {
            Result<OutputSlot> slot = settle(plan.value(), shape, *given[i]);
            if (!slot.ok()) return slot.take_error();
            slots[i].emplace(std::move(slot.value()));
            outputs[i] = place(plan.value(), slots[i]->grid);
        }
        const std::array<Placement, 1> inputs{place(plan.value(), shape)};
        Detached detached;
        run_plan(plan.value(), inputs, outputs,
                 MacdKernel{call.fast_period, call.slow_period, call.signal_period});
        return Status::success();
    }();
    if (!status.ok()) {
        set_pending_error(status.take_error());
        return nullptr;
    }
    return PyTuple_Pack(3, slots[0]->object.get(), slots[1]->object.get(), slots[2]->object.get());
}

// --------------------------------------------------------------- ATR

constexpr std::string_view atr_parameters[] = {"period", "high", "low", "close", "output",
                                               "axis", "offsets", "threads"};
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

    Status bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        if (Status bound = bind_call(atr_signature, args, nargs, kwnames, period, high, low, close,
                                     output, axis, offsets, threads);
            !bound.ok()) {
            return bound;
        }
        if (!high->borrow.runs_outside_code() &&
            !(offsets && offsets->borrow.runs_outside_code())) {
            return Status::success();
        }
        return refresh_all(high, low, close, output, offsets);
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
    std::optional<OutputSlot> output;
    Status status = [&]() -> Status {
        if (Status bound = call.bind(args, nargs, kwnames); !bound.ok()) return bound;
        Result<Plan> plan = plan_inputs({&*call.high, &*call.low, &*call.close}, call.axis,
                                        call.offsets, call.threads);
        if (!plan.ok()) return plan.take_error();
        const Grid& shape = call.high->grid;
        if (Status checked = check_outputs(plan.value(), shape,
                                           {&*call.high, &*call.low, &*call.close},
                                           {&call.output});
            !checked.ok()) {
            return checked;
        }
        Result<OutputSlot> settled = settle(plan.value(), shape, call.output);
        if (!settled.ok()) return settled.take_error();
        output.emplace(std::move(settled.value()));
        const std::array<Placement, 3> inputs{place(plan.value(), call.high->grid),
                                              place(plan.value(), call.low->grid),
                                              place(plan.value(), call.close->grid)};
        const std::array<Placement, 1> outputs{place(plan.value(), output->grid)};
        Detached detached;
        run_plan(plan.value(), inputs, outputs, AtrKernel{call.period});
        return Status::success();
    }();
    if (!status.ok()) {
        set_pending_error(status.take_error());
        return nullptr;
    }
    return output->object.release();
}

}  // namespace

const PanelFunction panel_functions[4] = {
    {sma_signature,
     "sma($module, /, period, data, output=None, *, axis=0, offsets=None, threads=None)\n--\n\n"
     "Simple moving average of every series; returns the output.",
     sma},
    {ema_signature,
     "ema($module, /, period, data, output=None, *, axis=0, offsets=None, threads=None)\n--\n\n"
     "Exponential moving average of every series; returns the output.",
     ema},
    {macd_signature,
     "macd($module, /, fast_period, slow_period, signal_period, data, macd_output=None, "
     "signal_output=None, hist_output=None, *, axis=0, offsets=None, threads=None)\n--\n\n"
     "MACD line, signal line and histogram of every series; returns the three outputs.",
     macd},
    {atr_signature,
     "atr($module, /, period, high, low, close, output=None, *, axis=0, offsets=None, "
     "threads=None)\n--\n\n"
     "Average true range of every series; returns the output.",
     atr},
};

}  // namespace quorvane::tools
