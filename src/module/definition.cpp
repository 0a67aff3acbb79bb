// The module definition and its only exported function.
#include "module/slots.hpp"

namespace {

PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void *>(modesift::create_module)},
    {Py_mod_exec, reinterpret_cast<void *>(modesift::exec_module)},
    {0, nullptr},
};

// No docstring, no per-module state and no methods: the load binds the
// functions into the namespace itself.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "modesift",
    nullptr,
    0,
    nullptr,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_modesift(void) { return PyModuleDef_Init(&definition); }
