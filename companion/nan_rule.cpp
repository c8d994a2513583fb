#include "nan_rule.hpp"

#include "text.hpp"

namespace quorvane::tools {

Status convert_argument(PyObject* object, std::string_view parameter, NanRule& into) {
    if (object == nullptr || object == Py_None) return Status::success();
    if (!PyUnicode_Check(object)) {
        Text message(parameter);
        message.append(" must be None or 'skip', not ").append(Py_TYPE(object)->tp_name);
        return ErrorValue::composed(PyExc_TypeError, std::move(message));
    }
    if (PyUnicode_CompareWithASCIIString(object, "skip") == 0) {
        into.skip = true;
        return Status::success();
    }
    Text message(parameter);
    message.append(" must be None or 'skip'");
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(object, &size);
    if (text == nullptr) {
        PyErr_Clear();  // a string that cannot be encoded is left out of the message
    } else if (size <= 40) {
        message.append(", got '").append(std::string_view(text, static_cast<std::size_t>(size))).append("'");
    }
    return ErrorValue::composed(PyExc_ValueError, std::move(message));
}

}  // namespace quorvane::tools
