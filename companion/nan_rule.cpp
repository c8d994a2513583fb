#include "nan_rule.hpp"

#include "text.hpp"

namespace quorvane::tools {

namespace {

// Whether `object` is None (or left out: false) or the one word `word`
// (true); anything else is the error naming `parameter`.
Result<bool> one_word(PyObject* object, std::string_view parameter, const char* word) {
    if (object == nullptr || object == Py_None) return false;
    if (!PyUnicode_Check(object)) {
        Text message(parameter);
        message.append(" must be None or '").append(word).append("', not ").append(Py_TYPE(object)->tp_name);
        return ErrorValue::composed(PyExc_TypeError, std::move(message));
    }
    if (PyUnicode_CompareWithASCIIString(object, word) == 0) return true;
    Text message(parameter);
    message.append(" must be None or '").append(word).append("'");
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(object, &size);
    if (text == nullptr) {
        PyErr_Clear();  // a string that cannot be encoded is left out of the message
    } else if (size <= 40) {
        message.append(", got '").append(std::string_view(text, static_cast<std::size_t>(size))).append("'");
    }
    return ErrorValue::composed(PyExc_ValueError, std::move(message));
}

}  // namespace

Status convert_argument(PyObject* object, std::string_view parameter, NanRule& into) {
    Result<bool> given = one_word(object, parameter, "skip");
    if (!given.ok()) return given.take_error();
    into.skip = given.value();
    return Status::success();
}

Status convert_argument(PyObject* object, std::string_view parameter, SeedRule& into) {
    Result<bool> given = one_word(object, parameter, "mean");
    if (!given.ok()) return given.take_error();
    into.mean = given.value();
    return Status::success();
}

}  // namespace quorvane::tools
