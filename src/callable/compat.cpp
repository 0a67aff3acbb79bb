// The out-of-line parts of the version differences.
#include "callable/compat.hpp"

namespace modesift::compat {

void attach_name([[maybe_unused]] PyObject *attribute, [[maybe_unused]] PyObject *name) noexcept {
#if PY_VERSION_HEX >= 0x030A0000
#if PY_VERSION_HEX < 0x030C0000
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value && PyObject_SetAttr(value, attribute, name) < 0) PyErr_Clear();
    PyErr_Restore(type, value, traceback);
#else
    PyObject *exception = PyErr_GetRaisedException();
    if (exception && PyObject_SetAttr(exception, attribute, name) < 0) PyErr_Clear();
    PyErr_SetRaisedException(exception);
#endif
#endif
}

}  // namespace modesift::compat
