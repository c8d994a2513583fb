// The panel function of every indicator of the table: its signature made
// from its row (parameters, inputs, outputs, then axis, offsets, threads, nan),
// its arguments bound and converted in parameter order, then the same run as
// every many-series call (panel_run.hpp) with the indicator's drivers.
#include "functions.hpp"

#include "nan_rule.hpp"
#include "panel_run.hpp"
#include "table_params.hpp"

#include <quorvane/table/drive.hpp>
#include <quorvane/table_rows.hpp>

#include <array>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace quorvane::tools {

namespace {

template <class I>
struct PanelSignature {
    using R = table::Row<I>;
    static constexpr std::size_t params = R::param_count;
    static constexpr std::size_t count = params + I::inputs + I::outputs + 4;
    static constexpr std::array<std::string_view, count> names = [] {
        std::array<std::string_view, count> made{};
        std::size_t k = 0;
        for (std::size_t i = 0; i < params; ++i) made[k++] = R::params[i].name;
        for (std::string_view input : R::inputs) made[k++] = input;
        for (std::string_view output : R::output_parameters) made[k++] = output;
        made[k++] = "axis";
        made[k++] = "offsets";
        made[k++] = "threads";
        made[k++] = "nan";
        return made;
    }();
    static constexpr CallSignature signature{R::name.data(), names, params + I::inputs,
                                             params + I::inputs + I::outputs};
};

struct FreeScratch {
    void operator()(double* p) const { std::free(p); }
};

// The indicator's drivers over a plan, with scratch for its windows: one
// region a part, taken before anything is written.
template <class I>
struct TableKernel {
    typename I::Config config;
    std::unique_ptr<double[], FreeScratch> scratch;
    std::size_t stride = 0;  // doubles a part

    Status prepare(const Plan& plan) {
        if constexpr (I::windows == 0) {
            return Status::success();
        } else {
            const std::size_t columns = plan.walk == Walk::rows ? table::kBlockColumns : 1;
            stride = table::scratch_doubles<I>(config, plan.length, columns);
            const std::size_t parts = part_count(plan);
            if (stride == 0 || parts == 0) return Status::success();
            if (stride > std::numeric_limits<std::size_t>::max() / sizeof(double) / parts) {
                return ErrorValue::fixed(PyExc_MemoryError, "the windows of this call do not fit in memory");
            }
            scratch.reset(static_cast<double*>(std::malloc(stride * parts * sizeof(double))));
            if (!scratch) return ErrorValue::fixed(PyExc_MemoryError, "the windows of this call do not fit in memory");
            return Status::success();
        }
    }
    double* scratch_of(std::size_t part) const { return scratch ? scratch.get() + part * stride : nullptr; }

    void rows(const std::array<panel::RowsIn, I::inputs>& in,
              const std::array<panel::RowsOut, I::outputs>& out, std::size_t part) const {
        table::run_rows<I>(config, in, out, scratch_of(part));
    }
    void series(const std::array<std::span<const InputRun>, I::inputs>& in,
                const std::array<std::span<const OutputRun>, I::outputs>& out,
                std::size_t part) const {
        for (std::size_t s = 0; s < in[0].size(); ++s) {
            std::array<InputRun, I::inputs> one_in;
            std::array<OutputRun, I::outputs> one_out;
            for (std::size_t k = 0; k < I::inputs; ++k) one_in[k] = in[k][s];
            for (std::size_t k = 0; k < I::outputs; ++k) one_out[k] = out[k][s];
            table::run_series<I>(config, one_in, one_out, scratch_of(part));
        }
    }
};

template <class I>
struct TableCall {
    using S = PanelSignature<I>;
    std::array<double, S::params == 0 ? 1 : S::params> params{};
    std::array<std::optional<PanelInput>, I::inputs> inputs;
    std::array<std::optional<PanelOutput>, I::outputs> outputs;
    Axis axis;
    std::optional<Offsets> offsets;
    Threads threads;
    // The table's steps never see a missing bar: "skip" is their rule already.
    NanRule nan;

    Status bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        const CallSignature& signature = S::signature;
        std::array<PyObject*, S::count> slots{};
        PyObject* const* bound = args;
        if (kwnames != nullptr || nargs != static_cast<Py_ssize_t>(S::count) ||
            signature.positional_count() < S::count) {
            if (Status done = bind_arguments(signature, args, nargs, kwnames, slots); !done.ok()) {
                return done;
            }
            bound = slots.data();
        }
        std::size_t at = 0;
        if (Status ok = convert_parameters(param_rules<I>(), {bound, S::params}, {params.data(), S::params});
            !ok.ok()) {
            return ok;
        }
        at = S::params;
        for (auto& input : inputs) {
            if (Status ok = convert_argument(bound[at], S::names[at], input); !ok.ok()) return ok;
            ++at;
        }
        for (auto& output : outputs) {
            if (Status ok = convert_argument(bound[at], S::names[at], output); !ok.ok()) return ok;
            ++at;
        }
        if (Status ok = convert_argument(bound[at], S::names[at], axis); !ok.ok()) return ok;
        ++at;
        if (Status ok = convert_argument(bound[at], S::names[at], offsets); !ok.ok()) return ok;
        ++at;
        if (Status ok = convert_argument(bound[at], S::names[at], threads); !ok.ok()) return ok;
        ++at;
        if (Status ok = convert_argument(bound[at], S::names[at], nan); !ok.ok()) return ok;
        return refresh();
    }

    // Every array read again after code from outside ran (outside_code_ran).
    Status refresh() {
        if (!outside_code_ran(inputs[0], offsets, axis, threads)) return Status::success();
        for (auto& input : inputs) {
            if (Status ok = input->refresh(); !ok.ok()) return ok;
        }
        for (auto& output : outputs) {
            if (!output) continue;
            if (Status ok = output->refresh(); !ok.ok()) return ok;
        }
        if (offsets) return offsets->refresh();
        return Status::success();
    }
};

template <class I>
PyObject* panel_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    TableCall<I> call;
    Slots<I::outputs> slots;
    Status status = call.bind(args, nargs, kwnames);
    if (status.ok()) {
        std::array<const PanelInput*, I::inputs> inputs;
        std::array<const std::optional<PanelOutput>*, I::outputs> given;
        for (std::size_t k = 0; k < I::inputs; ++k) inputs[k] = &*call.inputs[k];
        for (std::size_t k = 0; k < I::outputs; ++k) given[k] = &call.outputs[k];
        status = run_panel<I::inputs, I::outputs>(inputs, given, call.axis, call.offsets,
                                                  call.threads,
                                                  TableKernel<I>{typename I::Config(call.params.data()), {}, 0},
                                                  slots);
    }
    return finish(std::move(status), slots);
}

template <class... Is>
constexpr std::array<PanelFunction, sizeof...(Is)> rows_of(std::tuple<Is...>*) {
    return {PanelFunction{PanelSignature<Is>::signature, table::Row<Is>::panel_doc,
                          panel_entry<Is>}...};
}

}  // namespace

const std::array<PanelFunction, table::indicator_count> table_panel_functions =
    rows_of(static_cast<table::Indicators*>(nullptr));

}  // namespace quorvane::tools
