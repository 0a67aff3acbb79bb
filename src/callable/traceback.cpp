// Builds traceback entries from empty code objects, cached by line.
#include "callable/traceback.hpp"

#include <frameobject.h>

#include <cstdio>

#include "callable/compat.hpp"

namespace modesift {

namespace {

constexpr const char *file_name = "modesift.py";

}  // namespace

PyCodeObject *TracebackEntries::code_for(int line) noexcept {
    const bool cacheable = line >= 0 && line < max_line;
    if (cacheable && codes_[line]) {
        Py_INCREF(codes_[line]);
        return codes_[line];
    }
    char function[name_size];
    std::snprintf(function, sizeof function, "%s%s", prefix_, name_);
    PyCodeObject *code = PyCode_NewEmpty(file_name, function, line);
    if (code && cacheable) {
        Py_INCREF(code);
        codes_[line] = code;
    }
    return code;
}

void TracebackEntries::add(int line, PyObject *globals) noexcept {
    if (!PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "error return without exception set");
    compat::SavedError pending;
    PyCodeObject *code = code_for(line);
    if (!code) return;  // the pending exception is released; this error stands in its place
    // An empty code object's frame stands at its first line, on every version.
    PyFrameObject *frame = PyFrame_New(PyThreadState_Get(), code, globals, nullptr);
    Py_DECREF(code);
    if (!frame) PyErr_Clear();  // no entry, but the failure itself still reaches the caller
    pending.restore();
    if (!frame) return;
    PyTraceBack_Here(frame);
    Py_DECREF(frame);
}

}  // namespace modesift
