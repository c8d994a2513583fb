/*
 * Binds fast-call arguments, a vector of positional values followed by the keyword values named in
 * a kwnames tuple, to a signature's parameter slots. It words CPython-style TypeErrors for too
 * many positionals, unknown or repeated keywords, and missing required parameters. Periods that
 * are not small ints are converted through __index__ into the 32-bit unsigned range. TypeErrors
 * are prefixed with the parameter's name. Any object can be rendered as UTF-8 text, with
 * fallbacks, so a message can always be built.
 */
#include "binding.hpp"

#include <algorithm>
#include <cstring>

namespace quorvane {

namespace {

// Every binding message starts with the function name followed by this, for example "f()".
std::string_view display_name_end = "()";

Text binding_message(const CallSignature& signature) {
    Text message(signature.function_name);
    message.append(display_name_end);
    return message;
}

ErrorValue binding_error(Text message) {
    return ErrorValue::composed(PyExc_TypeError, std::move(message));
}

// With 3 parameters, 2 required and 5 given, this gives "f() takes from 2 to 3 positional
// arguments but 5 were given". With one required parameter it gives "takes 1 positional argument
// but 2 were given". least is clamped to most because required may exceed positional.
ErrorValue too_many_positional(const CallSignature& signature, Py_ssize_t nargs) {
    Text message = binding_message(signature);
    const std::size_t most = signature.positional_count();
    const std::size_t least = std::min(signature.required_count(), most);
    message.append(" takes ");
    if (least != most) message.append("from ").append_unsigned(least).append(" to ");
    message.append_unsigned(most)
        .append(most == 1 && least == most ? " positional argument but "
                                           : " positional arguments but ")
        .append_signed(nargs)
        .append(" were given");
    return binding_error(std::move(message));
}

// The required parameters left out, in parameter order.
ErrorValue missing_arguments(const CallSignature& signature, std::span<PyObject*> all_slots) {
    // Only the required slots are looked at, so a left-out optional parameter is never listed.
    const std::span<PyObject*> slots = all_slots.first(signature.required_count());
    std::size_t missing = 0;
    for (PyObject* slot : slots) missing += slot == nullptr;
    Text message = binding_message(signature);
    message.append(" missing ")
        .append_unsigned(missing)
        .append(missing == 1 ? " required positional argument: "
                             : " required positional arguments: ");
    // Missing a and b gives "'a' and 'b'". Missing a, b and c gives "'a', 'b', and 'c'": at the
    // third listed name the comma is appended, then " and ".
    std::size_t listed = 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i] != nullptr) continue;
        ++listed;
        if (listed > 1) {
            if (missing > 2) message.append(",");
            message.append(listed == missing ? " and " : " ");
        }
        message.append("'").append(signature.parameters[i]).append("'");
    }
    return binding_error(std::move(message));
}

// The parameter with exactly these bytes, or none.
std::optional<std::size_t> find_parameter(const CallSignature& signature, PyObject* keyword) {
    // A keyword that cannot be encoded to UTF-8 has its error cleared and counts as matching no
    // parameter, which leads to the unexpected-keyword error.
    Py_ssize_t size = 0;
    const char* name = PyUnicode_AsUTF8AndSize(keyword, &size);
    if (name == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    for (std::size_t i = 0; i < signature.parameters.size(); ++i) {
        std::string_view parameter = signature.parameters[i];
        if (parameter.size() == static_cast<std::size_t>(size) &&
            std::memcmp(parameter.data(), name, parameter.size()) == 0) {
            return i;
        }
    }
    return std::nullopt;
}

// Lenient UTF-8 of a str that holds lone surrogates: each surrogate shows as
// three U+FFFD.
std::optional<Text> lenient_utf8(PyObject* text) {
    // surrogatepass encodes each lone surrogate as three bytes, and decoding with "replace" turns
    // each of those invalid bytes into U+FFFD.
    Ref bytes = Ref::steal(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
    if (!bytes) return std::nullopt;
    const char* data = PyBytes_AsString(bytes.get());
    Py_ssize_t size = PyBytes_Size(bytes.get());
    if (data == nullptr || size < 0) return std::nullopt;
    Ref decoded = Ref::steal(PyUnicode_DecodeUTF8(data, size, "replace"));
    if (!decoded) return std::nullopt;
    Py_ssize_t decoded_size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(decoded.get(), &decoded_size);
    if (utf8 == nullptr) return std::nullopt;
    return Text({utf8, static_cast<std::size_t>(decoded_size)});
}

// If even the type name cannot be read or encoded, the error is cleared and the generic text is
// used.
Text unprintable_text(PyObject* object) {
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(object)));
    if (name) {
        Py_ssize_t size = 0;
        if (const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size)) {
            Text text("<unprintable ");
            text.append({utf8, static_cast<std::size_t>(size)}).append(" object>");
            return text;
        }
    }
    PyErr_Clear();
    return Text("<unprintable object>");
}

}  // namespace

