// The process-wide state and the small constants made at load.
#include "module/state.hpp"

#include "module/strings.hpp"

namespace modesift {

// Builds small Python objects and keeps them in global slots. Each maker stops at its first
// failure, returning -1 with Python's error set. The pairs need the integers and the string table
// filled first.
Process process;
Constants constants;

namespace {

int hold(Constant &slot, PyObject *value) noexcept {
    // Stored before the test, so a failed constructor's null also reaches the slot.
    slot.reset(value);
    return value ? 0 : -1;
}

}  // namespace

int make_empty_values() noexcept {
    if (hold(constants.empty_tuple, PyTuple_New(0)) < 0) return -1;
    if (hold(constants.empty_bytes, PyBytes_FromStringAndSize("", 0)) < 0) return -1;
    return hold(constants.empty_str, PyUnicode_FromStringAndSize("", 0));
}

int make_integers() noexcept {
    if (hold(constants.zero, PyLong_FromLong(0)) < 0) return -1;
    if (hold(constants.one, PyLong_FromLong(1)) < 0) return -1;
    return hold(constants.two, PyLong_FromLong(2));
}

int make_index_pairs() noexcept {
    // PyTuple_Pack takes its own references to the items, so the integers' slots keep theirs.
    PyObject *zero = constants.zero.get(), *one = constants.one.get();
    if (hold(constants.pair00, PyTuple_Pack(2, zero, zero)) < 0) return -1;
    if (hold(constants.pair01, PyTuple_Pack(2, zero, one)) < 0) return -1;
    if (hold(constants.label_keyword, PyTuple_Pack(1, strings.label.get())) < 0) return -1;
    return hold(constants.block_keyword, PyTuple_Pack(1, strings.block.get()));
}

}  // namespace modesift
