// The table's books (quorvane_tools.live.<Type>Book for each row): the book
// type of book_type.hpp over a table state, one traits for every row of a
// shape (inputs, outputs), its names and parameters from the row's TableOps,
// its symbols in table_columns.hpp.
#include "table_book.hpp"

#include "book_type.hpp"
#include "live_python.hpp"
#include "table_columns.hpp"
#include "table_state.hpp"

#include <array>
#include <span>
#include <string_view>

namespace quorvane::tools::live {

namespace {

// update's and peek's parameters (the inputs, "index", the outputs) and
// extend's (the inputs) of every row.
struct RowNames {
    // Room for kMostInputs inputs, the one "index" name and kMostOutputs outputs; only the first
    // `size` entries are filled.
    std::array<std::string_view, kMostInputs + 1 + kMostOutputs> names{};
    std::size_t size = 0;
};
// Builds every row's list once, at position r of table_ops. For a row with inputs a and b and one
// output parameter c, the list is [a, b, index, c] and size is 4.
std::array<RowNames, table::indicator_count> all_row_names() {
    std::array<RowNames, table::indicator_count> made{};
    for (std::size_t r = 0; r < table::indicator_count; ++r) {
        const TableOps& ops = table_ops[r];
        std::size_t k = 0;
        for (std::string_view input : ops.inputs) made[r].names[k++] = input;
        made[r].names[k++] = "index";
        for (std::string_view output : ops.output_parameters) made[r].names[k++] = output;
        made[r].size = k;
    }
    return made;
}
// Filled when the library loads; row_names_of reads it by ops->index, so each row's index must
// equal its position in table_ops, which is the position the loop above fills.
const std::array<RowNames, table::indicator_count> row_names = all_row_names();

// Traits handed to book_type for one shape (NI inputs, NO outputs). The Identity is the row's
// TableOps pointer, so one instantiation serves every row of that shape, and each method looks up
// that row's names and text through the pointer.
template <std::size_t NI, std::size_t NO>
struct TableTraits {
    using State = TableState<NI, NO>;
    using Identity = const TableOps*;
    static const char* book_of(Identity ops) { return ops->book_name.data(); }
    static const char* qualified_of(Identity ops) { return ops->qualified_book; }
    static const char* doc_of(Identity ops) { return ops->book_doc; }
    static const char* state_name_of(Identity ops) { return ops->type_name.data(); }
    static std::span<const std::string_view> row_names_of(Identity ops) {
        return {row_names[ops->index].names.data(), row_names[ops->index].size};
    }
    static std::span<const std::string_view> extend_names_of(Identity ops) { return ops->inputs; }
    // Maps a Python type back to its row through the type's tp_name.
    static Identity identity_of_type(PyTypeObject* type) { return ops_of_book(type->tp_name); }
    static Identity identity_of(const State& fresh) { return &fresh.ops(); }
    static std::optional<State> read_state(Identity ops, SnapshotReader& reader) {
        return State::read(*ops, reader);
    }
    // The table's states pass over missing bars whatever is asked: no flags.
    static constexpr std::uint8_t accepted_flags = 0;
    // States carry no flags either, and state_flags reports none for any state.
    static constexpr std::uint8_t accepted_state_flags = 0;
    static std::uint8_t state_flags(const State&) { return 0; }

    // Parameters match only for the same row (pointer equality of the TableOps) and equal
    // parameter values.
    static bool same_parameters(const State& a, const State& b) {
        return &a.ops() == &b.ops() && a.params() == b.params();
    }
    // The parameters (ints as ints), then symbols.
    static PyObject* constructor_args(const State& fresh, std::size_t symbols) {
        // One tuple slot per parameter plus a last slot for the symbol count. For an integer
        // parameter 14 and a float 2.0 with 3 symbols, the result is (14, 2.0, 3).
        const std::span<const table::ParamRule> params = fresh.ops().params;
        Ref args = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(params.size() + 1)));
        if (!args) return nullptr;
        for (std::size_t i = 0; i < params.size(); ++i) {
            const double value = fresh.params()[i];
            // Integer parameters are held as doubles; the cast drops any fraction, so a stored
            // 14.0 becomes the int 14.
            PyObject* item = params[i].integer ? PyLong_FromUnsignedLong(static_cast<unsigned long>(value))
                                               : PyFloat_FromDouble(value);
            // Returning here lets the Ref drop the partly filled tuple.
            if (item == nullptr) return nullptr;
            PyTuple_SET_ITEM(args.get(), static_cast<Py_ssize_t>(i), item);
        }
        PyObject* count = PyLong_FromSize_t(symbols);
        if (count == nullptr) return nullptr;
        PyTuple_SET_ITEM(args.get(), static_cast<Py_ssize_t>(params.size()), count);
        return args.release();
    }
    // Writes "name=value, " for each parameter and leaves the last ", " in place for the caller's
    // following text. An integer parameter n of 14 gives "n=14, ".
    static void append_parameters(Text& text, const State& fresh) {
        const std::span<const table::ParamRule> params = fresh.ops().params;
        for (std::size_t i = 0; i < params.size(); ++i) {
            text.append(params[i].name).append("=");
            const double value = fresh.params()[i];
            if (params[i].integer) {
                text.append_unsigned(static_cast<std::uint64_t>(value));
            } else {
                append_value(text, value);
            }
            text.append(", ");
        }
    }
};

// Picks the traits of an indicator's shape from its static inputs and outputs counts.
template <class I>
using TraitsOf = TableTraits<I::inputs, I::outputs>;

// Adds a book type for each indicator in pack order. Once a call returns a negative value, the
// fold skips the rest, so the first failure's result is returned with its exception still set.
template <class... Is>
int add_all(PyObject* module, std::tuple<Is...>*) {
    int result = 0;
    ((result = result < 0 ? result : book_type::add_type<TraitsOf<Is>>(module, &table_ops[index_of<Is>])),
     ...);
    return result;
}

// Entry point for one shape: fresh arrives as void* and is cast back to TableState<NI, NO>, so the
// caller must pass a state of this row's own shape.
template <std::size_t NI, std::size_t NO>
PyObject* make_one(PyTypeObject* state_type, PyObject* symbols, const void* fresh) {
    return book_type::make_book<TableTraits<NI, NO>>(state_type, symbols,
                                                     *static_cast<const TableState<NI, NO>*>(fresh));
}

// One maker per indicator, in the order of table::Indicators, so entry i serves row i.
template <class... Is>
constexpr std::array<BookMaker, sizeof...(Is)> makers(std::tuple<Is...>*) {
    return {&make_one<Is::inputs, Is::outputs>...};
}

}  // namespace

// Returns 0 when every book type was added, otherwise the first negative result.
int add_table_book_types(PyObject* module) {
    return add_all(module, static_cast<table::Indicators*>(nullptr));
}

// Indexed by ops.index in the live types' constructor; entry i is only right for a row whose index
// is i.
const std::array<BookMaker, table::indicator_count> table_book_makers =
    makers(static_cast<table::Indicators*>(nullptr));

}  // namespace quorvane::tools::live
