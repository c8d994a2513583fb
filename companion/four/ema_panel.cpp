// quorvane_tools.panel.ema: quorvane's ema rows and series kernels, or the
// Ema live state under nan="skip".
#include "four/ema_state.hpp"
#include "functions.hpp"
#include "panel_period.hpp"

#include <quorvane/panel.hpp>

namespace quorvane::tools {

constexpr CallSignature ema_signature{"ema", one_series_parameters, 2, 3};

PyObject* ema_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_period_call<live::EmaLive, OneSeriesKernel<&panel::ema_rows, &panel::ema_series>>(
        ema_signature, args, nargs, kwnames);
}

}  // namespace quorvane::tools
