// Books: one live state per symbol, moved a row at a time (one bar per
// symbol, or per symbol of an index) or many rows at once; the Python type
// of a book over any state type, from its traits T:
//   State          inputs, outputs, kind, Out (a double, or the outputs'
//                  values, read by index: line()), count(), last(), ready(),
//                  write(SnapshotWriter&), read(SnapshotReader&)
//   book, book_qualified, name   the book's name, its qualified name, the
//                  state type's name (NUL-terminated); book_doc its docstring
//   row_names      update's and peek's parameters: the inputs, "index",
//                  the outputs; extend_names: extend's, the inputs
//   same_parameters(a, b), constructor_args(fresh, symbols), accepted_flags
//   and accepted_state_flags (the snapshot header's flags a book and its
//   states may carry), state_flags(state),
//   append_parameters(Text&, fresh)
// and Columns<State> (the symbols' states): fill, copy, size, get (the
// symbol's state, or nothing when its memory cannot be had), set,
// reserve_rows, reserve, row, one; symbol_bytes (a constant) or
// symbol_bytes_of(fresh).
// Traits that serve several book types (the table's: one traits for every
// row of a shape) give `Identity`, what tells those types apart, kept in
// every book object; then the names and docstring are asked of it
// (book_of, qualified_of, doc_of, state_name_of, row_names_of,
// extend_names_of), and identity_of_type(type), identity_of(fresh) and
// read_state(identity, reader) find it and read a state of it.
//
// Each of quorvane's four makes its books in its own file
// (companion/four/<name>_book.cpp), table_book.cpp those of the table's.
#pragma once

#include "binding.hpp"
#include "errors.hpp"
#include "grid.hpp"
#include "live_extend.hpp"
#include "live_lock.hpp"
#include "live_memory.hpp"
#include "live_python.hpp"
#include "live_snapshot.hpp"
#include "live_states.hpp"
#include "methods.hpp"
#include "nan_rule.hpp"
#include "numpy.hpp"
#include "ref.hpp"
#include "text.hpp"

#include <quorvane/steps/arithmetic.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quorvane::tools::live {

namespace book_type {

// The identity of traits that serve one book type: nothing.
struct Unnamed {};
template <class T>
struct IdentityOf {
    using type = Unnamed;
};
template <class T>
    requires requires { typename T::Identity; }
struct IdentityOf<T> {
    using type = typename T::Identity;
};
template <class T>
using Identity = typename IdentityOf<T>::type;

template <class T>
const char* book_of(const Identity<T>& id) {
    if constexpr (requires { T::book_of(id); }) return T::book_of(id);
    else return T::book;
}
template <class T>
const char* qualified_of(const Identity<T>& id) {
    if constexpr (requires { T::qualified_of(id); }) return T::qualified_of(id);
    else return T::book_qualified;
}
template <class T>
const char* doc_of(const Identity<T>& id) {
    if constexpr (requires { T::doc_of(id); }) return T::doc_of(id);
    else return T::book_doc;
}
template <class T>
const char* state_name_of(const Identity<T>& id) {
    if constexpr (requires { T::state_name_of(id); }) return T::state_name_of(id);
    else return T::name;
}
template <class T>
std::span<const std::string_view> row_names_of(const Identity<T>& id) {
    if constexpr (requires { T::row_names_of(id); }) return T::row_names_of(id);
    else return T::row_names;
}
template <class T>
std::span<const std::string_view> extend_names_of(const Identity<T>& id) {
    if constexpr (requires { T::extend_names_of(id); }) return T::extend_names_of(id);
    else return T::extend_names;
}
template <class T>
Identity<T> identity_of_type(PyTypeObject* type) {
    if constexpr (requires { T::identity_of_type(type); }) return T::identity_of_type(type);
    else return {};
}
template <class T>
Identity<T> identity_of(const typename T::State& fresh) {
    if constexpr (requires { T::identity_of(fresh); }) return T::identity_of(fresh);
    else return {};
}
template <class T>
std::optional<typename T::State> read_state(const Identity<T>& id, SnapshotReader& reader) {
    if constexpr (requires { T::read_state(id, reader); }) return T::read_state(id, reader);
    else return T::State::read(reader);
}

inline ErrorValue invalid_value(const char* message) { return ErrorValue::fixed(PyExc_ValueError, message); }

// One object, or a tuple of several.
template <std::size_t O>
PyObject* results_of(std::array<Ref, O>& results) {
    if constexpr (O == 1) {
        return results[0].release();
    } else {
        PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(O));
        if (tuple == nullptr) return nullptr;
        for (std::size_t o = 0; o < O; ++o) {
            PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(o), results[o].release());
        }
        return tuple;
    }
}

