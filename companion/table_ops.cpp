// Each row's TableOps: its names from the row, its step and its bytes form
// over the cell and configuration kept as bytes by the states and books.
#include "table_ops.hpp"

#include <quorvane/table/drive.hpp>

#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>

namespace quorvane::tools::live {

namespace {

// The largest size_t, passed as the length argument of every rings_for and window_doubles call
// here, so no smaller bound is given to them.
inline constexpr std::size_t kAnyLength = std::numeric_limits<std::size_t>::max();

// Builds one indicator's TableOps: each function casts the caller's raw bytes back to this
// indicator's Cell and Config, so one set of untyped signatures serves every row.
template <class I>
struct OpsOf {
    using Cell = table::Cell<I>;
    using Config = typename I::Config;
    using R = table::Row<I>;
    // The states and books keep Config and Cell as plain bytes: they are built with placement new,
    // never destroyed, and may be copied byte for byte, which only these traits permit.
    static_assert(std::is_trivially_copyable_v<Config> && std::is_trivially_destructible_v<Config>);
    static_assert(std::is_trivially_copyable_v<Cell> && std::is_trivially_destructible_v<Cell>);
    // The storage handed in is only promised kCellAlign alignment, so neither type may need more.
    static_assert(alignof(Config) <= kCellAlign && alignof(Cell) <= kCellAlign);

    static Cell& cell_of(void* cell) { return *static_cast<Cell*>(cell); }
    static const Config& config_of(const void* config) { return *static_cast<const Config*>(config); }
    // The ring views over the caller's window doubles are rebuilt on every call; nothing about
    // them is kept in the cell.
    static table::Rings<I> rings(void* cell, double* windows, const void* config) {
        return table::rings_for<I>(cell_of(cell), windows, config_of(config), kAnyLength);
    }

    static void configure(void* config, const double* params) { new (config) Config(params); }
    static std::size_t window_doubles(const void* config) {
        return table::window_doubles<I>(config_of(config), kAnyLength);
    }
    static void fresh(void* cell) { new (cell) Cell{}; }
    static void advance(void* cell, double* windows, const void* config, const double* in, double* out) {
        table::Rings<I> r = rings(cell, windows, config);
        table::advance<I>(cell_of(cell), r.data(), config_of(config), in, out);
    }
    // Input k of bar t is read as in[k][t] and output k is stored at index t of run k, one advance
    // per bar in order.
    static void extend(void* cell, double* windows, const void* config, const InputRun* in,
                       const OutputRun* out, std::size_t n, double* last) {
        table::Rings<I> r = rings(cell, windows, config);
        const Config& c = config_of(config);
        Cell& state = cell_of(cell);
        double bar[I::inputs];
        double values[I::outputs] = {};
        for (std::size_t t = 0; t < n; ++t) {
            for (std::size_t k = 0; k < I::inputs; ++k) bar[k] = in[k][t];
            table::advance<I>(state, r.data(), c, bar, values);
            for (std::size_t k = 0; k < I::outputs; ++k) out[k].store(t, values[k]);
        }
        // With n == 0 no bar ran, so `last` is left as it was; otherwise it gets the final bar's
        // outputs, I::outputs doubles.
        if (n != 0) std::memcpy(last, values, sizeof values);
    }
    // Every symbol shares the one config but has its own cell and its own window block; counts and
    // lasts are indexed by symbol.
    static void row(std::byte* cells, double* windows, std::size_t per, const void* config,
                    std::uint64_t* counts, double* lasts, const double* const* in, double* const* out,
                    std::size_t symbols) {
        const Config& c = config_of(config);
        double bar[I::inputs];
        double values[I::outputs];
        for (std::size_t s = 0; s < symbols; ++s) {
            for (std::size_t k = 0; k < I::inputs; ++k) bar[k] = in[k][s];
            // With stride 24 and three symbols, the cells start at byte offsets 0, 24 and 48.
            Cell& state = *reinterpret_cast<Cell*>(cells + s * stride);
            table::Rings<I> r = table::rings_for<I>(state, windows + s * per, c, kAnyLength);
            table::advance<I>(state, r.data(), c, bar, values);
            ++counts[s];
            for (std::size_t k = 0; k < I::outputs; ++k) {
                // lasts is laid out symbol after symbol: with two outputs, output 1 of symbol 3
                // lands at index 7.
                lasts[s * I::outputs + k] = values[k];
                out[k][s] = values[k];
            }
        }
    }
    static bool ready(void* cell, double* windows, const void* config) {
        const table::Rings<I> r = rings(cell, windows, config);
        return I::ready(cell_of(cell).state, r.data(), config_of(config));
    }

