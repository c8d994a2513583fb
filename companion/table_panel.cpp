// The panel function of every indicator of the table: its signature made
// from its row (parameters, inputs, outputs, then axis, offsets, threads, nan),
// its arguments bound and converted in parameter order, then the same run as
// every many-series call (panel_run.hpp) with the indicator's drivers
// (table_drivers.cpp). The plumbing is compiled once per shape (inputs,
// outputs); each row's entry passes its place in the table.
#include "functions.hpp"

#include "nan_rule.hpp"
#include "panel_run.hpp"
#include "table_drivers.hpp"
#include "table_ops.hpp"
#include "table_params.hpp"

#include <quorvane/table/drive.hpp>
#include <quorvane/table_rows.hpp>

#include <array>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace quorvane::tools {

namespace {

using live::kConfigBytes;
using live::kMostInputs;
using live::kMostOutputs;
using live::kMostParams;
using live::table_ops;
using live::TableOps;

// Every row's parameter names: its parameters, inputs and outputs, then
// axis, offsets, threads and nan.
struct PanelNames {
    // Sized for the largest row: the most parameters, inputs and outputs of any row plus the four
    // options; `size` counts the names filled so far.
    std::array<std::string_view, kMostParams + kMostInputs + kMostOutputs + 4> names{};
    std::size_t size = 0;
};
// Builds every row's name list once, at static initialization, in the order parameters, inputs,
// outputs, axis, offsets, threads, nan. A name's position is the slot that bind reads it from. For
// example, a row with one parameter, three inputs and one output gets nine names, with axis at
// slot 5 and nan at slot 8.
std::array<PanelNames, table::indicator_count> all_names() {
    std::array<PanelNames, table::indicator_count> made{};
    for (const TableOps& ops : table_ops) {
        PanelNames& n = made[ops.index];
        for (const table::ParamRule& rule : ops.params) n.names[n.size++] = rule.name;
        for (std::string_view input : ops.inputs) n.names[n.size++] = input;
        for (std::string_view output : ops.output_parameters) n.names[n.size++] = output;
        for (std::string_view option : {"axis", "offsets", "threads", "nan"}) n.names[n.size++] = option;
    }
    return made;
}
// Defined before `signatures`, which reads it. Both are in this file, so definition order makes
// them initialize in this order.
const std::array<PanelNames, table::indicator_count> names = all_names();

std::array<CallSignature, table::indicator_count> all_signatures() {
    std::array<CallSignature, table::indicator_count> made{};
    for (const TableOps& ops : table_ops) {
        const PanelNames& n = names[ops.index];
        // The names split by these counts: the first `leading` are parameters and inputs, the next
        // output_count are outputs, and the four options follow.
        const std::size_t leading = ops.params.size() + ops.input_count;
        made[ops.index] = CallSignature{ops.name.data(), {n.names.data(), n.size}, leading,
                                        leading + ops.output_count};
    }
    return made;
}
const std::array<CallSignature, table::indicator_count> signatures = all_signatures();

// Pairs with the malloc in prepare: scratch must be released with free, not delete[].
struct FreeScratch {
    void operator()(double* p) const { std::free(p); }
};

// The row's drivers over a plan, with scratch for its windows: one region a
// part, taken before anything is written.
template <std::size_t NI, std::size_t NO>
struct TableKernel {
    const TableOps* ops;
    const TableDrivers* drivers;
    // Filled from the parameters by ops->configure at construction; every driver call reads it.
    alignas(live::kCellAlign) std::byte config[kConfigBytes]{};
    std::unique_ptr<double[], FreeScratch> scratch;
    std::size_t stride = 0;  // doubles a part

    TableKernel(std::size_t row, const double* params) : ops(&table_ops[row]), drivers(&table_drivers[row]) {
        ops->configure(config, params);
    }

    // Takes one scratch region for each part before any part runs, so the parts never allocate. A
    // row walk gives each part table::kBlockColumns series side by side; other walks give it one
    // series at a time. A row without windows, a zero stride or zero parts leaves scratch null,
    // and scratch_of then gives null.
    Status prepare(const Plan& plan) {
        if (ops->window_count == 0) return Status::success();
        const std::size_t columns = plan.walk == Walk::rows ? table::kBlockColumns : 1;
        stride = drivers->scratch_doubles(config, plan.length, columns);
        const std::size_t parts = part_count(plan);
        if (stride == 0 || parts == 0) return Status::success();
        // Checks that stride * parts * sizeof(double) fits in size_t without forming the product.
        // For example, with 8 parts the limit is about 2^58 doubles a part, so a stride of 2^60 is
        // refused here instead of wrapping.
        if (stride > std::numeric_limits<std::size_t>::max() / sizeof(double) / parts) {
            return ErrorValue::fixed(PyExc_MemoryError, "the windows of this call do not fit in memory");
        }
        scratch.reset(static_cast<double*>(std::malloc(stride * parts * sizeof(double))));
        if (!scratch) return ErrorValue::fixed(PyExc_MemoryError, "the windows of this call do not fit in memory");
        return Status::success();
    }
    // Part p starts p * stride doubles in, so parts running at the same time never share memory.
    double* scratch_of(std::size_t part) const { return scratch ? scratch.get() + part * stride : nullptr; }

