// A book of a table indicator's states: every symbol's cell, its windows'
// values, its bar count and last values, symbol after symbol (the windows
// of one symbol side by side, so that its step reads one block). A row moves
// each symbol with the same `advance` as the single state and the batch
// drivers (the row's loop is the indicator's own, in table_ops.cpp); a peek
// steps a copy of the symbol's cell and windows.
#pragma once

#include "live_memory.hpp"
#include "table_state.hpp"

#include <quorvane/fault.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace quorvane::tools::live {

template <class State>
class Columns;

template <std::size_t NI, std::size_t NO>
class Columns<TableState<NI, NO>> {
public:
    using State = TableState<NI, NO>;
    using Out = typename State::Out;

    explicit Columns(const State& fresh)
        : ops_(fresh.ops_), params_(fresh.params_), per_(fresh.doubles_) {
        std::memcpy(config_, fresh.config_, sizeof config_);
    }

    // The bytes one symbol takes, for a book of `fresh`'s parameters.
    static std::uint64_t symbol_bytes_of(const State& fresh) {
        return fresh.ops_->cell_stride + sizeof(std::uint64_t) + (fresh.doubles_ + NO) * sizeof(double);
    }

    [[nodiscard]] bool fill(const State& fresh, std::size_t symbols) {
        const std::size_t stride = ops_->cell_stride;
        if (!cells_.assign(symbols * stride, std::byte{}) ||
            !counts_.assign(symbols, fresh.count_) || !lasts_.resize(symbols * NO, 0.0) ||
            !windows_.resize(symbols * per_, 0.0) || !spare_.resize(per_, 0.0)) {
            return false;
        }
        for (std::size_t s = 0; s < symbols; ++s) {
            std::memcpy(cells_.data() + s * stride, fresh.cell_, ops_->cell_bytes);
            for (std::size_t k = 0; k < NO; ++k) lasts_[s * NO + k] = fresh.last_[k];
            if (per_ != 0) std::memcpy(windows_.data() + s * per_, fresh.windows_.get(), per_ * sizeof(double));
        }
        return true;
    }
    [[nodiscard]] bool copy(const Columns& other) {
        ops_ = other.ops_;
        params_ = other.params_;
        std::memcpy(config_, other.config_, sizeof config_);
        per_ = other.per_;
        return cells_.assign(other.cells_) && counts_.assign(other.counts_) &&
               lasts_.assign(other.lasts_) && windows_.assign(other.windows_) &&
               spare_.assign(other.spare_);
    }
    std::size_t size() const { return counts_.size(); }

    // Symbol s as a single state (for the bytes form and the attributes).
    // Its windows take a few doubles of their own: not having even those is
    // an internal fault.
    State get(std::size_t s) const {
        std::optional<State> state = State::make(*ops_, params_);
        if (!state) report_fault("no memory for the windows of one symbol of a book");
        std::memcpy(state->cell_, cell(s), ops_->cell_bytes);
        state->count_ = counts_[s];
        for (std::size_t k = 0; k < NO; ++k) state->last_[k] = lasts_[s * NO + k];
        if (per_ != 0) std::memcpy(state->windows_.get(), windows_.data() + s * per_, per_ * sizeof(double));
        return std::move(*state);
    }
    [[nodiscard]] bool set(std::size_t s, const State& state) {
        std::memcpy(cell(s), state.cell_, ops_->cell_bytes);
        counts_[s] = state.count_;
        for (std::size_t k = 0; k < NO; ++k) lasts_[s * NO + k] = state.last_[k];
        if (per_ != 0) std::memcpy(windows_.data() + s * per_, state.windows_.get(), per_ * sizeof(double));
        return true;
    }
    [[nodiscard]] bool reserve_rows(std::uint64_t) { return true; }
    [[nodiscard]] bool reserve(const std::size_t*, std::size_t, bool) { return true; }

    // One bar for every symbol: in[k][s] is input k of symbol s.
    void row(const double* const* in, double* const* out, bool commit) {
        if (commit) {
            ops_->row(cells_.data(), windows_.data(), per_, config_, counts_.data(), lasts_.data(), in,
                      out, size());
            return;
        }
        double bar[NI];
        for (std::size_t s = 0; s < size(); ++s) {
            for (std::size_t k = 0; k < NI; ++k) bar[k] = in[k][s];
            const Out values = one(s, bar, false);
            for (std::size_t k = 0; k < NO; ++k) out[k][s] = values[k];
        }
    }
    Out one(std::size_t s, const double* bar, bool commit) {
        Out values;
        if (commit) {
            ops_->advance(cell(s), windows_.data() + s * per_, config_, bar, values.data());
            ++counts_[s];
            for (std::size_t k = 0; k < NO; ++k) lasts_[s * NO + k] = values[k];
            return values;
        }
        alignas(kCellAlign) std::byte copy[kCellBytes];
        std::memcpy(copy, cell(s), ops_->cell_bytes);
        if (per_ != 0) std::memcpy(spare_.data(), windows_.data() + s * per_, per_ * sizeof(double));
        ops_->advance(copy, spare_.data(), config_, bar, values.data());
        return values;
    }

    std::uint64_t count(std::size_t s) const { return counts_[s]; }
    Out last(std::size_t s) const {
        Out values;
        for (std::size_t k = 0; k < NO; ++k) values[k] = lasts_[s * NO + k];
        return values;
    }

private:
    std::byte* cell(std::size_t s) { return cells_.data() + s * ops_->cell_stride; }
    const std::byte* cell(std::size_t s) const { return cells_.data() + s * ops_->cell_stride; }

    const TableOps* ops_;
    Params params_;
    alignas(kCellAlign) std::byte config_[kConfigBytes]{};
    std::size_t per_;  // doubles of one symbol's windows
    Buffer<std::byte> cells_;  // symbol after symbol, cell_stride apart
    Buffer<std::uint64_t> counts_;
    Buffer<double> lasts_;    // symbol after symbol, its outputs side by side
    Buffer<double> windows_;  // symbol after symbol
    Buffer<double> spare_;    // a peek's copy of one symbol's windows
};

}  // namespace quorvane::tools::live
