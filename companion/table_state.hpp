// The live state of an indicator of the table: its parameters and
// configuration, its cell (the step's state and the heads of its windows),
// the windows' values, the bar count and the last outputs. `step` moves one
// bar with the same `advance` as the batch drivers, `peek` moves and puts
// back what the step changed, `extend` steps over runs of bars. Its bytes
// form is read back only when every field could be a real state's.
#pragma once

#include "live_snapshot.hpp"
#include "table_params.hpp"

#include <quorvane/table/drive.hpp>
#include <quorvane/table_rows.hpp>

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
#include <span>
#include <string>
#include <string_view>
#include <tuple>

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
template <class I>
bool params_valid(const double* params) {
    for (std::size_t i = 0; i < table::Row<I>::param_count; ++i) {
        const table::ParamRule& rule = table::Row<I>::params[i];
        const double v = params[i];
        if (!tools::in_range(rule, v)) return false;
        if (rule.integer && (v != std::floor(v) || v < 0.0 || v > 4294967295.0)) return false;
    }
    return true;
}

template <class I>
class TableState {
public:
    static constexpr Kind kind = Kind::table;
    static constexpr std::size_t inputs = I::inputs;
    static constexpr std::size_t outputs = I::outputs;
    static constexpr std::size_t param_count = table::Row<I>::param_count;
    using Params = std::array<double, param_count == 0 ? 1 : param_count>;
    using Out = std::array<double, I::outputs>;

    // Null when the windows cannot be allocated.
    static std::optional<TableState> make(const Params& params) {
        TableState state(params);
        if (state.doubles_ != 0 && !state.windows_) return std::nullopt;
        return state;
    }
    // The doubles of windows a state of these parameters takes.
    static std::size_t window_doubles(const Params& params) {
        return table::window_doubles<I>(typename I::Config(params.data()),
                                        std::numeric_limits<std::size_t>::max());
    }

    TableState(const TableState& other)
        : params_(other.params_), config_(other.config_), cell_(other.cell_),
          doubles_(other.doubles_), windows_(allocate_doubles(other.doubles_)),
          count_(other.count_), last_(other.last_) {
        if (windows_) std::memcpy(windows_.get(), other.windows_.get(), doubles_ * sizeof(double));
    }
    TableState(TableState&&) noexcept = default;
    TableState& operator=(TableState&&) noexcept = default;
    // A copy whose windows could be allocated.
    bool whole() const { return doubles_ == 0 || windows_ != nullptr; }

    Out step(const double* in) {
        Out out;
        table::Rings<I> rings = rings_of();
        table::advance<I>(cell_, rings.data(), config_, in, out.data());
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
        table::Cell<I> copy = cell_;
        table::Rings<I> rings = table::rings_for<I>(copy, spare_.get(), config_,
                                                    std::numeric_limits<std::size_t>::max());
        Out out;
        table::advance<I>(copy, rings.data(), config_, in, out.data());
        return out;
    }
    // Runs of doubles at any address.
    void extend(const InputRun* in, const OutputRun* out, std::size_t n) {
        table::Rings<I> rings = rings_of();
        double bar[I::inputs];
        Out values{};
        for (std::size_t t = 0; t < n; ++t) {
            for (std::size_t k = 0; k < I::inputs; ++k) bar[k] = in[k][t];
            table::advance<I>(cell_, rings.data(), config_, bar, values.data());
            for (std::size_t k = 0; k < I::outputs; ++k) out[k].store(t, values[k]);
        }
        if (n != 0) last_ = values;
        count_ += n;
    }
    bool ready() const {
        const table::Rings<I> rings = const_cast<TableState*>(this)->rings_of();
        return I::ready(cell_.state, rings.data(), config_);
    }
    std::uint64_t count() const { return count_; }
    const Out& last() const { return last_; }
    const Params& params() const { return params_; }