// The bytes a symbol of a book of `fresh` takes.
template <class State>
std::uint64_t symbol_bytes(const State& fresh) {
    if constexpr (requires { Columns<State>::symbol_bytes_of(fresh); }) {
        return Columns<State>::symbol_bytes_of(fresh);
    } else {
        (void)fresh;
        return Columns<State>::symbol_bytes;
    }
}

// Binds update's and peek's arguments: the rows, the index, the outputs.
template <std::size_t I, std::size_t O>
Status bind_row(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames, std::array<std::optional<PanelInput>, I>& rows,
                std::optional<Offsets>& index, std::array<MaybeOutput, O>& outputs) {
    std::array<PyObject*, I + 1 + O> slots{};
    if (Status bound = bind_arguments(signature, args, nargs, kwnames, slots); !bound.ok()) return bound;
    for (std::size_t k = 0; k < I; ++k) {
        if (Status ok = convert_argument(slots[k], signature.parameters[k], rows[k]); !ok.ok()) return ok;
    }
    if (Status ok = convert_argument(slots[I], signature.parameters[I], index); !ok.ok()) return ok;
    for (std::size_t k = 0; k < O; ++k) {
        if (Status ok = convert_argument(slots[I + 1 + k], signature.parameters[I + 1 + k], outputs[k]);
            !ok.ok()) {
            return ok;
        }
    }
    return Status::success();
}

// Binds extend's arrays.
template <std::size_t I>
Status bind_arrays(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames, std::array<std::optional<PanelInput>, I>& arrays) {
    std::array<PyObject*, I> slots{};
    if (Status bound = bind_arguments(signature, args, nargs, kwnames, slots); !bound.ok()) return bound;
    for (std::size_t k = 0; k < I; ++k) {
        if (Status ok = convert_argument(slots[k], signature.parameters[k], arrays[k]); !ok.ok()) return ok;
    }
    return Status::success();
}


// `fresh`: the state every symbol started from (the book's periods, also
// when it has no symbols).
template <class T>
struct Book {
    typename T::State fresh;
    Columns<typename T::State> states;
    // nan="skip": a symbol's bar with a non-finite input gets NaN and leaves
    // that symbol as it was (the table's states do so whatever is asked).
    NanRule nan{};
};

// Whether a bar's inputs are all finite, read at `at(i)`.
template <std::size_t I, class At>
bool finite_bar(double (&bar)[I], At at) {
    for (std::size_t i = 0; i < I; ++i) bar[i] = at(i);
    return all_finite(bar);
}

// One row under nan="skip" when some symbol's bar has a non-finite input:
// every other symbol moves alone (the rings are reserved for the row).
template <class T>
void row_skipping(Book<T>& book, const double* const* in, double* const* out, bool commit) {
    using State = typename T::State;
    for (std::size_t s = 0; s < book.states.size(); ++s) {
        double bar[State::inputs];
        if (!finite_bar(bar, [&](std::size_t i) { return in[i][s]; })) {
            for (std::size_t o = 0; o < State::outputs; ++o) out[o][s] = steps::kNaN;
            continue;
        }
        const typename State::Out result = book.states.one(s, bar, commit);
        for (std::size_t o = 0; o < State::outputs; ++o) out[o][s] = line(result, o);
    }
}

// A row of the book: all symbols in vector lanes, unless a bar is to be
// passed over.
template <class T>
void move_row(Book<T>& book, const double* const* in, double* const* out, bool commit) {
    using State = typename T::State;
    if (book.nan.skip) {
        for (std::size_t s = 0; s < book.states.size(); ++s) {
            double bar[State::inputs];
            if (!finite_bar(bar, [&](std::size_t i) { return in[i][s]; })) {
                row_skipping(book, in, out, commit);
                return;
            }
        }
    }
    book.states.row(in, out, commit);
}

// Symbol s's state, made from the columns.
template <class T>
typename T::State symbol_state(const Book<T>& book, std::size_t s) {
    return book.states.get(s);
}

template <class T>
struct BookObject {
    PyObject_HEAD
    // Set when the object is made, never changed: read without the lock.
    [[no_unique_address]] Identity<T> id;
    std::optional<Book<T>> book;
};

template <class T>
BookObject<T>* as_book(PyObject* self) {
    return reinterpret_cast<BookObject<T>*>(self);
}