    // A field is a counter, a double, or a part with fields of its own.
    static void put(SnapshotWriter& out, std::uint64_t value) { out.u64(value); }
    static void put(SnapshotWriter& out, double value) { out.f64(value); }
    template <class Part>
        requires requires { Part::fields; }
    // Member pointers are walked in the order the fields list gives, nesting into parts; take
    // walks the same order, so the two byte forms match.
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
    static void put_fields(SnapshotWriter& out, const typename I::State& state) {
        std::apply([&](auto... member) { (put(out, state.*member), ...); }, I::fields.members);
    }

    // The layout is the state's fields, then for each saved window its size followed by its
    // values.
    static void write(void* cell, double* windows, const void* config, SnapshotWriter& out) {
        put_fields(out, cell_of(cell).state);
        const table::Rings<I> r = rings(cell, windows, config);
        for (std::size_t k = 0; k < table::saved_windows<I>(); ++k) {
            const table::Ring& ring = r.rings[k];
            out.u64(ring.size());
            // Values go out as back(j) with j counting down to 0, the order in which read pushes
            // them back.
            for (std::size_t j = ring.size(); j-- > 0;) out.f64(ring.back(j));
        }
    }
    static bool read(void* cell, double* windows, const void* config, SnapshotReader& in) {
        typename I::State& state = cell_of(cell).state;
        std::apply([&](auto... member) { (take(in, state.*member), ...); }, I::fields.members);
        table::Rings<I> r = rings(cell, windows, config);
        for (std::size_t k = 0; k < table::saved_windows<I>(); ++k) {
            table::Ring& ring = r.rings[k];
            const std::uint64_t size = in.u64();
            // Sizes are checked against the ring's capacity and against what remains to be read (8
            // bytes per value) before any value is pushed; the pushes assume the rings start
            // empty.
            if (size > ring.capacity() || !in.holds(size, 8)) return false;
            for (std::uint64_t j = 0; j < size; ++j) ring.push(in.f64());
        }
        // Windows that are not saved are recomputed from the restored state and saved windows.
        if constexpr (table::saved_windows<I>() != I::windows) I::rebuild(state, r.data(), config_of(config));
        return true;
    }
    static bool possible(void* cell, double* windows, const void* config, std::uint64_t count) {
        const table::Rings<I> r = rings(cell, windows, config);
        if (!I::valid(cell_of(cell).state, r.data(), config_of(config))) return false;
        // A window takes at most one value a bar; before the first bar the
        // fields are a fresh state's.
        for (std::size_t k = 0; k < table::saved_windows<I>(); ++k) {
            // A ring holding 5 values cannot come from a state that saw 3 bars.
            if (r.rings[k].size() > count) return false;
        }
        if (count != 0) return true;
        // With no bars seen, the fields must equal a fresh cell's; the two are compared by their
        // serialized bytes rather than member by member.
        SnapshotWriter held(Kind::table);
        put_fields(held, cell_of(cell).state);
        SnapshotWriter fresh(Kind::table);
        put_fields(fresh, Cell{}.state);
        return held.finish() == fresh.finish();
    }

    // sizeof(Cell) is rounded up to a multiple of kCellAlign, so 20 bytes gives (20 + 7) / 8 * 8 =
    // 24.
    static constexpr std::size_t stride = (sizeof(Cell) + kCellAlign - 1) / kCellAlign * kCellAlign;

    static constexpr TableOps make() {
        // The initializers follow TableOps' member order, which aggregate initialization requires.
        return TableOps{
            index_of<I>, R::name, R::type_name, R::book_name, R::qualified_type, R::qualified_book,
            R::live_doc, R::book_doc, {R::params, R::param_count}, R::inputs, R::output_parameters,
            I::inputs, I::outputs, I::windows, sizeof(Cell), stride,
            &configure, &window_doubles, &fresh, &advance, &extend, &row, &ready, &write, &read,
            &possible,
        };
    }
};

template <class... Is>
constexpr std::array<TableOps, sizeof...(Is)> all_ops(std::tuple<Is...>*) {
    return {OpsOf<Is>::make()...};
}

}  // namespace

// constinit makes the table a constant initialized before any dynamic initialization runs.
constinit const std::array<TableOps, table::indicator_count> table_ops =
    all_ops(static_cast<table::Indicators*>(nullptr));

const TableOps* ops_of_type(std::string_view qualified) {
    // A linear search over the table's rows; the first row whose name is equal is returned, and
    // null if none matches.
    for (const TableOps& ops : table_ops) {
        if (qualified == ops.qualified_type) return &ops;
    }
    return nullptr;
}

const TableOps* ops_of_book(std::string_view qualified) {
    for (const TableOps& ops : table_ops) {
        if (qualified == ops.qualified_book) return &ops;
    }
    return nullptr;
}

}  // namespace quorvane::tools::live