    void write(SnapshotWriter& out) const {
        const std::string_view name = I::name;
        static_assert(I::name.size() < 256);
        const char length = static_cast<char>(name.size());
        out.raw(std::string_view(&length, 1));
        out.raw(name);
        for (std::size_t i = 0; i < param_count; ++i) out.f64(params_[i]);
        out.u64(count_);
        for (double value : last_) out.f64(value);
        std::apply([&](auto... member) { (put(out, cell_.state.*member), ...); },
                   I::fields.members);
        const table::Rings<I> rings = const_cast<TableState*>(this)->rings_of();
        for (std::size_t k = 0; k < I::windows; ++k) {
            const table::Ring& ring = rings.rings[k];
            out.u64(ring.size());
            for (std::size_t j = ring.size(); j-- > 0;) out.f64(ring.back(j));
        }
    }
    static std::optional<TableState> read(SnapshotReader& in) {
        const std::string_view name = I::name;
        const std::string_view length = in.raw(1);
        if (length.size() != 1 || static_cast<unsigned char>(length[0]) != name.size()) return std::nullopt;
        if (in.raw(name.size()) != name) return std::nullopt;
        Params params{};
        for (std::size_t i = 0; i < param_count; ++i) params[i] = in.f64();
        if (!in.ok() || !params_valid<I>(params.data())) return std::nullopt;
        std::optional<TableState> made = make(params);
        if (!made) return std::nullopt;
        TableState& s = *made;
        s.count_ = in.u64();
        for (double& value : s.last_) value = in.f64();
        std::apply([&](auto... member) { (take(in, s.cell_.state.*member), ...); },
                   I::fields.members);
        table::Rings<I> rings = s.rings_of();
        for (std::size_t k = 0; k < I::windows; ++k) {
            table::Ring& ring = rings.rings[k];
            const std::uint64_t size = in.u64();
            if (size > ring.capacity() || !in.holds(size, 8)) return std::nullopt;
            for (std::uint64_t j = 0; j < size; ++j) ring.push(in.f64());
        }
        if (!in.complete()) return std::nullopt;
        if (!I::valid(s.cell_.state, rings.data(), s.config_)) return std::nullopt;
        // A window takes at most one value a bar; before the first bar the
        // state is a fresh one and the last values are NaN.
        for (std::size_t k = 0; k < I::windows; ++k) {
            if (rings.rings[k].size() > s.count_) return std::nullopt;
        }
        if (s.count_ == 0) {
            for (double value : s.last_) {
                if (std::bit_cast<std::uint64_t>(value) != std::bit_cast<std::uint64_t>(table::kNaN)) {
                    return std::nullopt;
                }
            }
            if (fields_of(s.cell_) != fields_of(table::Cell<I>{})) return std::nullopt;
        }
        return made;
    }

private:
    template <class> friend class Columns;

    explicit TableState(const Params& params)
        : params_(params), config_(params.data()), doubles_(window_doubles(params)),
          windows_(allocate_doubles(doubles_)) {
        last_.fill(table::kNaN);
    }

    table::Rings<I> rings_of() {
        return table::rings_for<I>(cell_, windows_.get(), config_,
                                   std::numeric_limits<std::size_t>::max());
    }
    // The bytes of a cell's fields.
    static std::string fields_of(const table::Cell<I>& cell) {
        SnapshotWriter out(Kind::table);
        std::apply([&](auto... member) { (put(out, cell.state.*member), ...); }, I::fields.members);
        return out.finish();
    }

    // A field is a counter, a double, or a part with fields of its own.
    static void put(SnapshotWriter& out, std::uint64_t value) { out.u64(value); }
    static void put(SnapshotWriter& out, double value) { out.f64(value); }
    template <class Part>
        requires requires { Part::fields; }
    static void put(SnapshotWriter& out, const Part& part) {
        std::apply([&](auto... member) { (put(out, part.*member), ...); }, Part::fields.members);
    }
    static void take(SnapshotReader& in, std::uint64_t& value) { value = in.u64(); }
    static void take(SnapshotReader& in, double& value) { value = in.f64(); }
    template <class Part>
        requires requires { Part::fields; }
    static void take(SnapshotReader& in, Part& part) {
        std::apply([&](auto... member) { (take(in, part.*member), ...); }, Part::fields.members);
    }

    Params params_;
    typename I::Config config_;
    table::Cell<I> cell_{};
    std::size_t doubles_ = 0;
    Doubles windows_;
    Doubles spare_;  // peek's copy of the windows
    std::uint64_t count_ = 0;
    Out last_{};
};

}  // namespace quorvane::tools::live