template <class T>
PyObject* make_book_object(PyTypeObject* type, const Identity<T>& id, Book<T> book) {
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    as_book<T>(self)->id = id;
    new (&as_book<T>(self)->book) std::optional<Book<T>>(std::move(book));
    return self;
}

template <class T>
void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    as_book<T>(self)->book.~optional();
    type->tp_free(self);
    Py_DECREF(type);
}

// The number of symbols, read under the book's lock.
template <class T>
std::size_t symbols_of(PyObject* self) {
    std::size_t symbols;
    QV_LIVE_LOCK(self);
    symbols = as_book<T>(self)->book->states.size();
    QV_LIVE_UNLOCK();
    return symbols;
}

// A copy of the book; nothing when its memory cannot be had.
template <class T>
std::optional<Book<T>> copy_book(PyObject* self) {
    std::optional<Book<T>> copy;
    QV_LIVE_LOCK(self);
    const Book<T>& book = *as_book<T>(self)->book;
    copy.emplace(Book<T>{book.fresh, Columns<typename T::State>(book.fresh), book.nan});
    if (!copy->states.copy(book.states)) copy.reset();
    QV_LIVE_UNLOCK();
    return copy;
}

// The MemoryError of a size whose storage the machine's memory cannot hold,
// raised before any of it is allocated: "{before}{count}{after} needs ...".
inline ErrorValue beyond_memory(std::string_view before, std::uint64_t count, std::string_view after) {
    Text message(before);
    message.append_unsigned(count).append(after).append(" needs more memory than this machine has");
    return ErrorValue::composed(PyExc_MemoryError, std::move(message));
}

inline double read_at(const char* at) { return steps::load<double>(reinterpret_cast<const std::byte*>(at)); }

// Whether a double may be read or written in place at `at`.
inline bool aligned(const char* at) { return reinterpret_cast<std::uintptr_t>(at) % alignof(double) == 0; }

// ------------------------------------------------------------ one row

// A row or an index whose elements do not all lie in the address space (a
// view made up with as_strided) is refused before anything is read.
inline ErrorValue unaddressable(const char* kind, std::string_view parameter) {
    Text message(kind);
    message.append(" array '").append(parameter).append("' spans more memory than can be addressed");
    return ErrorValue::composed(PyExc_ValueError, std::move(message));
}

// A given row output: contiguous, `count` long, writeable, sharing no byte
// with a row, the index or an earlier output.
template <std::size_t I, std::size_t O>
Status check_row_outputs(const std::array<std::optional<PanelInput>, I>& rows,
                         const std::optional<Offsets>& index,
                         const std::array<MaybeOutput, O>& outputs, std::size_t count) {
    for (std::size_t o = 0; o < O; ++o) {
        if (!outputs[o].given) continue;
        const ArrayView& view = outputs[o].given->view;
        if (!view.contiguous) return invalid_value("Output array must be C-contiguous");
        if (view.size != count) return invalid_value("Output array length must match the row");
        if (!view.writeable) return invalid_value("Output array is not writeable");
        const char* low = view.data;
        const char* high = view.data + view.size * sizeof(double);
        for (const auto& row : rows) {
            if (view.size != 0 && row->grid.size() != 0 && low < row->grid.high() &&
                row->grid.low() < high) {
                return invalid_value("An output array overlaps a row");
            }
        }
        if (index && index->addressable && view.size != 0 && low < index->high() &&
            index->low() < high) {
            return invalid_value("An output array overlaps the index");
        }
        for (std::size_t earlier = 0; earlier < o; ++earlier) {
            if (!outputs[earlier].given || view.size == 0) continue;
            const ArrayView& other = outputs[earlier].given->view;
            if (low < other.data + other.size * sizeof(double) && other.data < high) {
                return invalid_value("Output arrays overlap");
            }
        }
    }
    return Status::success();
}

