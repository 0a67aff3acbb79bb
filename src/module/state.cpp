// The process-wide state and the small constants made at load.
#include "module/state.hpp"

namespace modesift {

Process P;
Constants K;

namespace {

int hold(Constant &slot, PyObject *value) noexcept {
    slot.reset(value);
    return value ? 0 : -1;
}

}  // namespace

int make_empty_values() noexcept {
    if (hold(K.empty_tuple, PyTuple_New(0)) < 0) return -1;
    if (hold(K.empty_bytes, PyBytes_FromStringAndSize("", 0)) < 0) return -1;
    return hold(K.empty_str, PyUnicode_FromStringAndSize("", 0));
}

int make_integers() noexcept {
    if (hold(K.zero, PyLong_FromLong(0)) < 0) return -1;
    if (hold(K.one, PyLong_FromLong(1)) < 0) return -1;
    return hold(K.two, PyLong_FromLong(2));
}

int make_index_pairs() noexcept {
    if (hold(K.pair00, PyTuple_Pack(2, K.zero.get(), K.zero.get())) < 0) return -1;
    return hold(K.pair01, PyTuple_Pack(2, K.zero.get(), K.one.get()));
}

}  // namespace modesift
