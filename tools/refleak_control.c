/* The control of tools/refleak.py: a module whose create step, like
   modesift's, hands back the module object its first load made, and two
   functions that leak on purpose (one reference, one allocated block, per
   call), to show that the driver sees a leak. */
#include <Python.h>

static PyObject *held;

static PyObject *create(PyObject *spec, PyModuleDef *def) {
    (void)def;
    if (held) return Py_NewRef(held);
    PyObject *name = PyObject_GetAttrString(spec, "name");
    if (!name) return NULL;
    held = PyModule_NewObject(name);
    Py_DECREF(name);
    return Py_XNewRef(held);
}

static PyObject *leak_reference(PyObject *self, PyObject *obj) { (void)self; Py_INCREF(obj); Py_RETURN_NONE; }
static PyObject *leak_block(PyObject *self, PyObject *unused) { (void)self; (void)unused; (void)PyList_New(0); Py_RETURN_NONE; }

static PyMethodDef methods[] = {{"leak_reference", leak_reference, METH_O, NULL},
                                {"leak_block", leak_block, METH_NOARGS, NULL}, {NULL, NULL, 0, NULL}};

static int exec_module(PyObject *module) {
    return PyObject_HasAttrString(module, "leak_block") ? 0 : PyModule_AddFunctions(module, methods);
}

static PyModuleDef_Slot slots[] = {{Py_mod_create, (void *)create}, {Py_mod_exec, (void *)exec_module}, {0, NULL}};
static PyModuleDef definition = {PyModuleDef_HEAD_INIT, "refleak_control", NULL, 0, NULL, slots, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit_refleak_control(void) { return PyModuleDef_Init(&definition); }