template <class T, bool Commit>
PyObject* step_row(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    using State = typename T::State;
    constexpr std::size_t I = State::inputs;
    constexpr std::size_t O = State::outputs;
    std::array<std::optional<PanelInput>, I> rows;
    std::optional<Offsets> index;
    std::array<MaybeOutput, O> outputs;
    const CallSignature signature{Commit ? "update" : "peek", row_names_of<T>(as_book<T>(self)->id), I, I};
    if (Status bound = bind_row(signature, args, nargs, kwnames, rows, index, outputs); !bound.ok()) {
        return fail(bound.take_error());
    }
    bool outside = index && index->borrow.runs_outside_code();
    for (auto& row : rows) outside = outside || row->borrow.runs_outside_code();
    if (outside) {
        for (auto& row : rows) {
            if (Status again = row->refresh(); !again.ok()) return fail(again.take_error());
        }
        if (index) {
            if (Status again = index->refresh(); !again.ok()) return fail(again.take_error());
        }
        for (auto& output : outputs) {
            if (!output.given) continue;
            if (Status again = output.given->refresh(); !again.ok()) return fail(again.take_error());
        }
    }

    // The book may be replaced (__setstate__) whenever Python code runs: from
    // another thread with the GIL off, or within this call, by the code that
    // making a new output runs (the import of NumPy, a collection's
    // finalizers). Its size is read here for the checks, and read again under
    // the lock that moves the book, where the checks that depend on it are
    // made again when it changed.
    const std::size_t symbols = symbols_of<T>(self);
    const std::size_t count = index ? index->size : symbols;
    for (auto& row : rows) {
        if (row->grid.nd != 1) {
            return fail(invalid_value("A row must be a one-dimensional array"));
        }
        if (row->grid.shape[0] != count) {
            return fail(invalid_value(index ? "A row must have one value per index entry"
                                            : "A row must have one value per symbol"));
        }
        if (!row->grid.addressable) {
            return fail(unaddressable("Input", row->parameter));
        }
    }
    if (index && !index->addressable) return fail(unaddressable("Index", index->parameter));
    Buffer<std::size_t> targets;
    auto fit = [&](std::size_t book_symbols) -> Status {
        if (!index) {
            if (count != book_symbols) return invalid_value("A row must have one value per symbol");
            return Status::success();
        }
        for (const std::size_t target : targets) {
            if (target >= book_symbols) {
                return invalid_value("index entries must lie in 0 .. symbols - 1");
            }
        }
        return Status::success();
    };
    if (index) {
        if (!within_memory(count, sizeof(std::size_t))) {
            return fail(beyond_memory("an index of ", count, " entries"));
        }
        if (!targets.resize(count, 0)) return PyErr_NoMemory();
        for (std::size_t k = 0; k < count; ++k) {
            const std::int64_t at = index->at(k);
            if (at < 0 || static_cast<std::uint64_t>(at) >= symbols) {
                return fail(invalid_value("index entries must lie in 0 .. symbols - 1"));
            }
            targets[k] = static_cast<std::size_t>(at);
        }
    }
    if (Status checked = check_row_outputs(rows, index, outputs, count); !checked.ok()) {
        return fail(checked.take_error());
    }
    std::array<Ref, O> results;
    std::array<double*, O> out{};
    // A given output at an address no double may sit at is written through
    // a copy, as a row there is read through one.
    std::array<std::vector<double>, O> unaligned;
    for (std::size_t o = 0; o < O; ++o) {
        if (outputs[o].given) {
            results[o] = Ref::borrow(outputs[o].given->array);
            char* data = outputs[o].given->view.data;
            if (aligned(data)) {
                out[o] = reinterpret_cast<double*>(data);
            } else {
                unaligned[o].resize(count);
                out[o] = unaligned[o].data();
            }
            continue;
        }
        Ref shape = Ref::steal(Py_BuildValue("(n)", static_cast<Py_ssize_t>(count)));
        if (!shape) return nullptr;
        Result<Ref> made = new_array(shape.get(), nullptr);
        if (!made.ok()) return fail(made.take_error());
        results[o] = std::move(made.value());
        out[o] = reinterpret_cast<double*>(numpy::snapshot(results[o].get()).data);
    }

    // A full row is read in place when contiguous and aligned, else copied.
    std::array<Buffer<double>, I> copies;
    std::array<const double*, I> in{};
    if (!index) {
        for (std::size_t i = 0; i < I; ++i) {
            const Grid& g = rows[i]->grid;
            if (g.strides[0] == static_cast<std::ptrdiff_t>(sizeof(double)) &&
                reinterpret_cast<std::uintptr_t>(g.data) % alignof(double) == 0) {
                in[i] = reinterpret_cast<const double*>(g.data);
                continue;
            }
            if (!copies[i].resize(count, 0.0)) return PyErr_NoMemory();
            for (std::size_t k = 0; k < count; ++k) {
                copies[i][k] = read_at(g.data + static_cast<std::ptrdiff_t>(k) * g.strides[0]);
            }
            in[i] = copies[i].data();
        }
    }

    Status fits = Status::success();
    bool reserved = false;
    QV_LIVE_LOCK(self);
    Book<T>& book = *as_book<T>(self)->book;
    if (book.states.size() != symbols) fits = fit(book.states.size());
    // Replaced by a book the row or the index does not fit, or no memory for
    // the rows the bars take in its rings: nothing moves.
    if (fits.ok()) {
        reserved = index ? book.states.reserve(targets.data(), count, Commit) : book.states.reserve_rows(1);
    }
    if (reserved && !index) {
        move_row(book, in.data(), out.data(), Commit);
    } else if (reserved) {
        double bar[I];
        for (std::size_t k = 0; k < count; ++k) {
            for (std::size_t i = 0; i < I; ++i) {
                bar[i] = read_at(rows[i]->grid.data + static_cast<std::ptrdiff_t>(k) * rows[i]->grid.strides[0]);
            }
            if (book.nan.skip && !all_finite(bar)) {
                for (std::size_t o = 0; o < O; ++o) out[o][k] = steps::kNaN;
                continue;
            }
            // A peek of an index naming a symbol twice sees it unmoved both times.
            const typename State::Out result = book.states.one(targets[k], bar, Commit);
            for (std::size_t o = 0; o < O; ++o) out[o][k] = line(result, o);
        }
    }
    QV_LIVE_UNLOCK();
    if (!fits.ok()) return fail(fits.take_error());
    if (!reserved) return PyErr_NoMemory();
    for (std::size_t o = 0; o < O; ++o) {
        if (unaligned[o].empty()) continue;
        std::memcpy(outputs[o].given->view.data, unaligned[o].data(), count * sizeof(double));
    }
    return results_of(results);
}

