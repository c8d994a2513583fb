// quorvane_tools.panel.sma: quorvane's sma rows and series kernels, or the
// Sma live state under nan="skip".
#include "four/sma_state.hpp"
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
        panel::sma_rows(period, in[0], out[0]);
    }
    void series(const std::array<std::span<const InputRun>, 1>& in,
                const std::array<std::span<const OutputRun>, 1>& out) const {
        panel::sma_series(period, in[0], out[0]);
    }
};

}  // namespace

constexpr CallSignature sma_signature{"sma", parameters, 2, 3};

PyObject* sma_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_period_call<live::SmaLive, Kernel>(sma_signature, args, nargs, kwnames);
}

}  // namespace quorvane::tools
