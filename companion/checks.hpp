// The checks every many-series function runs on its arrays, in a fixed
// order, and the outputs it allocates when the caller left them out.
#pragma once

#include "grid.hpp"
#include "plan.hpp"

#include <optional>
#include <span>

namespace quorvane::tools {

// The series of the inputs (the first one decides the shape, the others
// must match it) and how to walk them: dimensions, shapes, offsets and
// layout, in that order.
Result<Plan> plan_inputs(std::span<const PanelInput* const> inputs, Axis axis,
                         const std::optional<Offsets>& offsets, Threads threads);

// The outputs given, in parameter order: shape, layout, writeable, and no
// byte shared with an input, the offsets or an earlier output.
Status check_outputs(const Plan& plan, const Grid& shape_of,
                     std::span<const PanelInput* const> inputs,
                     std::span<const std::optional<PanelOutput>* const> outputs);

// An output for a parameter the caller left out: a new float64 array of the
// input's shape, laid out so that the plan's walk fits it.
Result<Ref> allocate_output(const Plan& plan, const Grid& shape_of);

// Where the output lies: the caller's array or the new one.
Grid output_grid(const std::optional<PanelOutput>& given, const Ref& made);

}  // namespace quorvane::tools