// ------------------------------------------------------------ many rows

template <class T>
PyObject* extend(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    using State = typename T::State;
    constexpr std::size_t I = State::inputs;
    constexpr std::size_t O = State::outputs;
    std::array<std::optional<PanelInput>, I> panels;
    const CallSignature signature{"extend", extend_names_of<T>(as_book<T>(self)->id)};
    if (Status bound = bind_arrays(signature, args, nargs, kwnames, panels); !bound.ok()) {
        return fail(bound.take_error());
    }
    bool outside = false;
    for (auto& panel : panels) outside = outside || panel->borrow.runs_outside_code();
    if (outside) {
        for (auto& panel : panels) {
            if (Status again = panel->refresh(); !again.ok()) return fail(again.take_error());
        }
    }
    // Read under the lock, and again under the lock that moves the book (see
    // step_row).
    const std::size_t symbols = symbols_of<T>(self);
    const std::size_t rows = panels[0]->grid.shape[0];
    for (auto& panel : panels) {
        if (panel->grid.nd != 2 || panel->grid.shape[1] != symbols) {
            return fail(invalid_value(
                "extend takes two-dimensional arrays, one row per bar, one column per symbol"));
        }
        if (panel->grid.shape[0] != rows) return fail(invalid_value("All arrays must have the same shape"));
        if (!panel->grid.addressable) return fail(invalid_value("An array is too large to address"));
    }
    if (!within_memory(rows, std::uint64_t{symbols} * sizeof(double) * O)) {
        return fail(beyond_memory("an extend of ", rows, " rows"));
    }
    std::array<Ref, O> results;
    std::array<double*, O> out{};
    for (std::size_t o = 0; o < O; ++o) {
        Ref shape = Ref::steal(Py_BuildValue("(nn)", static_cast<Py_ssize_t>(rows),
                                             static_cast<Py_ssize_t>(symbols)));
        if (!shape) return nullptr;
        Result<Ref> made = new_array(shape.get(), nullptr);
        if (!made.ok()) return fail(made.take_error());
        results[o] = std::move(made.value());
        out[o] = reinterpret_cast<double*>(numpy::snapshot(results[o].get()).data);
    }

    std::array<Buffer<double>, I> copies;
    for (auto& copy : copies) {
        if (!copy.resize(symbols, 0.0)) return PyErr_NoMemory();
    }
    std::array<const double*, I> in{};
    std::array<double*, O> row_out{};

    bool fits = true;
    bool reserved = false;
    QV_LIVE_LOCK(self);
    Book<T>& book = *as_book<T>(self)->book;
    fits = book.states.size() == symbols;
    reserved = fits && book.states.reserve_rows(rows);
    for (std::size_t t = 0; reserved && t < rows; ++t) {
        for (std::size_t i = 0; i < I; ++i) {
            const Grid& g = panels[i]->grid;
            const char* start = g.data + static_cast<std::ptrdiff_t>(t) * g.strides[0];
            if (g.strides[1] == static_cast<std::ptrdiff_t>(sizeof(double)) &&
                reinterpret_cast<std::uintptr_t>(start) % alignof(double) == 0) {
                in[i] = reinterpret_cast<const double*>(start);
                continue;
            }
            for (std::size_t c = 0; c < symbols; ++c) {
                copies[i][c] = read_at(start + static_cast<std::ptrdiff_t>(c) * g.strides[1]);
            }
            in[i] = copies[i].data();
        }
        for (std::size_t o = 0; o < O; ++o) row_out[o] = out[o] + t * symbols;
        move_row(book, in.data(), row_out.data(), true);
    }
    QV_LIVE_UNLOCK();
    if (!fits) {
        return fail(invalid_value(
            "extend takes two-dimensional arrays, one row per bar, one column per symbol"));
    }
    if (!reserved) return PyErr_NoMemory();
    return results_of(results);
}

