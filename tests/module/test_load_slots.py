"""The module's two slots carry the numbers of the headers it was built
with. 3.15's headers renumber the module slots (`Py_mod_create` is 84 there,
`Py_mod_exec` 85) and still accept the old 1 and 2 only from builds for the
limited API of earlier versions; a hard-coded number would keep the old ones.
The slot table is read from the module's own definition, as its init
function hands it to the host."""
import ctypes
import glob
import os
import re
import sysconfig

import pytest

import modesift

SLOT_DEFINE = re.compile(r"#define\s+(Py_mod_create|Py_mod_exec)\s+"
                         r"(?:_Py_SLOT_COMPAT_VALUE\(\s*\d+\s*,\s*(\d+)\s*\)|(\d+))")


def header_slot_numbers():
    """What the host's headers define for a build not limited to the stable
    ABI (the second number of _Py_SLOT_COMPAT_VALUE where they give two)."""
    numbers = {}
    for path in sorted(glob.glob(os.path.join(sysconfig.get_paths()["include"], "*.h"))):
        with open(path, encoding="utf-8", errors="replace") as f:
            for name, new, plain in SLOT_DEFINE.findall(f.read()):
                numbers[name] = int(new or plain)
    return numbers


class ModuleDefSlot(ctypes.Structure):
    _fields_ = [("slot", ctypes.c_int), ("value", ctypes.c_void_p)]


class ModuleDef(ctypes.Structure):
    _fields_ = [("ob_refcnt", ctypes.c_ssize_t), ("ob_type", ctypes.c_void_p),
                ("m_init", ctypes.c_void_p), ("m_index", ctypes.c_ssize_t), ("m_copy", ctypes.c_void_p),
                ("m_name", ctypes.c_char_p), ("m_doc", ctypes.c_char_p), ("m_size", ctypes.c_ssize_t),
                ("m_methods", ctypes.c_void_p), ("m_slots", ctypes.POINTER(ModuleDefSlot))]


def module_slots():
    init = ctypes.PyDLL(modesift.__file__).PyInit_modesift
    init.restype = ctypes.c_void_p  # the definition, already initialised by the import
    definition = ModuleDef.from_address(init())
    assert definition.m_name == b"modesift"
    slots, i = [], 0
    while definition.m_slots[i].slot:
        slots.append(definition.m_slots[i].slot)
        i += 1
    return slots


def test_slots_carry_the_header_numbers():
    numbers = header_slot_numbers()
    if set(numbers) != {"Py_mod_create", "Py_mod_exec"}:
        pytest.skip("the interpreter's headers are not installed")
    assert module_slots() == [numbers["Py_mod_create"], numbers["Py_mod_exec"]]
