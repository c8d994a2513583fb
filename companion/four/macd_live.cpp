// quorvane_tools.live.Macd: the live type of state_type.hpp over MacdTraits.
#include "four/macd_traits.hpp"
#include "live.hpp"
#include "state_type.hpp"

namespace quorvane::tools::live {

int add_macd_type(PyObject* module) { return state_type::add_type<MacdTraits>(module); }

}  // namespace quorvane::tools::live