// ------------------------------------------------------ snapshots

// Book bytes: the header of the book's kind, u64 symbols, then the fresh
// state and each symbol's state, each as a u64 length and that state's own
// snapshot, then the checksum.
template <class T>
std::string write_book(const Book<T>& book) {
    SnapshotWriter out(book_kind(T::State::kind), book.nan.skip ? kSkipsMissing : 0);
    out.u64(book.states.size());
    auto one = [&out](const typename T::State& state) {
        SnapshotWriter writer(T::State::kind, T::state_flags(state));
        state.write(writer);
        const std::string bytes = writer.finish();
        out.u64(bytes.size());
        out.raw(bytes);
    };
    one(book.fresh);
    for (std::size_t s = 0; s < book.states.size(); ++s) one(symbol_state(book, s));
    return out.finish();
}

template <class T>
std::string snapshot_of(PyObject* self) {
    std::string bytes;
    QV_LIVE_LOCK(self);
    bytes = write_book<T>(*as_book<T>(self)->book);
    QV_LIVE_UNLOCK();
    return bytes;
}

template <class T>
Result<Book<T>> read_book(const Identity<T>& id, PyObject* object) {
    Py_buffer view;
    if (PyObject_GetBuffer(object, &view, PyBUF_SIMPLE) != 0) {
        return argument_error("snapshot", fetch_pending_error());
    }
    SnapshotReader in(std::string_view(static_cast<const char*>(view.buf),
                                       static_cast<std::size_t>(view.len)),
                      book_kind(T::State::kind), T::accepted_flags);
    const NanRule nan{(in.flags() & kSkipsMissing) != 0};
    using State = typename T::State;
    std::optional<Book<T>> book;
    auto next = [&in, &id]() -> std::optional<State> {
        const std::string_view one = in.raw(in.u64());
        if (!in.ok()) return std::nullopt;
        SnapshotReader reader(one, State::kind, T::accepted_state_flags);
        return read_state<T>(id, reader);
    };
    // False when the book's storage (its rings' rows may take far more than
    // the snapshot's bytes) cannot be had.
    bool memory = true;
    const std::uint64_t symbols = in.u64();
    std::optional<State> fresh;
    // Each state takes at least its length and a header: the count is
    // bounded by the bytes before anything is allocated.
    if (in.holds(symbols, 16) && (fresh = next()) && fresh->count() == 0) {
        book.emplace(Book<T>{*fresh, Columns<State>(*fresh), nan});
        memory = within_memory(symbols, symbol_bytes<State>(*fresh)) &&
                 book->states.fill(*fresh, static_cast<std::size_t>(symbols));
        for (std::uint64_t s = 0; memory && s < symbols; ++s) {
            std::optional<State> state = next();
            // Every symbol has the book's periods.
            if (!state || !T::same_parameters(*state, *fresh)) {
                book.reset();
                break;
            }
            memory = book->states.set(static_cast<std::size_t>(s), *state);
        }
        if (!memory || (book && !in.complete())) book.reset();
    }
    PyBuffer_Release(&view);
    if (!memory) {
        PyErr_NoMemory();
        return fetch_pending_error();
    }
    if (!book) {
        Text message("not a snapshot of a quorvane_tools.live.");
        message.append(book_of<T>(id)).append(" (corrupt, truncated or of another kind)");
        return ErrorValue::composed(PyExc_ValueError, std::move(message));
    }
    return std::move(*book);
}

template <class T>
PyObject* from_bytes(PyObject* type, PyObject* snapshot) {
    const Identity<T> id = identity_of_type<T>(reinterpret_cast<PyTypeObject*>(type));
    if constexpr (std::is_pointer_v<Identity<T>>) {
        if (id == nullptr) {
            PyErr_Format(PyExc_TypeError, "cannot make a %s", reinterpret_cast<PyTypeObject*>(type)->tp_name);
            return nullptr;
        }
    }
    Result<Book<T>> book = read_book<T>(id, snapshot);
    if (!book.ok()) return fail(book.take_error());
    return make_book_object<T>(reinterpret_cast<PyTypeObject*>(type), id, std::move(book.value()));
}

