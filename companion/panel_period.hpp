// The many-series call of those of quorvane's four that take one period:
// the period, the inputs, one output, then axis, offsets, threads, nan. It
// runs the indicator's vectorised kernel, or under nan="skip" its live
// state bar by bar (panel_states.hpp).
#pragma once

#include "binding.hpp"
#include "nan_rule.hpp"
#include "panel_run.hpp"
#include "panel_states.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace quorvane::tools {

template <std::size_t I>
struct PeriodCall {
    std::uint32_t period = 0;
    std::array<std::optional<PanelInput>, I> inputs;
    std::optional<PanelOutput> output;
    Axis axis;
    std::optional<Offsets> offsets;
    Threads threads;
    NanRule nan;

    Status bind(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) {
        return [&]<std::size_t... i>(std::index_sequence<i...>) {
            if (Status bound = bind_call(signature, args, nargs, kwnames, period, inputs[i]..., output,
                                         axis, offsets, threads, nan);
                !bound.ok()) {
                return bound;
            }
            return refresh_if_outside_code_ran(inputs[0], offsets, axis, threads, inputs[i]..., output);
        }(std::make_index_sequence<I>{});
    }

    std::array<const PanelInput*, I> given_inputs() const {
        std::array<const PanelInput*, I> given;
        for (std::size_t i = 0; i < I; ++i) given[i] = &*inputs[i];
        return given;
    }
};

// The parameters of those taking one series: period, data, output, then the
// options.
inline constexpr std::string_view one_series_parameters[] = {"period", "data",    "output", "axis",
                                                             "offsets", "threads", "nan"};

// The vectorised kernel of one taking one series: its rows and its series
// functions over the period.
template <auto Rows, auto Series>
struct OneSeriesKernel {
    std::size_t period;
    void rows(const std::array<panel::RowsIn, 1>& in, const std::array<panel::RowsOut, 1>& out) const {
        Rows(period, in[0], out[0]);
    }
    void series(const std::array<std::span<const InputRun>, 1>& in,
                const std::array<std::span<const OutputRun>, 1>& out) const {
        Series(period, in[0], out[0]);
    }
};

// State(period): the indicator's live state; Kernel{period}: its vectorised
// kernel (rows and series).
template <class State, class Kernel>
PyObject* run_period_call(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
    constexpr std::size_t I = State::inputs;
    PeriodCall<I> call;
    Slots<1> slots;
    Status status = call.bind(signature, args, nargs, kwnames);
    const std::uint32_t period = call.period;
    if (status.ok() && call.nan.skip) {
        status = run_panel<I, 1>(call.given_inputs(), {&call.output}, call.axis, call.offsets,
                                 call.threads,
                                 state_kernel<State>([period] { return State(period); }, call.nan),
                                 slots);
    } else if (status.ok()) {
        status = run_panel<I, 1>(call.given_inputs(), {&call.output}, call.axis, call.offsets,
                                 call.threads, Kernel{call.period}, slots);
    }
    return finish(std::move(status), slots);
}

}  // namespace quorvane::tools
