// quorvane_tools.panel.sma: quorvane's sma rows and series kernels, or the
// Sma live state under nan="skip".
#include "four/sma_state.hpp"
#include "functions.hpp"
#include "panel_period.hpp"

#include <quorvane/panel.hpp>

namespace quorvane::tools {

constexpr CallSignature sma_signature{"sma", one_series_parameters, 2, 3};

PyObject* sma_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_period_call<live::SmaLive, OneSeriesKernel<&panel::sma_rows, &panel::sma_series>>(
        sma_signature, args, nargs, kwnames);
}

}  // namespace quorvane::tools
