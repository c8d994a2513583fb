// The live state of an indicator of the table, one class for every row of a
// shape (inputs, outputs): the row's TableOps, its parameters and
// configuration, its cell (the step's state and the heads of its windows),
// the windows' values, the bar count and the last outputs. `step` moves one
// bar with the same `advance` as the batch drivers, `peek` moves a copy,
// `extend` steps over runs of bars. Its bytes form is read back only when
// every field could be a real state's.
#pragma once

#include "live_snapshot.hpp"
#include "table_ops.hpp"
#include "table_params.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

namespace quorvane::tools::live {

template <class State>
class Columns;

struct FreeDoubles {
    void operator()(double* p) const { std::free(p); }
};
using Doubles = std::unique_ptr<double[], FreeDoubles>;

// `count` doubles from the C heap, or null (never an abort).
inline Doubles allocate_doubles(std::size_t count) {
    if (count == 0) return Doubles();
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(double)) return Doubles();
    return Doubles(static_cast<double*>(std::malloc(count * sizeof(double))));
}

// Whether `params` could be given to the row: integers where it takes
// integers, each within its range.
inline bool params_valid(const TableOps& ops, const double* params) {
    for (std::size_t i = 0; i < ops.params.size(); ++i) {
        const table::ParamRule& rule = ops.params[i];
        const double v = params[i];
        if (!tools::in_range(rule, v)) return false;
        if (rule.integer && (v != std::floor(v) || v < 0.0 || v > 4294967295.0)) return false;
    }
    return true;
}

using Params = std::array<double, kMostParams>;

template <std::size_t NI, std::size_t NO>
class TableState {
public:
    static constexpr Kind kind = Kind::table;
    static constexpr std::size_t inputs = NI;
    static constexpr std::size_t outputs = NO;
    using Out = std::array<double, NO>;

    // Null when the windows cannot be allocated.
    static std::optional<TableState> make(const TableOps& ops, const Params& params) {
        TableState state(ops, params);
        if (state.doubles_ != 0 && !state.windows_) return std::nullopt;
        return state;
    }
    // The doubles of windows a state of these parameters takes.
    static std::size_t window_doubles(const TableOps& ops, const Params& params) {
        alignas(kCellAlign) std::byte config[kConfigBytes];
        ops.configure(config, params.data());
        return ops.window_doubles(config);
    }

    TableState(const TableState& other)
        : ops_(other.ops_), params_(other.params_), doubles_(other.doubles_),
          windows_(allocate_doubles(other.doubles_)), count_(other.count_), last_(other.last_) {
        std::memcpy(config_, other.config_, sizeof config_);
        std::memcpy(cell_, other.cell_, sizeof cell_);
        if (windows_) std::memcpy(windows_.get(), other.windows_.get(), doubles_ * sizeof(double));
    }
    TableState(TableState&&) noexcept = default;
    TableState& operator=(TableState&&) noexcept = default;
    // A copy whose windows could be allocated.
    bool whole() const { return doubles_ == 0 || windows_ != nullptr; }

    const TableOps& ops() const { return *ops_; }

    Out step(const double* in) {
        Out out;
        ops_->advance(cell_, windows_.get(), config_, in, out.data());
        ++count_;
        last_ = out;
        return out;
    }
    // What step would give; the state stays as it is: the step runs on a
    // copy of the cell and of the windows (kept for the next peek).
    std::optional<Out> peek(const double* in) {
        if (doubles_ != 0 && !spare_) {
            spare_ = allocate_doubles(doubles_);
            if (!spare_) return std::nullopt;
        }
        if (doubles_ != 0) std::memcpy(spare_.get(), windows_.get(), doubles_ * sizeof(double));
        alignas(kCellAlign) std::byte copy[kCellBytes];
        std::memcpy(copy, cell_, sizeof copy);
        Out out;
        ops_->advance(copy, spare_.get(), config_, in, out.data());
        return out;
    }
    // Runs of doubles at any address.
    void extend(const InputRun* in, const OutputRun* out, std::size_t n) {
        ops_->extend(cell_, windows_.get(), config_, in, out, n, last_.data());
        count_ += n;
    }
    bool ready() const {
        TableState& self = const_cast<TableState&>(*this);
        return ops_->ready(self.cell_, self.windows_.get(), config_);
    }
    std::uint64_t count() const { return count_; }
    const Out& last() const { return last_; }
    const Params& params() const { return params_; }

    void write(SnapshotWriter& out) const {
        const std::string_view name = ops_->name;
        const char length = static_cast<char>(name.size());
        out.raw(std::string_view(&length, 1));
        out.raw(name);
        for (std::size_t i = 0; i < ops_->params.size(); ++i) out.f64(params_[i]);
        out.u64(count_);
        for (double value : last_) out.f64(value);
        TableState& self = const_cast<TableState&>(*this);
        ops_->write(self.cell_, self.windows_.get(), config_, out);
    }
    // A state of `ops`' row, or nothing.
    static std::optional<TableState> read(const TableOps& ops, SnapshotReader& in) {
        const std::string_view name = ops.name;
        const std::string_view length = in.raw(1);
        if (length.size() != 1 || static_cast<unsigned char>(length[0]) != name.size()) return std::nullopt;
        if (in.raw(name.size()) != name) return std::nullopt;
        Params params{};
        for (std::size_t i = 0; i < ops.params.size(); ++i) params[i] = in.f64();
        if (!in.ok() || !params_valid(ops, params.data())) return std::nullopt;
        std::optional<TableState> made = make(ops, params);
        if (!made) return std::nullopt;
        TableState& s = *made;
        s.count_ = in.u64();
        for (double& value : s.last_) value = in.f64();
        if (!ops.read(s.cell_, s.windows_.get(), s.config_, in)) return std::nullopt;
        if (!in.complete()) return std::nullopt;
        if (!ops.possible(s.cell_, s.windows_.get(), s.config_, s.count_)) return std::nullopt;
        // Before the first bar the last values are NaN.
        if (s.count_ == 0) {
            for (double value : s.last_) {
                if (std::bit_cast<std::uint64_t>(value) != std::bit_cast<std::uint64_t>(table::kNaN)) {
                    return std::nullopt;
                }
            }
        }
        return made;
    }

private:
    template <class> friend class Columns;

    TableState(const TableOps& ops, const Params& params)
        : ops_(&ops), params_(params), doubles_(window_doubles(ops, params)),
          windows_(allocate_doubles(doubles_)) {
        ops.configure(config_, params.data());
        ops.fresh(cell_);
        last_.fill(table::kNaN);
    }

    const TableOps* ops_;
    Params params_;
    alignas(kCellAlign) std::byte config_[kConfigBytes]{};
    alignas(kCellAlign) std::byte cell_[kCellBytes]{};
    std::size_t doubles_ = 0;
    Doubles windows_;
    Doubles spare_;  // peek's copy of the windows
    std::uint64_t count_ = 0;
    Out last_{};
};

}  // namespace quorvane::tools::live