template <class T>
PyObject* set_state(PyObject* self, PyObject* snapshot) {
    Result<Book<T>> book = read_book<T>(as_book<T>(self)->id, snapshot);
    if (!book.ok()) return fail(book.take_error());
    QV_LIVE_LOCK(self);
    as_book<T>(self)->book = std::move(book.value());
    QV_LIVE_UNLOCK();
    Py_RETURN_NONE;
}

template <class T>
PyObject* copy(PyObject* self, PyObject*) {
    std::optional<Book<T>> book = copy_book<T>(self);
    if (!book) return PyErr_NoMemory();
    return make_book_object<T>(Py_TYPE(self), as_book<T>(self)->id, std::move(*book));
}

template <class T>
PyObject* reduce(PyObject* self, PyObject*) {
    Ref module = Ref::borrow(PyType_GetModule(Py_TYPE(self)));
    if (!module) return nullptr;
    Ref state_type = Ref::steal(PyObject_GetAttrString(module.get(), state_name_of<T>(as_book<T>(self)->id)));
    if (!state_type) return nullptr;
    const std::optional<Book<T>> copied = copy_book<T>(self);
    if (!copied) return PyErr_NoMemory();
    const Book<T>& book = *copied;
    Ref args = Ref::steal(T::constructor_args(book.fresh, book.states.size()));
    if (!args) return nullptr;
    const std::string bytes = write_book<T>(book);
    Ref snapshot = Ref::steal(
        PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
    if (!snapshot) return nullptr;
    return PyTuple_Pack(3, state_type.get(), args.get(), snapshot.get());
}

// ------------------------------------------------------ attributes

template <class T, class Read>
PyObject* per_symbol(PyObject* self, PyObject* dtype, Read read) {
    const std::optional<Book<T>> copied = copy_book<T>(self);
    if (!copied) return PyErr_NoMemory();
    const Book<T>& book = *copied;
    Ref shape = Ref::steal(Py_BuildValue("(n)", static_cast<Py_ssize_t>(book.states.size())));
    if (!shape) return nullptr;
    Result<Ref> made = new_array(shape.get(), dtype);
    if (!made.ok()) return fail(made.take_error());
    char* data = numpy::snapshot(made.value().get()).data;
    for (std::size_t s = 0; s < book.states.size(); ++s) read(data, s, symbol_state(book, s));
    return made.value().release();
}

template <class T>
PyObject* get_value(PyObject* self, void*) {
    constexpr std::size_t O = T::State::outputs;
    std::array<Ref, O> lines;
    for (std::size_t o = 0; o < O; ++o) {
        lines[o] = Ref::steal(per_symbol<T>(self, nullptr, [o](char* data, std::size_t s, const auto& state) {
            reinterpret_cast<double*>(data)[s] = line(state.last(), o);
        }));
        if (!lines[o]) return nullptr;
    }
    return results_of(lines);
}

template <class T>
PyObject* get_count(PyObject* self, void*) {
    Ref dtype = Ref::steal(PyUnicode_FromString("int64"));
    if (!dtype) return nullptr;
    return per_symbol<T>(self, dtype.get(), [](char* data, std::size_t s, const auto& state) {
        reinterpret_cast<std::int64_t*>(data)[s] = static_cast<std::int64_t>(state.count());
    });
}

template <class T>
PyObject* get_ready(PyObject* self, void*) {
    Ref dtype = Ref::steal(PyUnicode_FromString("bool"));
    if (!dtype) return nullptr;
    return per_symbol<T>(self, dtype.get(), [](char* data, std::size_t s, const auto& state) {
        reinterpret_cast<bool*>(data)[s] = state.ready();
    });
}

template <class T>
PyObject* get_symbols(PyObject* self, void*) {
    return PyLong_FromSize_t(symbols_of<T>(self));
}

template <class T>
PyObject* repr(PyObject* self) {
    const std::optional<Book<T>> copied = copy_book<T>(self);
    if (!copied) return PyErr_NoMemory();
    const Book<T>& book = *copied;
    Text text(book_of<T>(as_book<T>(self)->id));
    text.append("(");
    T::append_parameters(text, book.fresh);
    text.append("symbols=").append_unsigned(book.states.size());
    if (book.nan.skip) text.append(", nan='skip'");
    text.append(")");
    const std::string_view view = text.view();
    return PyUnicode_FromStringAndSize(view.data(), static_cast<Py_ssize_t>(view.size()));
}

template <class T>
struct BookTables {
    static inline PyMethodDef methods[] = {
        {"update", as_method(step_row<T, true>), METH_FASTCALL | METH_KEYWORDS,
         "update(row..., *, index=None, output=None): moves each symbol (or each symbol of "
         "index) one bar; returns the new values (in the outputs given, or new arrays)"},
        {"peek", as_method(step_row<T, false>), METH_FASTCALL | METH_KEYWORDS,
         "peek(row..., *, index=None, output=None): what update would return; the book stays "
         "as it is"},
        {"extend", as_method(extend<T>), METH_FASTCALL | METH_KEYWORDS,
         "extend(panel...): two-dimensional arrays, one row per bar, one column per symbol; "
         "returns new arrays of the values"},
        {"copy", copy<T>, METH_NOARGS, "An independent copy of the book."},
        {"__copy__", copy<T>, METH_NOARGS, nullptr},
        {"__deepcopy__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(+[](PyObject* self, PyObject*) { return copy<T>(self, nullptr); })), METH_O, nullptr},
        {"to_bytes", to_bytes<snapshot_of<T>>, METH_NOARGS, "The snapshot of the book as bytes."},
        {"from_bytes", from_bytes<T>, METH_O | METH_CLASS,
         "The book of a snapshot made by to_bytes; ValueError for anything else."},
        {"__reduce__", reduce<T>, METH_NOARGS, nullptr},
        {"__setstate__", set_state<T>, METH_O, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    static inline PyGetSetDef getset[] = {
        {"value", get_value<T>, nullptr, "The value of each symbol's last bar.", nullptr},
        {"count", get_count<T>, nullptr, "How many bars each symbol has seen.", nullptr},
        {"ready", get_ready<T>, nullptr, "Whether each symbol has left its warm-up.", nullptr},
        {"symbols", get_symbols<T>, nullptr, "The number of symbols.", nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
};

// The book type of `id` (the interpreter copies its name, docstring and
// slots; the methods and attributes stay where they are).
template <class T>
int add_type(PyObject* module, const Identity<T>& id = {}) {
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<T>)},
        {Py_tp_repr, reinterpret_cast<void*>(repr<T>)},
        {Py_tp_richcompare, reinterpret_cast<void*>(compare<snapshot_of<T>>)},
        {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
        {Py_tp_doc, const_cast<char*>(doc_of<T>(id))},
        {Py_tp_methods, BookTables<T>::methods},
        {Py_tp_getset, BookTables<T>::getset},
        {0, nullptr},
    };
    PyType_Spec type_spec = {
        qualified_of<T>(id),
        static_cast<int>(sizeof(BookObject<T>)),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
        slots,
    };
    PyObject* type = PyType_FromModuleAndSpec(module, &type_spec, nullptr);
    if (type == nullptr) return -1;
    const int added = PyModule_AddObjectRef(module, book_of<T>(id), type);
    Py_DECREF(type);
    return added;
}

template <class T>
PyObject* make_book(PyTypeObject* state_type, PyObject* symbols, const typename T::State& fresh,
                    NanRule nan = {}) {
    Ref number = Ref::steal(PyNumber_Index(symbols));
    if (!number) return fail(argument_error("symbols", fetch_pending_error()));
    const Py_ssize_t count = PyLong_AsSsize_t(number.get());
    if (count == -1 && PyErr_Occurred()) return nullptr;
    if (count < 0) return fail(invalid_value("symbols must be at least 0"));
    PyObject* module = PyType_GetModule(state_type);
    if (module == nullptr) return nullptr;
    const Identity<T> id = identity_of<T>(fresh);
    Ref type = Ref::steal(PyObject_GetAttrString(module, book_of<T>(id)));
    if (!type) return nullptr;
    if (!within_memory(static_cast<std::uint64_t>(count), symbol_bytes<typename T::State>(fresh))) {
        return fail(beyond_memory("a book of ", static_cast<std::uint64_t>(count), " symbols"));
    }
    Book<T> book{fresh, Columns<typename T::State>(fresh), nan};
    if (!book.states.fill(fresh, static_cast<std::size_t>(count))) return PyErr_NoMemory();
    return make_book_object<T>(reinterpret_cast<PyTypeObject*>(type.get()), id, std::move(book));
}

}  // namespace book_type

}  // namespace quorvane::tools::live
