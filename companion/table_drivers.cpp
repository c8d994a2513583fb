// Each row's batch drivers over its configuration, kept as bytes by the
// panel call (TableOps::configure made it).
#include "table_drivers.hpp"

#include <quorvane/table/drive.hpp>

namespace quorvane::tools {

namespace {

// Connects one indicator to the TableDrivers entry points. config arrives as void* and is read
// back as this indicator's own Config, so it must point to bytes made for the same indicator.
template <class I>
struct DriversOf {
    using Config = typename I::Config;
    static const Config& config_of(const void* config) { return *static_cast<const Config*>(config); }

    // Sizes the scratch buffer that rows and series later receive.
    static std::size_t scratch_doubles(const void* config, std::size_t length, std::size_t columns) {
        return table::scratch_doubles<I>(config_of(config), length, columns);
    }
    static void rows(const void* config, const panel::RowsIn* in, const panel::RowsOut* out, double* scratch) {
        // The caller's pointers are copied into fixed arrays of I::inputs and I::outputs entries,
        // so in and out must each hold at least that many.
        std::array<panel::RowsIn, I::inputs> ins;
        std::array<panel::RowsOut, I::outputs> outs;
        for (std::size_t k = 0; k < I::inputs; ++k) ins[k] = in[k];
        for (std::size_t k = 0; k < I::outputs; ++k) outs[k] = out[k];
        table::run_rows<I>(config_of(config), ins, outs, scratch);
    }
    static void series(const void* config, const InputRun* in, const OutputRun* out, double* scratch) {
        std::array<InputRun, I::inputs> ins;
        std::array<OutputRun, I::outputs> outs;
        for (std::size_t k = 0; k < I::inputs; ++k) ins[k] = in[k];
        for (std::size_t k = 0; k < I::outputs; ++k) outs[k] = out[k];
        table::run_series<I>(config_of(config), ins, outs, scratch);
    }
};

// One entry per indicator, in the order of table::Indicators, so table_drivers[i] holds the
// drivers of row i.
template <class... Is>
constexpr std::array<TableDrivers, sizeof...(Is)> all_drivers(std::tuple<Is...>*) {
    return {TableDrivers{&DriversOf<Is>::scratch_doubles, &DriversOf<Is>::rows, &DriversOf<Is>::series}...};
}

}  // namespace

// Filled at compile time, so the table is ready before any dynamic initialiser could read it.
constinit const std::array<TableDrivers, table::indicator_count> table_drivers =
    all_drivers(static_cast<table::Indicators*>(nullptr));

}  // namespace quorvane::tools
