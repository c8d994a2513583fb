// quorvane_tools.live.Atr: the live type of state_type.hpp over AtrTraits.
#include "four/atr_traits.hpp"
#include "live.hpp"
#include "state_type.hpp"

namespace quorvane::tools::live {

int add_atr_type(PyObject* module) { return state_type::add_type<AtrTraits>(module); }

}  // namespace quorvane::tools::live
