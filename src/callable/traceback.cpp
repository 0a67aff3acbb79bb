// Builds traceback entries from empty code objects, cached by function and line.
#include "callable/traceback.hpp"

#include <frameobject.h>

#include <array>

namespace modesift {

namespace {

constexpr int functions = 5;   // the four functions and the load sequence
constexpr int max_line = 160;  // statement lines stop below this
constexpr const char *file_name = "modesift.py";

/// Empty code objects are pure data, so one per (function, line) serves every
/// later failure there; their frames are then recycled by the host as well.
std::array<std::array<PyCodeObject *, max_line>, functions> codes{};

PyCodeObject *code_for(const Where &where, int line) noexcept {
    const bool cacheable = where.slot >= 0 && where.slot < functions && line >= 0 && line < max_line;
    if (cacheable && codes[where.slot][line]) {
        Py_INCREF(codes[where.slot][line]);
        return codes[where.slot][line];
    }
    PyCodeObject *code = PyCode_NewEmpty(file_name, where.function, line);
    if (code && cacheable) {
        codes[where.slot][line] = code;
        Py_INCREF(code);
    }
    return code;  // a new reference, or null with an error set
}

}  // namespace

void add_traceback(const Where &where, int line, PyObject *globals) noexcept {
    if (!PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "error return without exception set");
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyCodeObject *code = code_for(where, line);
    if (!code) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
        return;
    }
    PyFrameObject *frame = PyFrame_New(PyThreadState_Get(), code, globals, nullptr);
    Py_DECREF(code);
    if (!frame) PyErr_Clear();  // no entry, but the failure itself still reaches the caller
    PyErr_Restore(type, value, tb);
    if (!frame) return;
    frame->f_lineno = line;
    PyTraceBack_Here(frame);
    Py_DECREF(frame);
}

}  // namespace modesift