Status bind_arguments(const CallSignature& signature, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, std::span<PyObject*> slots) {
    const std::size_t required = signature.required_count();
    const std::size_t positional = static_cast<std::size_t>(nargs);
    // The positional count is checked before any slot is written.
    if (positional > signature.positional_count()) return too_many_positional(signature, nargs);
    for (std::size_t i = 0; i < positional; ++i) slots[i] = args[i];

    if (kwnames != nullptr) {
        const Py_ssize_t keywords = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < keywords; ++k) {
            PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
            std::optional<std::size_t> index = find_parameter(signature, keyword);
            if (!index) {
                Text message = binding_message(signature);
                message.append(" got an unexpected keyword argument '")
                    .append(object_text(keyword).view())
                    .append("'");
                return binding_error(std::move(message));
            }
            // A positional argument or an earlier keyword already filled this slot.
            if (slots[*index] != nullptr) {
                Text message = binding_message(signature);
                message.append(" got multiple values for argument '")
                    .append(signature.parameters[*index])
                    .append("'");
                return binding_error(std::move(message));
            }
            // Keyword values follow the positional ones in the vector, so the k-th keyword's value
            // is at args[nargs + k].
            slots[*index] = args[nargs + k];
        }
    }

    // Slots before nargs were filled by position, so only the later required ones can be empty.
    // The first gap builds the message that lists every missing one.
    if (positional < required) {
        for (std::size_t i = positional; i < required; ++i) {
            if (slots[i] == nullptr) return missing_arguments(signature, slots);
        }
    }
    return Status::success();
}

namespace {

// A period that is not a small non-negative int (convert_argument reads
// those in place).
Result<std::uint32_t> extract_period(PyObject* object) {
    // A negative int makes PyLong_AsUnsignedLongLong raise OverflowError and return -1, which the
    // check below turns into the returned error.
    unsigned long long value = 0;
    if (PyLong_Check(object)) {
        value = PyLong_AsUnsignedLongLong(object);
    } else {
        Ref index = Ref::steal(PyNumber_Index(object));
        if (!index) return fetch_pending_error();
        value = PyLong_AsUnsignedLongLong(index.get());
    }
    // The all-ones value is also a real result (2**64 - 1), so it is an error only if one is
    // pending. Otherwise the range check below refuses it.
    if (value == static_cast<unsigned long long>(-1)) {
        if (auto pending = take_pending_error()) return std::move(*pending);
    }
    if (value > 0xFFFFFFFFull) {
        return ErrorValue::fixed(PyExc_OverflowError,
                                 "out of range integral type conversion attempted");
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

Status convert_period(PyObject* object, std::string_view parameter, std::uint32_t& period) {
    Result<std::uint32_t> value = extract_period(object);
    // An OverflowError passes through unchanged; only an exact TypeError, such as one from a
    // missing __index__, gets the parameter prefix.
    if (!value.ok()) return argument_error(parameter, value.take_error());
    period = value.value();
    return Status::success();
}

ErrorValue argument_error(std::string_view parameter, ErrorValue error) {
    materialise_error(error);
    PyObject* incoming = error.instance();
    // The check is for the exact type, so subclasses of TypeError are returned unchanged.
    if (Py_TYPE(incoming) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) return error;

    Text message("argument '");
    message.append(parameter).append("': ").append(object_text(incoming).view());
    ErrorValue wrapped = ErrorValue::composed(PyExc_TypeError, std::move(message));
    materialise_error(wrapped);
    // The incoming exception is dropped; only its cause carries over.
    PyException_SetCause(wrapped.instance(), PyException_GetCause(incoming));
    return wrapped;
}

ErrorValue conversion_error(PyObject* object, const char* label) {
    return ErrorValue::conversion(Py_TYPE(object), label);
}

Text object_text(PyObject* object) {
    Ref text = Ref::steal(PyObject_Str(object));
    // A failing __str__ is reported as unraisable, so the message can still be built from the type
    // name.
    if (!text) {
        PyErr_WriteUnraisable(object);
        return unprintable_text(object);
    }
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size)) {
        return Text({utf8, static_cast<std::size_t>(size)});
    }
    PyErr_Clear();
    // This path is for a str holding lone surrogates, which strict UTF-8 refuses.
    if (auto lenient = lenient_utf8(text.get())) return std::move(*lenient);
    PyErr_Clear();
    return unprintable_text(object);
}

}  // namespace quorvane
