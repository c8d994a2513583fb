/*
 * Checks the arrays handed to a many-series function and chooses how the kernels will walk them.
 * plan_inputs checks the inputs' dimensions, shapes, addressability, borrows and offsets, then
 * settles on a walk: groups with offsets, series for one-dimensional input, and rows or series for
 * two dimensions. check_outputs and allocate_output both read that plan's walk and axis, so
 * plan_inputs must succeed before either is called. Outputs the caller left out come from
 * numpy.empty, which is looked up once and cached, and output_grid gives the layout of whichever
 * array ends up holding the output.
 */
#include "checks.hpp"

#include "numpy.hpp"
#include "once.hpp"

#include <functional>

namespace quorvane::tools {

namespace {

ErrorValue invalid(const char* message) { return ErrorValue::fixed(PyExc_ValueError, message); }

// "{kind} array '{parameter}' {rest}"
ErrorValue about(const char* kind, std::string_view parameter, const char* rest) {
    // For example, about("Input", "high", "must be contiguous") yields "Input array 'high' must be
    // contiguous".
    Text message(kind);
    message.append(" array '").append(parameter).append("' ").append(rest);
    return ErrorValue::composed(PyExc_ValueError, std::move(message));
}

// Strides are compared against this: a run of values is contiguous when consecutive values lie
// exactly one double apart.
constexpr auto element = static_cast<std::ptrdiff_t>(sizeof(double));

// Whether the walk fits the array: the values it steps through one after
// another are 8 bytes apart (or there is at most one of them).
bool fits(Walk walk, int axis, const Grid& grid) {
    // A group walk needs a one-dimensional array; zero or one value fits whatever the stride.
    if (walk == Walk::groups) return grid.nd == 1 && (grid.shape[0] <= 1 || grid.strides[0] == element);
    // A row walk steps across the series, so along axis 1 - axis; a series walk steps along the
    // time axis. With axis 0 and shape (T, N), rows need strides[1] == 8, which is C order.
    const int unit = walk == Walk::rows ? 1 - axis : axis;
    return grid.shape[unit] <= 1 || grid.strides[unit] == element;
}

bool same_shape(const Grid& a, const Grid& b) {
    if (a.nd != b.nd) return false;
    for (int axis = 0; axis < a.nd; ++axis) {
        if (a.shape[axis] != b.shape[axis]) return false;
    }
    return true;
}

// Whether the array shares a byte with [low, high) (empty when equal).
bool overlap(const Grid& a, const char* low, const char* high) {
    // An empty array or an empty range never shares a byte.
    if (a.size() == 0 || low == high) return false;
    // std::less gives a total order even for pointers into unrelated arrays, where the built-in <
    // is unspecified.
    const std::less<const char*> before;
    // Two half-open ranges meet exactly when each one starts before the other ends.
    return before(a.low(), high) && before(low, a.high());
}

bool overlap(const Grid& a, const Grid& b) { return overlap(a, b.low(), b.high()); }

Status check_offsets(const Offsets& offsets, std::size_t length) {
    if (offsets.size == 0) return invalid("Offsets must have at least one entry");
    if (offsets.at(0) != 0) return invalid("Offsets must start at 0");
    // The entries start at 0 and never decrease, so previous is never negative and the unsigned
    // comparison below is exact. For example, [0, 3, 3, 7] with length 7 passes, describing three
    // series with an empty middle one.
    std::int64_t previous = 0;
    for (std::size_t i = 1; i < offsets.size; ++i) {
        const std::int64_t next = offsets.at(i);
        if (next < previous) return invalid("Offsets must not decrease");
        previous = next;
    }
    if (static_cast<std::uint64_t>(previous) != length) {
        return invalid("Offsets must end at the length of the input");
    }
    return Status::success();
}

// numpy.empty, looked up on first use and shared by every later allocation.
OnceCell<PyObject> empty_function;

Result<PyObject*> numpy_empty() {
    if (PyObject* found = empty_function.load()) return found;
    Ref numpy = Ref::steal(PyImport_ImportModule("numpy"));
    if (!numpy) return fetch_pending_error();
    Ref empty = Ref::steal(PyObject_GetAttrString(numpy.get(), "empty"));
    if (!empty) return fetch_pending_error();
    // store keeps whichever object arrived first; ours is released only if it won, and otherwise
    // Ref drops its reference.
    PyObject* stored = empty_function.store(empty.get());
    if (stored == empty.get()) empty.release();  // kept for the life of the process
    return stored;
}

}  // namespace

Result<Plan> plan_inputs(std::span<const PanelInput* const> inputs, Axis axis,
                         const std::optional<Offsets>& offsets, Threads threads) {
    // inputs must not be empty, because the first input fixes the shape every other input is
    // checked against.
    const PanelInput& first = *inputs.front();
    Plan plan;
    plan.axis = axis.value;
    // A thread count of 0 means every available core.
    plan.threads = threads.value != 0 ? threads.value : available_cores();
    if (offsets) {
        if (first.grid.nd != 1) return about("Input", first.parameter, "must be one-dimensional with offsets");
        if (axis.value != 0) return invalid("axis must be 0 with offsets");
    } else if (first.grid.nd == 1 && axis.value != 0) {
        return invalid("axis must be 0 for one-dimensional input without offsets");
    }
    for (const PanelInput* input : inputs) {
        if (!same_shape(input->grid, first.grid)) {
            Text message("Input array '");
            message.append(input->parameter).append("' must have the shape of '");
            message.append(first.parameter).append("'");
            return ErrorValue::composed(PyExc_ValueError, std::move(message));
        }
        if (!input->grid.addressable) {
            return about("Input", input->parameter, "spans more memory than can be addressed");
        }
    }
    // An input no call could read took no borrow; its layout refuses it below.
    for (const PanelInput* input : inputs) {
        // The layout message is chosen by the same dimension and offsets cases the walk choice
        // below uses.
        if (!input->borrow.held()) {
            return about("Input", input->parameter,
                         offsets || first.grid.nd == 1 ? "must be contiguous"
                                                       : "must be contiguous along one of its axes");
        }
    }
    if (offsets) {
        if (!offsets->borrow.held()) return invalid("Offsets must not repeat an entry through a zero stride");
        if (Status checked = check_offsets(*offsets, first.grid.shape[0]); !checked.ok()) {
            return checked.take_error();
        }
        plan.walk = Walk::groups;
        plan.offsets = &*offsets;
        // N + 1 offsets bound N series; for example, [0, 3, 3, 7] gives 3.
        plan.series = offsets->size - 1;
        plan.length = first.grid.shape[0];
        for (const PanelInput* input : inputs) {
            if (!fits(Walk::groups, 0, input->grid)) return about("Input", input->parameter, "must be contiguous");
        }
        return plan;
    }
    if (first.grid.nd == 1) {
        // One series.
        plan.walk = Walk::series;
        plan.series = 1;
        plan.length = first.grid.shape[0];
        for (const PanelInput* input : inputs) {
            if (!fits(Walk::series, 0, input->grid)) return about("Input", input->parameter, "must be contiguous");
        }
        return plan;
    }
    // The axis is the time axis. For shape (100, 5) with axis 0, each of the 5 series has 100
    // bars.
    plan.length = first.grid.shape[plan.axis];
    plan.series = first.grid.shape[1 - plan.axis];
    // Bar by bar across the series where every input allows it, else series
    // by series.
    for (Walk walk : {Walk::rows, Walk::series}) {
        bool all = true;
        for (const PanelInput* input : inputs) all = all && fits(walk, plan.axis, input->grid);
        if (all) {
            plan.walk = walk;
            return plan;
        }
    }
    // An input that fits neither walk gets its own message. Otherwise each input fits some walk
    // but they disagree, for example "Input arrays 'high', 'low', 'close' must be contiguous along
    // the same axis".
    for (const PanelInput* input : inputs) {
        if (!fits(Walk::rows, plan.axis, input->grid) && !fits(Walk::series, plan.axis, input->grid)) {
            return about("Input", input->parameter, "must be contiguous along one of its axes");
        }
    }
    Text message("Input arrays '");
    bool later = false;
    for (const PanelInput* input : inputs) {
        if (later) message.append("', '");
        message.append(input->parameter);
        later = true;
    }
    message.append("' must be contiguous along the same axis");
    return ErrorValue::composed(PyExc_ValueError, std::move(message));
}

Status check_outputs(const Plan& plan, const Grid& shape_of,
                     std::span<const PanelInput* const> inputs,
                     std::span<const std::optional<PanelOutput>* const> outputs) {
    // Outputs are visited in parameter order, and a disengaged optional (an output left out) is
    // skipped.
    for (auto it = outputs.begin(); it != outputs.end(); ++it) {
        const std::optional<PanelOutput>& output = **it;
        if (!output) continue;
        const Grid& grid = output->grid;
        if (!same_shape(grid, shape_of)) return about("Output", output->parameter, "must have the shape of the input");
        if (!grid.addressable) return about("Output", output->parameter, "spans more memory than can be addressed");
        // The output must fit the walk already chosen for the inputs, since the same kernel walks
        // both.
        if (!fits(plan.walk, plan.axis, grid)) {
            return about("Output", output->parameter,
                         plan.walk == Walk::groups ? "must be contiguous"
                                                   : "must be contiguous along the axis the input is");
        }
        if (!grid.writeable) return about("Output", output->parameter, "is not writeable");
        // `kind`: "input ", "output " or nothing (the offsets).
        auto overlaps = [&](const char* kind, std::string_view other) {
            Text message("Output array '");
            message.append(output->parameter).append("' overlaps ").append(kind).append("'");
            message.append(other).append("'");
            return ErrorValue::composed(PyExc_ValueError, std::move(message));
        };
        for (const PanelInput* input : inputs) {
            if (overlap(grid, input->grid)) return overlaps("input ", input->parameter);
        }
        // The kernels read the offsets while they write the outputs.
        if (const Offsets* offsets = plan.offsets;
            offsets != nullptr && overlap(grid, offsets->low(), offsets->high())) {
            return overlaps("", offsets->parameter);
        }
        // Each pair of outputs is compared once, against earlier ones only, so the message names
        // the later parameter.
        for (auto earlier = outputs.begin(); earlier != it; ++earlier) {
            const std::optional<PanelOutput>& other = **earlier;
            if (other && overlap(grid, other->grid)) return overlaps("output ", other->parameter);
        }
    }
    return Status::success();
}

Result<Ref> allocate_output(const Plan& plan, const Grid& shape_of) {
    Result<PyObject*> empty = numpy_empty();
    if (!empty.ok()) return empty.take_error();
    Ref shape = Ref::steal(shape_of.nd == 1
                               ? Py_BuildValue("(n)", static_cast<Py_ssize_t>(shape_of.shape[0]))
                               : Py_BuildValue("(nn)", static_cast<Py_ssize_t>(shape_of.shape[0]),
                                               static_cast<Py_ssize_t>(shape_of.shape[1])));
    if (!shape) return fetch_pending_error();
    // Time-major when the walk goes bar by bar, series-major otherwise.
    const bool last_axis_unit = plan.walk == Walk::groups ||
                                (plan.walk == Walk::rows) == (plan.axis == 0);
    const numpy::Api* api = numpy::api_if_loaded();
    if (api == nullptr) report_fault("an output allocated before NumPy's API was found");
    // Calls numpy.empty(shape, float64, order); the contents start uninitialised, and the kernels
    // fill them.
    Ref made = Ref::steal(PyObject_CallFunction(empty.value(), "OOs", shape.get(), api->float64,
                                                last_axis_unit ? "C" : "F"));
    if (!made) return fetch_pending_error();
    return made;
}

Grid output_grid(const std::optional<PanelOutput>& given, const Ref& made) {
    // A given output keeps the grid already checked; a new one has its grid read back from the
    // allocated array.
    if (given) return given->grid;
    return grid_of(numpy::snapshot(made.get()));
}

}  // namespace quorvane::tools
