// The out-of-line parts of the version differences.
#include "callable/compat.hpp"

namespace modesift::compat {

#if PY_VERSION_HEX >= 0x030C0000
WatchedNamespace watched_namespace;

namespace {

int watcher = -1;

int on_namespace_event(PyDict_WatchEvent event, PyObject *dict, PyObject *, PyObject *) noexcept {
    ++watched_namespace.generation;
    // A namespace left by a failed load may go; another dict may come at its address.
    if (event == PyDict_EVENT_DEALLOCATED && dict == watched_namespace.dict) watched_namespace.dict = nullptr;
    return 0;
}

}  // namespace
#endif

void watch_namespace([[maybe_unused]] PyObject *dict) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    if (watched_namespace.dict == dict) return;
    if (watcher < 0) watcher = PyDict_AddWatcher(on_namespace_event);
    if (watcher < 0 || PyDict_Watch(watcher, dict) < 0) {
        PyErr_Clear();  // the lookups run uncached
        return;
    }
    ++watched_namespace.generation;
    watched_namespace.dict = dict;
#endif
}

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
