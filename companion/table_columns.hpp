// A book of a table indicator's states: every symbol's cell, its windows'
// values, its bar count and last values, symbol after symbol (the windows
// of one symbol side by side, so that its step reads one block). A row moves
// each symbol with the same `advance` as the single state and the batch
// drivers; a peek steps a copy of the symbol's cell and windows.
#pragma once

#include "live_memory.hpp"
#include "table_state.hpp"

#include <quorvane/fault.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

namespace quorvane::tools::live {

template <class State>
class Columns;

template <class I>
class Columns<TableState<I>> {
public:
    using State = TableState<I>;
    using Out = typename State::Out;

    explicit Columns(const State& fresh)
        : params_(fresh.params_), config_(fresh.config_), per_(fresh.doubles_) {}

    // The bytes one symbol takes, for a book of `fresh`'s parameters.
    static std::uint64_t symbol_bytes_of(const State& fresh) {
        return sizeof(table::Cell<I>) + sizeof(std::uint64_t) +
               (fresh.doubles_ + I::outputs) * sizeof(double);
    }

    [[nodiscard]] bool fill(const State& fresh, std::size_t symbols) {
        if (!cells_.assign(symbols, fresh.cell_) || !counts_.assign(symbols, fresh.count_) ||
            !lasts_.resize(symbols * I::outputs, 0.0) ||
            !windows_.resize(symbols * per_, 0.0) || !spare_.resize(per_, 0.0)) {
            return false;
        }
        for (std::size_t s = 0; s < symbols; ++s) {
            for (std::size_t k = 0; k < I::outputs; ++k) lasts_[s * I::outputs + k] = fresh.last_[k];
            if (per_ != 0) std::memcpy(windows_.data() + s * per_, fresh.windows_.get(), per_ * sizeof(double));
        }
        return true;
    }
    [[nodiscard]] bool copy(const Columns& other) {
        params_ = other.params_;
        config_ = other.config_;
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
        std::optional<State> state = State::make(params_);
        if (!state) report_fault("no memory for the windows of one symbol of a book");
        state->cell_ = cells_[s];
        state->count_ = counts_[s];
        for (std::size_t k = 0; k < I::outputs; ++k) state->last_[k] = lasts_[s * I::outputs + k];
        if (per_ != 0) std::memcpy(state->windows_.get(), windows_.data() + s * per_, per_ * sizeof(double));
        return std::move(*state);
    }
    [[nodiscard]] bool set(std::size_t s, const State& state) {
        cells_[s] = state.cell_;
        counts_[s] = state.count_;
        for (std::size_t k = 0; k < I::outputs; ++k) lasts_[s * I::outputs + k] = state.last_[k];
        if (per_ != 0) std::memcpy(windows_.data() + s * per_, state.windows_.get(), per_ * sizeof(double));
        return true;
    }
    [[nodiscard]] bool reserve_rows(std::uint64_t) { return true; }
    [[nodiscard]] bool reserve(const std::size_t*, std::size_t, bool) { return true; }

    // One bar for every symbol: in[k][s] is input k of symbol s.
    void row(const double* const* in, double* const* out, bool commit) {
        double bar[I::inputs];
        for (std::size_t s = 0; s < size(); ++s) {
            for (std::size_t k = 0; k < I::inputs; ++k) bar[k] = in[k][s];
            const Out values = one(s, bar, commit);
            for (std::size_t k = 0; k < I::outputs; ++k) out[k][s] = values[k];
        }
    }
    Out one(std::size_t s, const double* bar, bool commit) {
        Out values;
        if (commit) {
            table::Rings<I> rings = table::rings_for<I>(cells_[s], windows_.data() + s * per_, config_,
                                                        std::numeric_limits<std::size_t>::max());
            table::advance<I>(cells_[s], rings.data(), config_, bar, values.data());
            ++counts_[s];
            for (std::size_t k = 0; k < I::outputs; ++k) lasts_[s * I::outputs + k] = values[k];
            return values;
        }
        table::Cell<I> cell = cells_[s];
        if (per_ != 0) std::memcpy(spare_.data(), windows_.data() + s * per_, per_ * sizeof(double));
        table::Rings<I> rings = table::rings_for<I>(cell, spare_.data(), config_,
                                                    std::numeric_limits<std::size_t>::max());
        table::advance<I>(cell, rings.data(), config_, bar, values.data());
        return values;
    }

    std::uint64_t count(std::size_t s) const { return counts_[s]; }
    Out last(std::size_t s) const {
        Out values;
        for (std::size_t k = 0; k < I::outputs; ++k) values[k] = lasts_[s * I::outputs + k];
        return values;
    }

private:
    typename State::Params params_;
    typename I::Config config_;
    std::size_t per_;  // doubles of one symbol's windows
    Buffer<table::Cell<I>> cells_;
    Buffer<std::uint64_t> counts_;
    Buffer<double> lasts_;    // symbol after symbol, its outputs side by side
    Buffer<double> windows_;  // symbol after symbol
    Buffer<double> spare_;    // a peek's copy of one symbol's windows
};

}  // namespace quorvane::tools::live
