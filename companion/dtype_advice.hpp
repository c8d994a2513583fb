// What a float64 argument refused for its dtype is told to do.
#pragma once

namespace quorvane::tools {

inline constexpr const char* float64_advice = "float64 is needed: convert it with .astype(np.float64)";

}  // namespace quorvane::tools
