// The table's books (quorvane_tools.live.<Type>Book for each row): the book
// type of book_type.hpp over a table state, its names and
// parameters from the indicator's row, its symbols in table_columns.hpp.
#include "table_book.hpp"

#include "book_type.hpp"
#include "live_python.hpp"
#include "table_columns.hpp"
#include "table_state.hpp"

#include <quorvane/table_rows.hpp>

#include <array>
#include <string_view>

namespace quorvane::tools::live {

namespace {

template <class I>
struct TableTraits {
    using State = TableState<I>;
    using R = table::Row<I>;
    static constexpr const char* book = R::book_name.data();
    static constexpr const char* book_qualified = R::qualified_book;
    static constexpr const char* book_doc = R::book_doc;
    static constexpr const char* name = R::type_name.data();
    // The table's states pass over missing bars whatever is asked: no flags.
    static constexpr std::uint8_t accepted_flags = 0;
    static constexpr std::uint8_t accepted_state_flags = 0;
    static std::uint8_t state_flags(const State&) { return 0; }

    static constexpr std::array<std::string_view, I::inputs + 1 + I::outputs> row_array = [] {
        std::array<std::string_view, I::inputs + 1 + I::outputs> made{};
        std::size_t k = 0;
        for (std::string_view input : R::inputs) made[k++] = input;
        made[k++] = "index";
        for (std::string_view output : R::output_parameters) made[k++] = output;
        return made;
    }();
    static constexpr std::span<const std::string_view> row_names = row_array;
    static constexpr std::span<const std::string_view> extend_names = R::inputs;

    static bool same_parameters(const State& a, const State& b) { return a.params() == b.params(); }
    // The parameters (ints as ints), then symbols.
    static PyObject* constructor_args(const State& fresh, std::size_t symbols) {
        Ref args = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(R::param_count + 1)));
        if (!args) return nullptr;
        for (std::size_t i = 0; i < R::param_count; ++i) {
            const double value = fresh.params()[i];
            PyObject* item = R::params[i].integer
                                 ? PyLong_FromUnsignedLong(static_cast<unsigned long>(value))
                                 : PyFloat_FromDouble(value);
            if (item == nullptr) return nullptr;
            PyTuple_SET_ITEM(args.get(), static_cast<Py_ssize_t>(i), item);
        }
        PyObject* count = PyLong_FromSize_t(symbols);
        if (count == nullptr) return nullptr;
        PyTuple_SET_ITEM(args.get(), static_cast<Py_ssize_t>(R::param_count), count);
        return args.release();
    }
    static void append_parameters(Text& text, const State& fresh) {
        for (std::size_t i = 0; i < R::param_count; ++i) {
            text.append(R::params[i].name).append("=");
            const double value = fresh.params()[i];
            if (R::params[i].integer) {
                text.append_unsigned(static_cast<std::uint64_t>(value));
            } else {
                append_value(text, value);
            }
            text.append(", ");
        }
    }
};

template <class... Is>
int add_all(PyObject* module, std::tuple<Is...>*) {
    int result = 0;
    ((result = result < 0 ? result : book_type::add_type<TableTraits<Is>>(module)), ...);
    return result;
}

}  // namespace

int add_table_book_types(PyObject* module) {
    return add_all(module, static_cast<table::Indicators*>(nullptr));
}

namespace {

template <class I>
PyObject* make_one(PyTypeObject* state_type, PyObject* symbols, const void* fresh) {
    return book_type::make_book<TableTraits<I>>(state_type, symbols,
                                                *static_cast<const TableState<I>*>(fresh));
}

template <class... Is>
constexpr std::array<BookMaker, sizeof...(Is)> makers(std::tuple<Is...>*) {
    return {&make_one<Is>...};
}

}  // namespace

const std::array<BookMaker, table::indicator_count> table_book_makers =
    makers(static_cast<table::Indicators*>(nullptr));

}  // namespace quorvane::tools::live
