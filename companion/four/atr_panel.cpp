// quorvane_tools.panel.atr: quorvane's atr rows and series kernels, or the
// Atr live state under nan="skip".
#include "four/atr_state.hpp"
#include "functions.hpp"
#include "panel_period.hpp"

#include <quorvane/panel.hpp>

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace quorvane::tools {

namespace {

// Positional order: period, then the three inputs high, low and close, then the output and the
// keywords.
constexpr std::string_view parameters[] = {"period", "high", "low", "close", "output",
                                           "axis", "offsets", "threads", "nan"};

struct Kernel {
    std::size_t period;
    // Input 0, 1 and 2 are high, low and close in parameter order, passed straight to quorvane's
    // kernels with the stored period.
    void rows(const std::array<panel::RowsIn, 3>& in, const std::array<panel::RowsOut, 1>& out) const {
        panel::atr_rows(period, in[0], in[1], in[2], out[0]);
    }
    void series(const std::array<std::span<const InputRun>, 3>& in,
                const std::array<std::span<const OutputRun>, 1>& out) const {
        panel::atr_series(period, in[0], in[1], in[2], out[0]);
    }
};

}  // namespace

constexpr CallSignature atr_signature{"atr", parameters, 4, 5};

// Arguments arrive in vectorcall form and are parsed against atr_signature, with AtrLive serving
// the nan="skip" path.
PyObject* atr_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_period_call<live::AtrLive, Kernel>(atr_signature, args, nargs, kwnames);
}

}  // namespace quorvane::tools
