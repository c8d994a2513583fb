// quorvane_tools.live.Ema: the live type of state_type.hpp over EmaTraits.
#include "four/ema_traits.hpp"
#include "live.hpp"
#include "state_type.hpp"

namespace quorvane::tools::live {

int add_ema_type(PyObject* module) { return state_type::add_type<EmaTraits>(module); }

}  // namespace quorvane::tools::live
