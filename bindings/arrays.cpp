#include "arrays.hpp"

#include "binding.hpp"
#include "numpy.hpp"

#include <cstdint>

namespace quorvane {

namespace {

constexpr const char* array_label = "numpy.ndarray[float64, ndim=1]";

// An error from outside this module, raised as `exception_class` with the
// message `prefix` followed by a description of `cause`, which becomes its cause.
ErrorValue outside_error(PyObject* exception_class, const char* prefix, ErrorValue cause) {
    Text message(prefix);
    message.append(describe_error(cause).view());
    ErrorValue error = ErrorValue::composed(exception_class, std::move(message));
    materialise_error(error);
    PyException_SetCause(error.instance(), Ref::borrow(cause.instance()).release());
    return error;
}

// An array that passed the type test: the NumPy API it was tested with and
// the one snapshot of its fields that every later decision is taken from.
struct TypedArray {
    const numpy::Api* api;
    numpy::Snapshot fields;
};

// The type test: an ndarray (or subclass) of one dimension whose dtype is
// equivalent to float64. The reasons for a refusal are not told apart.
Result<TypedArray> typed_snapshot(PyObject* object, std::string_view parameter) {
    Result<const numpy::Api*> loaded = numpy::api();
    if (!loaded.ok()) {
        return outside_error(PyExc_ImportError, "Failed to access NumPy array API capsule: ",
                             loaded.take_error());
    }
    const numpy::Api& api = *loaded.value();

    if (!numpy::is_array(api, object)) {
        return argument_error(parameter, conversion_error(object, array_label));
    }
    const numpy::Snapshot fields = numpy::snapshot(object);
    if (fields.nd != 1) return argument_error(parameter, conversion_error(object, array_label));
    if (fields.descr == nullptr) report_fault("array without a descriptor");
    if (fields.descr != api.float64 && api.equiv_types(fields.descr, api.float64) == 0) {
        return argument_error(parameter, conversion_error(object, array_label));
    }
    return TypedArray{&api, fields};
}

// Whether `size` doubles from `data` on lie in the address space: a view
// made up with as_strided can point anywhere.
bool in_address_space(const char* data, std::size_t size) {
    std::size_t bytes = 0;
    std::uintptr_t end = 0;
    return !__builtin_mul_overflow(size, sizeof(double), &bytes) &&
           !__builtin_add_overflow(reinterpret_cast<std::uintptr_t>(data), bytes, &end);
}

ArrayView view_of(const numpy::Snapshot& fields) {
    const auto size = static_cast<std::size_t>(fields.length);
    const bool dense = size <= 1 || fields.stride == static_cast<Py_ssize_t>(sizeof(double));
    return ArrayView{fields.data, size, dense && in_address_space(fields.data, size),
                     (fields.flags & numpy::layout::writeable_flag) != 0};
}

}  // namespace

InputSeries::InputSeries(PyObject* object, const numpy::Api& api, const RegistryTable& table,
                         const numpy::Snapshot& fields, std::string_view parameter)
    : array(Ref::borrow(object)),
      view(view_of(fields)),
      borrow(api, table, object, fields, view.contiguous),
      parameter(parameter) {}

Status InputSeries::refresh() {
    Result<TypedArray> typed = typed_snapshot(array.get(), parameter);
    if (!typed.ok()) return typed.take_error();
    view = view_of(typed.value().fields);
    if (!borrow.held()) view.contiguous = false;  // never read without a borrow
    return Status::success();
}

Status OutputSeries::refresh() {
    Result<TypedArray> typed = typed_snapshot(array, parameter);
    if (!typed.ok()) return typed.take_error();
    view = view_of(typed.value().fields);
    return Status::success();
}

Status convert_argument(PyObject* object, std::string_view parameter,
                        std::optional<InputSeries>& into) {
    Result<TypedArray> typed = typed_snapshot(object, parameter);
    if (!typed.ok()) return typed.take_error();
    const RegistryTable* table = registry_cell.load();
    if (table == nullptr) [[unlikely]] {
        Result<const RegistryTable*> found = find_borrow_registry();
        if (!found.ok()) {
            return outside_error(PyExc_RuntimeError, "Interal borrow checking API error: ",
                                 found.take_error());
        }
        table = found.value();
        // Finding the registry ran Python code (imports, attribute lookups),
        // which may have changed the array: read it again.
        typed = typed_snapshot(object, parameter);
        if (!typed.ok()) return typed.take_error();
    }
    const TypedArray& checked = typed.value();
    into.emplace(object, *checked.api, *table, checked.fields, parameter);
    if (const int code = into->borrow.code(); code != 0) [[unlikely]] {
        into.reset();  // the reference goes; no borrow is held
        return SharedBorrow::refused(code, parameter);
    }
    return Status::success();
}

Status convert_argument(PyObject* object, std::string_view parameter,
                        std::optional<OutputSeries>& into) {
    Result<TypedArray> typed = typed_snapshot(object, parameter);
    if (!typed.ok()) return typed.take_error();
    into.emplace(OutputSeries{object, parameter, view_of(typed.value().fields)});
    return Status::success();
}

}  // namespace quorvane
