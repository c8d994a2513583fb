// quorvane_tools.panel.ema: quorvane's ema rows and series kernels, or the
// Ema live state under nan="skip".
#include "four/ema_state.hpp"
#include "functions.hpp"
#include "panel_period.hpp"

#include <quorvane/panel.hpp>

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace quorvane::tools {

namespace {

constexpr std::string_view parameters[] = {"period", "data", "output", "axis",
                                           "offsets", "threads", "nan"};

struct Kernel {
    std::size_t period;
    void rows(const std::array<panel::RowsIn, 1>& in, const std::array<panel::RowsOut, 1>& out) const {
        panel::ema_rows(period, in[0], out[0]);
    }
    void series(const std::array<std::span<const InputRun>, 1>& in,
                const std::array<std::span<const OutputRun>, 1>& out) const {
        panel::ema_series(period, in[0], out[0]);
    }
};

}  // namespace

constexpr CallSignature ema_signature{"ema", parameters, 2, 3};

PyObject* ema_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_period_call<live::EmaLive, Kernel>(ema_signature, args, nargs, kwnames);
}

}  // namespace quorvane::tools
