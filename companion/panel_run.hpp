// What every many-series call does once its arguments are bound: read the
// arrays again if outside code ran, plan the walk from the inputs, check the
// outputs given, allocate those left out, run the kernel over the worker
// threads detached from the interpreter, return the outputs.
#pragma once

#include "checks.hpp"
#include "detached.hpp"
#include "grid.hpp"
#include "plan.hpp"

#include <array>
#include <cstddef>
#include <optional>

namespace quorvane::tools {

// Whether code from outside ran after the first array was read: a registry
// of another kind taking a borrow (of an input or of the offsets), or the
// __index__ of the axis or the threads.
inline bool outside_code_ran(const std::optional<PanelInput>& first,
                             const std::optional<Offsets>& offsets, Axis axis, Threads threads) {
    return first->borrow.runs_outside_code() || (offsets && offsets->borrow.runs_outside_code()) ||
           axis.ran_code || threads.ran_code;
}

// Reads every array again after code from outside ran (outside_code_ran).
template <class... Held>
Status refresh_if_outside_code_ran(const std::optional<PanelInput>& first,
                                   std::optional<Offsets>& offsets, Axis axis, Threads threads,
                                   Held&... held) {
    if (!outside_code_ran(first, offsets, axis, threads)) return Status::success();
    Status status = Status::success();
    auto one = [&status](auto& item) {
        if (status.ok() && item) status = item->refresh();
    };
    (one(held), ...);
    one(offsets);
    return status;
}

// One output: the caller's or a new one, with where its values go.
struct OutputSlot {
    Ref object;
    Grid grid;
};

template <std::size_t NO>
using Slots = std::array<std::optional<OutputSlot>, NO>;

// The checks, the outputs and the run every panel call makes once its
// arguments are bound; `slots` receives the outputs.
// A kernel with prepare(plan) -> Status gets it once the checks passed,
// before anything is allocated or written (to take scratch of its own).
template <std::size_t NI, std::size_t NO, class Kernel>
Status run_panel(const std::array<const PanelInput*, NI>& inputs,
                 const std::array<const std::optional<PanelOutput>*, NO>& given, Axis axis,
                 const std::optional<Offsets>& offsets, Threads threads, Kernel&& kernel,
                 Slots<NO>& slots) {
    Result<Plan> planned = plan_inputs(inputs, axis, offsets, threads);
    if (!planned.ok()) return planned.take_error();
    const Plan& plan = planned.value();
    const Grid& shape = inputs[0]->grid;
    if (Status checked = check_outputs(plan, shape, inputs, given); !checked.ok()) return checked;
    if constexpr (requires { kernel.prepare(plan); }) {
        if (Status ready = kernel.prepare(plan); !ready.ok()) return ready;
    }

    std::array<Placement, NO> outputs;
    for (std::size_t i = 0; i < NO; ++i) {
        if (*given[i]) {
            slots[i].emplace(OutputSlot{Ref::borrow((*given[i])->array), (*given[i])->grid});
        } else {
            Result<Ref> made = allocate_output(plan, shape);
            if (!made.ok()) return made.take_error();
            const Grid grid = output_grid(*given[i], made.value());
            slots[i].emplace(OutputSlot{std::move(made.value()), grid});
        }
        outputs[i] = place(plan, slots[i]->grid);
    }
    std::array<Placement, NI> placed;
    for (std::size_t i = 0; i < NI; ++i) placed[i] = place(plan, inputs[i]->grid);

    Detached detached;
    run_plan(plan, placed, outputs, kernel);
    return Status::success();
}

// Raises a failed call's error, or returns its output (several as a tuple).
template <std::size_t NO>
PyObject* finish(Status status, Slots<NO>& slots) {
    if (!status.ok()) {
        set_pending_error(status.take_error());
        return nullptr;
    }
    if constexpr (NO == 1) {
        return slots[0]->object.release();
    } else {
        PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(NO));
        if (tuple == nullptr) return nullptr;
        for (std::size_t i = 0; i < NO; ++i) {
            PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), slots[i]->object.release());
        }
        return tuple;
    }
}

}  // namespace quorvane::tools
