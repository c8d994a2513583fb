// quorvane_tools.live.Sma: the live type of state_type.hpp over SmaTraits.
#include "four/sma_traits.hpp"
#include "live.hpp"
#include "state_type.hpp"

namespace quorvane::tools::live {

int add_sma_type(PyObject* module) { return state_type::add_type<SmaTraits>(module); }

}  // namespace quorvane::tools::live