    void rows(const std::array<panel::RowsIn, NI>& in, const std::array<panel::RowsOut, NO>& out,
              std::size_t part) const {
        drivers->rows(config, in.data(), out.data(), scratch_of(part));
    }
    // Gathers the s-th run of every input and output and passes them to the series driver, one
    // series at a time. The series count is taken from the first input, so every span must hold
    // the same number of runs. Each series of the part reuses the part's scratch region.
    void series(const std::array<std::span<const InputRun>, NI>& in,
                const std::array<std::span<const OutputRun>, NO>& out, std::size_t part) const {
        for (std::size_t s = 0; s < in[0].size(); ++s) {
            std::array<InputRun, NI> one_in;
            std::array<OutputRun, NO> one_out;
            for (std::size_t k = 0; k < NI; ++k) one_in[k] = in[k][s];
            for (std::size_t k = 0; k < NO; ++k) one_out[k] = out[k][s];
            drivers->series(config, one_in.data(), one_out.data(), scratch_of(part));
        }
    }
};

template <std::size_t NI, std::size_t NO>
struct TableCall {
    const TableOps& ops;
    const PanelNames& n;
    // Only the first ops.params.size() entries are written; the rest stay zero.
    std::array<double, kMostParams> params{};
    std::array<std::optional<PanelInput>, NI> inputs;
    std::array<std::optional<PanelOutput>, NO> outputs;
    Axis axis;
    std::optional<Offsets> offsets;
    Threads threads;
    // The table's steps never see a missing bar: "skip" is their rule already.
    NanRule nan;

    TableCall(const TableOps& row, const PanelNames& row_names) : ops(row), n(row_names) {}

    // Reads args in place only when there are no keywords, one argument per name, and the
    // signature takes every name positionally. Otherwise bind_arguments places the arguments in
    // name order into slots, and `bound` points there.
    Status bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        const CallSignature& signature = signatures[ops.index];
        const std::size_t count = n.size;
        const std::size_t param_count = ops.params.size();
        std::array<PyObject*, kMostParams + NI + NO + 4> slot_array{};
        const std::span<PyObject*> slots(slot_array.data(), count);
        PyObject* const* bound = args;
        if (kwnames != nullptr || nargs != static_cast<Py_ssize_t>(count) ||
            signature.positional_count() < count) {
            if (Status done = bind_arguments(signature, args, nargs, kwnames, slots); !done.ok()) {
                return done;
            }
            bound = slots.data();
        }
        // Walks the slots in the same order as the names, so each conversion reports errors under
        // its own name.
        std::size_t at = 0;
        // Parameter slots that binding left null take their rule's fallback inside
        // convert_parameters.
        if (Status ok = convert_parameters(ops.params, {bound, param_count}, {params.data(), param_count});
            !ok.ok()) {
            return ok;
        }
        at = param_count;
        // Conversion stops at the first failure, and that failure's status is returned.
        for (auto& input : inputs) {
            if (Status ok = convert_argument(bound[at], n.names[at], input); !ok.ok()) return ok;
            ++at;
        }
        for (auto& output : outputs) {
            if (Status ok = convert_argument(bound[at], n.names[at], output); !ok.ok()) return ok;
            ++at;
        }
        if (Status ok = convert_argument(bound[at], n.names[at], axis); !ok.ok()) return ok;
        ++at;
        if (Status ok = convert_argument(bound[at], n.names[at], offsets); !ok.ok()) return ok;
        ++at;
        if (Status ok = convert_argument(bound[at], n.names[at], threads); !ok.ok()) return ok;
        ++at;
        if (Status ok = convert_argument(bound[at], n.names[at], nan); !ok.ok()) return ok;
        // Runs only after every argument converted successfully.
        return refresh();
    }

    // Every array read again after code from outside ran (outside_code_ran).
    Status refresh() {
        // Re-reads the inputs, the outputs that were given, and the offsets, but only when
        // outside_code_ran reports that code from outside ran. Outputs not given are skipped.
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

template <std::size_t NI, std::size_t NO>
PyObject* shape_entry(std::size_t row, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Lives for this one call only; its parameters configure the kernel passed below.
    TableCall<NI, NO> call{table_ops[row], names[row]};
    Slots<NO> slots;
    Status status = call.bind(args, nargs, kwnames);
    if (status.ok()) {
        std::array<const PanelInput*, NI> inputs;
        std::array<const std::optional<PanelOutput>*, NO> given;
        // Reached only when bind succeeded; pointers to the call's own values are passed, and
        // run_panel uses them while `call` is still alive.
        for (std::size_t k = 0; k < NI; ++k) inputs[k] = &*call.inputs[k];
        for (std::size_t k = 0; k < NO; ++k) given[k] = &call.outputs[k];
        status = run_panel<NI, NO>(inputs, given, call.axis, call.offsets, call.threads,
                                   TableKernel<NI, NO>(row, call.params.data()), slots);
    }
    // Builds the result from the status and slots whether binding, the run, or neither failed.
    return finish(std::move(status), slots);
}

// A row's entry: its place in the table, to the plumbing of its shape.
template <class I>
PyObject* panel_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // One instantiation per indicator type; the first (module) argument is ignored.
    return shape_entry<I::inputs, I::outputs>(live::index_of<I>, args, nargs, kwnames);
}

template <class... Is>
std::array<PanelFunction, sizeof...(Is)> rows_of(std::tuple<Is...>*) {
    // Expands over the types of table::Indicators in their tuple order, one PanelFunction each,
    // with that row's signature, doc and entry.
    return {PanelFunction{signatures[live::index_of<Is>], table::Row<Is>::panel_doc, panel_entry<Is>}...};
}

}  // namespace

// The null pointer only carries the tuple type for deduction and is never dereferenced. It is
// defined after `signatures`, so it sees them initialized.
const std::array<PanelFunction, table::indicator_count> table_panel_functions =
    rows_of(static_cast<table::Indicators*>(nullptr));

}  // namespace quorvane::tools
