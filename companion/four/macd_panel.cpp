// quorvane_tools.panel.macd: quorvane's macd rows and series kernels, or the
// Macd live state under nan="skip" or seed="mean".
#include "four/macd_state.hpp"
#include "functions.hpp"
#include "nan_rule.hpp"
#include "panel_run.hpp"
#include "panel_states.hpp"

#include <quorvane/panel.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quorvane::tools {

namespace {

// A ValueError with a fixed message, used for the period checks.
ErrorValue invalid(const char* message) { return ErrorValue::fixed(PyExc_ValueError, message); }

// Parameter names in positional order; bind passes MacdCall's fields to bind_call in this same
// order.
constexpr std::string_view parameters[] = {
    "fast_period", "slow_period", "signal_period", "data", "macd_output",
    "signal_output", "hist_output", "axis", "offsets", "threads", "nan", "seed"};

}  // namespace

constexpr CallSignature macd_signature{"macd", parameters, 4, 7};

namespace {

// One call's arguments once bound; a period left at 0 is rejected by check_periods.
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
        // Reached only when binding succeeded.
        return refresh_if_outside_code_ran(data, offsets, axis, threads, data, macd, signal,
                                           hist);
    }

    // Zero is checked first, so (0, 0, 9) reports the zero message; (12, 12, 9) fails the
    // fast/slow rule; (12, 26, 9) passes.
    Status check_periods() const {
        if (fast_period == 0 || slow_period == 0 || signal_period == 0) {
            return invalid("Periods must be greater than 0");
        }
        if (fast_period >= slow_period) return invalid("Fast period must be less than slow period");
        return Status::success();
    }
};

// The plain kernel, with the periods as size_t; rows and series forward one input and three
// outputs in macd, signal, hist order.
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

}  // namespace

PyObject* macd_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    MacdCall call;
    Slots<3> slots;
    Status status = call.bind(args, nargs, kwnames);
    if (status.ok()) status = call.check_periods();
    // Copied out so the state factory below captures plain values rather than the call.
    const std::uint32_t fast = call.fast_period, slow = call.slow_period, signal = call.signal_period;
    const bool mean = call.seed.mean;
    // nan="skip" or seed="mean" runs a MacdLive per series, since MacdKernel takes neither rule;
    // any other valid call uses MacdKernel. The status check guarantees data was bound before it
    // is dereferenced.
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
    // finish gets the status from whichever step last ran, a bind or period failure included.
    return finish(std::move(status), slots);
}

}  // namespace quorvane::tools
