// modesift_tools._sift: the engine's functions for Python. Arrays come in
// already checked and converted by modesift_tools.sift (1-D, C-contiguous,
// float32, float64 or long double) and go out as Rows, a buffer over the
// engine's own storage that NumPy wraps without a copy. The GIL is
// released for the work; the calling thread takes it back every 50 ms to
// let Ctrl-C through and to report progress.
#include <Python.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <new>
#include <stdexcept>
#include <variant>
#include <vector>

#include "sift/emd.hpp"
#include "sift/ensemble.hpp"
#include "sift/numpy_sum.hpp"
#include "sift/spline.hpp"
#include "sift_binding/owned.hpp"

namespace sift_binding {

namespace {

// -- Rows: a 2-D buffer over the engine's rows ------------------------------------

using Storage = std::variant<sift::Vector<double>, sift::Vector<long double>>;

// A plain C layout, since CPython allocates the object as zeroed bytes and runs no C++
// constructor. That is why the storage sits behind a pointer, null until make_rows fills it. The
// shape and strides are kept in the object because each exported buffer points at them.
struct Rows {
    PyObject_HEAD
    Storage *storage;
    Py_ssize_t shape[2];
    Py_ssize_t strides[2];
};

// Fills the view with pointers into the object itself and copies nothing. Three rows of 1000
// doubles give itemsize 8, shape (3, 1000), strides (8000, 8) and len 24000. Shape and strides are
// given whatever the flags ask, while the format string depends on PyBUF_FORMAT.
int rows_getbuffer(PyObject *self, Py_buffer *view, int flags) noexcept {
    auto *rows = reinterpret_cast<Rows *>(self);
    const bool extended = std::holds_alternative<sift::Vector<long double>>(*rows->storage);
    // The indices 0 and 1 follow the order of the alternatives in Storage, so that order and these
    // two lines have to change together.
    view->buf = extended ? static_cast<void *>(std::get<1>(*rows->storage).data())
                         : static_cast<void *>(std::get<0>(*rows->storage).data());
    view->itemsize = extended ? Py_ssize_t(sizeof(long double)) : Py_ssize_t(sizeof(double));
    view->len = rows->shape[0] * rows->shape[1] * view->itemsize;
    view->readonly = 0;
    view->format = (flags & PyBUF_FORMAT) ? const_cast<char *>(extended ? "g" : "d") : nullptr;
    view->ndim = 2;
    view->shape = rows->shape;
    view->strides = rows->strides;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    view->obj = self;
    // The view owns this reference, and PyBuffer_Release drops it through view->obj. An array over
    // the rows thus keeps the storage alive after Python has let go of the Rows object, and no
    // release function is needed.
    Py_INCREF(self);
    return 0;
}

// The order matters: the storage goes first, then the object's memory through the type's tp_free,
// and last the reference that an instance of a heap type holds on its type. Dropping that one
// earlier could free the type while it is still in use. A null storage, left when its allocation
// failed, is fine for delete.
void rows_dealloc(PyObject *self) noexcept {
    PyTypeObject *type = Py_TYPE(self);
    delete reinterpret_cast<Rows *>(self)->storage;
    type->tp_free(self);
    Py_DECREF(type);
}

PyType_Slot rows_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void *>(rows_dealloc)},
    {Py_tp_doc, const_cast<char *>("Rows of a decomposition, as a buffer: wrap them with numpy.asarray.")},
    {Py_bf_getbuffer, reinterpret_cast<void *>(rows_getbuffer)},
    {0, nullptr},
};

PyType_Spec rows_spec = {"modesift_tools._sift.Rows", sizeof(Rows), 0, Py_TPFLAGS_DEFAULT, rows_slots};

// Kept per module object and not in a global, so each module object made from the definition has
// its own Rows type. The pointer is an owned reference: exec sets it, traverse shows it to the
// collector and clear drops it.
struct State {
    PyObject *rows_type;
};

State &state(PyObject *module) { return *static_cast<State *>(PyModule_GetState(module)); }

// Moves the values into a new Rows, so the engine's memory becomes the array's memory. T has to be
// one of Storage's two types, and count * n has to equal values.size(), because the exported
// length comes from the shape alone. If the allocation of Storage throws, entry turns it into a
// MemoryError.
template <class T>
PyObject *make_rows(PyObject *module, sift::Vector<T> &&values, std::size_t count, std::size_t n) {
    auto *type = reinterpret_cast<PyTypeObject *>(state(module).rows_type);
    Owned object(type->tp_alloc(type, 0));
    if (!object) return nullptr;
    auto *rows = reinterpret_cast<Rows *>(object.get());
    rows->storage = new Storage(std::move(values));
    rows->shape[0] = Py_ssize_t(count);
    rows->shape[1] = Py_ssize_t(n);
    // Rows lie one after another: a step along the first axis skips n values, a step along the
    // second skips one.
    rows->strides[0] = Py_ssize_t(n * sizeof(T));
    rows->strides[1] = Py_ssize_t(sizeof(T));
    return object.release();
}

// -- the GIL, given back while the engine works ------------------------------------

class WithoutGil {
public:
    // Lets go of the GIL for the lifetime of the object. The destructor takes it back on an
    // exception too, so entry's handlers can set a Python error. The saved thread state belongs to
    // the thread that built the object, so poll and the destructor have to run on that same
    // thread.
    explicit WithoutGil(PyObject *progress) noexcept : progress_(progress), state_(PyEval_SaveThread()) {}
    WithoutGil(const WithoutGil &) = delete;
    WithoutGil &operator=(const WithoutGil &) = delete;
    ~WithoutGil() { PyEval_RestoreThread(state_); }

    /// Ctrl-C and the progress report, from the calling thread; false with
    /// the Python error left set, which stops the call.
    bool poll(std::size_t done) noexcept {
        PyEval_RestoreThread(state_);
        // A signal handler that raised, as Ctrl-C does with KeyboardInterrupt, ends the test here,
        // so progress is not called with an error already set. The error stays in this thread's
        // state while the GIL is released again, and failure() finds it there.
        bool ok = PyErr_CheckSignals() == 0 && report(progress_, done);
        state_ = PyEval_SaveThread();
        return ok;
    }

    /// progress(done), where there is a progress; false with its error set.
    static bool report(PyObject *progress, std::size_t done) noexcept {
        if (progress == Py_None) return true;
        // What progress returns is ignored; a null result, meaning that it raised, is what counts
        // as failure.
        Owned result(PyObject_CallFunction(progress, "n", Py_ssize_t(done)));
        return bool(result);
    }

private:
    PyObject *progress_;
    PyThreadState *state_;
};

// -- arguments ---------------------------------------------------------------------

bool parse_settings(PyObject *tuple, sift::Settings &s) {
    // The format's letters, the tuple's order and the C types of the fields must agree, since
    // PyArg_ParseTuple writes through bare pointers: one int, five doubles, three longs. The text
    // after the semicolon replaces Python's own message when the tuple does not fit.
    return PyArg_ParseTuple(tuple, "idddddlll;settings", &s.nbsym, &s.std_thr, &s.svar_thr, &s.energy_ratio_thr,
                            &s.total_power_thr, &s.range_thr, &s.FIXE, &s.FIXE_H, &s.MAX_ITERATION) != 0;
}

bool parse_numerics(PyObject *tuple, sift::Numerics &n) {
    // Read into locals first because the fields have other types than the ones the format writes.
    // The last integer is the underlying value of a Solve3, so renumbering that enum changes what
    // existing Python callers select.
    Py_ssize_t block;
    int weak, solve3;
    if (!PyArg_ParseTuple(tuple, "npi;numerics", &block, &weak, &solve3)) return false;
    n.sum_block = std::size_t(block);
    n.weak_scalars = weak != 0;
    n.solve3 = static_cast<sift::Solve3>(solve3);
    return true;
}

/// The element type of a signal's buffer: 'f', 'd' or 'g'.
char kind_of(const Py_buffer &b) {
    // The format has to be exactly one character, so one with a byte-order mark such as ">d" gives
    // 0, as does a buffer without a format. The item size is compared as well, so that the cast to
    // a C type matches the memory. Callers treat 0 as a refusal.
    if (b.ndim != 1 || b.format == nullptr || b.format[0] == 0 || b.format[1] != 0) return 0;
    char c = b.format[0];
    if ((c == 'f' && b.itemsize == sizeof(float)) || (c == 'd' && b.itemsize == sizeof(double)) ||
        (c == 'g' && b.itemsize == sizeof(long double)))
        return c;
    return 0;
}

PyObject *wrong_buffer() {
    PyErr_SetString(PyExc_TypeError, "_sift takes 1-D C-contiguous float32, float64 or long double buffers");
    return nullptr;
}

// -- results -----------------------------------------------------------------------

const char *name_of(sift::SiftStop stop) {
    // The switch has no default, so a compiler can warn when a new enumerator lacks a name. The
    // strings reach Python as part of the result.
    switch (stop) {
    case sift::SiftStop::svar_thr: return "svar_thr";
    case sift::SiftStop::std_thr: return "std_thr";
    case sift::SiftStop::energy_ratio_thr: return "energy_ratio_thr";
    case sift::SiftStop::FIXE: return "FIXE";
    case sift::SiftStop::FIXE_H: return "FIXE_H";
    case sift::SiftStop::MAX_ITERATION: return "MAX_ITERATION";
    case sift::SiftStop::trend: return "trend";
    case sift::SiftStop::residue: return "residue";
    }
    return "";
}

const char *name_of(sift::EmdStop stop) {
    switch (stop) {
    case sift::EmdStop::trend: return "trend";
    case sift::EmdStop::range_thr: return "range_thr";
    case sift::EmdStop::total_power_thr: return "total_power_thr";
    case sift::EmdStop::max_imf: return "max_imf";
    }
    return "";
}

/// The Python error of a decomposition that did not finish: the one left
/// by poll(), or what PyEMD's own code would have met there.
PyObject *failure(sift::Status status) {
    if (status == sift::Status::stopped) {
        // An error left by poll() is kept, so a KeyboardInterrupt or an exception from progress
        // reaches the caller unchanged. The RuntimeError is for a stop that left none.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "the decomposition was stopped");
        return nullptr;
    }
    const char *what = "";
    switch (status) {
    case sift::Status::left_edge: what = "the mirror at the start of the signal did not reach past it"; break;
    case sift::Status::right_edge: what = "the mirror at the end of the signal did not reach past it"; break;
    case sift::Status::one_kind: what = "the extrema were all maxima or all minima"; break;
    case sift::Status::few_knots: what = "an envelope had fewer than 3 knots"; break;
    case sift::Status::short_envelope: what = "an envelope did not span the signal"; break;
    case sift::Status::singular: what = "a spline's system was singular"; break;
    case sift::Status::not_finite: what = "the envelopes overflowed (values too large for float64)"; break;
    default: break;
    }
    PyErr_Format(PyExc_ValueError, "the decomposition cannot go on: %s", what);
    return nullptr;
}

/// `work(control)` with the GIL released, the calling thread polling
/// every 50 ms (Ctrl-C, progress), then the last progress report, which a
/// call shorter than one interval never showed: true where it finished,
/// else false with a Python error set.
template <class Work>
bool run_released(PyObject *progress, Work &&work) {
    sift::Control control;
    sift::Status status;
    {
        // The inner block ends the time without the GIL before failure() or report() touches
        // Python. control outlives unlocked while its poll refers to it, so nothing may poll after
        // the block.
        WithoutGil unlocked(progress);
        control.poll = [&] { return unlocked.poll(control.done.load()); };
        status = work(control);
    }
    if (status != sift::Status::ok) {
        failure(status);
        return false;
    }
    // An exception from this last report fails the whole call, and the finished result is dropped.
    return WithoutGil::report(progress, control.done.load());
}

template <class T>
PyObject *rows_of(PyObject *module, sift::Vector<T> &&rows, std::size_t n) {
    // The engine returns the rows as one flat vector, so their number is derived: 5000 values with
    // n = 1000 make 5 rows. An empty signal gives 0 rows instead of a division by zero.
    const std::size_t count = n ? rows.size() / n : 0;
    return make_rows(module, std::move(rows), count, n);
}

/// (rows, stop, ((siftings, extrema, zero crossings, stop), ...)).
template <class O>
PyObject *decomposition_result(PyObject *module, sift::Decomposition<O> &&d) {
    Owned components(PyTuple_New(Py_ssize_t(d.components.size())));
    if (!components) return nullptr;
    for (std::size_t i = 0; i < d.components.size(); ++i) {
        const sift::Component &c = d.components[i];
        PyObject *item = Py_BuildValue("(nnns)", Py_ssize_t(c.siftings), Py_ssize_t(c.extrema),
                                       Py_ssize_t(c.zero_crossings), name_of(c.stop));
        if (item == nullptr) return nullptr;
        // SET_ITEM takes over the reference to item, so it is not dropped here. On an early return
        // the tuple is partly filled, which its deallocation allows for.
        PyTuple_SET_ITEM(components.get(), Py_ssize_t(i), item);
    }
    // Both are read before d.rows is moved away in the next statement.
    const std::size_t count = d.count(), n = d.n;
    Owned rows(make_rows(module, std::move(d.rows), count, n));
    if (!rows) return nullptr;
    // The "O" units add references of their own, so rows and components still give up theirs at
    // the end.
    return Py_BuildValue("(OsO)", rows.get(), name_of(d.stop), components.get());
}

// -- the functions ------------------------------------------------------------------

template <class W>
PyObject *emd_of(PyObject *module, const W *s, std::size_t n, long max_imf, const sift::Settings &settings,
                 const sift::Numerics &numerics, PyObject *progress) {
    sift::Workspace<W> work;
    work.lead = true;
    work.counts_components = true;
    sift::Decomposition<sift::OutputOf<W>> out;
    if (!run_released(progress, [&](sift::Control &control) {
            return sift::emd(s, n, max_imf, settings, numerics, control, work, out);
        }))
        return nullptr;
    return decomposition_result(module, std::move(out));
}

/// emd(data, max_imf, settings, numerics, progress)
PyObject *emd(PyObject *module, PyObject *args) {
    PyObject *data, *settings_args, *numerics_args, *progress;
    long max_imf;
    if (!PyArg_ParseTuple(args, "OlO!O!O:emd", &data, &max_imf, &PyTuple_Type, &settings_args, &PyTuple_Type,
                          &numerics_args, &progress))
        return nullptr;
    sift::Settings settings;
    sift::Numerics numerics;
    if (!parse_settings(settings_args, settings) || !parse_numerics(numerics_args, numerics)) return nullptr;
    // The view lives until the function returns, past the work done without the GIL, because the
    // engine reads the signal straight from view->buf.
    View view;
    if (!view.take(data)) return nullptr;
    // A zero-dimensional buffer may have no shape at all, and kind_of refuses it only after this
    // line, hence the test.
    const std::size_t n = std::size_t(view->shape ? view->shape[0] : 0);
    switch (kind_of(*view)) {
    case 'f': return emd_of(module, static_cast<const float *>(view->buf), n, max_imf, settings, numerics, progress);
    case 'd': return emd_of(module, static_cast<const double *>(view->buf), n, max_imf, settings, numerics, progress);
    case 'g':
        return emd_of(module, static_cast<const long double *>(view->buf), n, max_imf, settings, numerics, progress);
    default: return wrong_buffer();
    }
}

/// A float64 signal's buffer (or, where `single` is given, float32 too),
/// or a Python error.
bool signal_of(View &view, PyObject *data, sift::Signal &signal, bool single_too) {
    // The kind is checked before shape[0] is read, since kind_of accepts one-dimensional buffers
    // alone. signal points into the view's memory, so the caller has to keep the view for as long
    // as it uses the signal.
    if (!view.take(data)) return false;
    const char kind = kind_of(*view);
    if (kind != 'd' && !(single_too && kind == 'f')) {
        wrong_buffer();
        return false;
    }
    signal = {view->buf, std::size_t(view->shape[0]), kind == 'f'};
    return true;
}

/// NumPy's RandomState.get_state() as (key bytes, pos, has_gauss, gauss);
/// empty with a Python error where it is not one.
std::optional<sift::RandomState> random_state(PyObject *tuple) {
    Py_buffer bytes;
    int pos, has_gauss;
    double gauss;
    if (!PyArg_ParseTuple(tuple, "y*ipd;random state", &bytes, &pos, &has_gauss, &gauss)) return std::nullopt;
    std::uint32_t key[sift::RandomState::size];
    // The key is 624 words of 4 bytes, 2496 bytes in the machine's own byte order. It is copied
    // out and the buffer released before any check can return, so each path gives the buffer back.
    const bool whole = bytes.len == Py_ssize_t(sizeof key);
    if (whole) std::memcpy(key, bytes.buf, sizeof key);
    PyBuffer_Release(&bytes);
    // Position 624 is valid: it means that the key is used up, and next32 then twists before its
    // first draw. Position 623 still yields one word first. Anything outside 0 to 624 would not be
    // a state the generator can be in.
    if (!whole || pos < 0 || pos > sift::RandomState::size) {
        PyErr_SetString(PyExc_ValueError, "a RandomState's key is 624 uint32 and its position 0 to 624");
        return std::nullopt;
    }
    return sift::RandomState(key, pos, has_gauss != 0, gauss);
}

// Zero and negative counts become one thread. Without the test, -1 would turn into the largest
// std::size_t.
std::size_t thread_count(Py_ssize_t threads) { return threads < 1 ? 1 : std::size_t(threads); }

/// emd_many(signals, max_imf, settings, numerics, threads, progress):
/// a list of (rows, stop, components), one per float64 signal.
PyObject *emd_many(PyObject *module, PyObject *args) {
    PyObject *list, *settings_args, *numerics_args, *progress;
    long max_imf;
    Py_ssize_t threads;
    if (!PyArg_ParseTuple(args, "O!lO!O!nO:emd_many", &PyList_Type, &list, &max_imf, &PyTuple_Type, &settings_args,
                          &PyTuple_Type, &numerics_args, &threads, &progress))
        return nullptr;
    sift::Settings settings;
    sift::Numerics numerics;
    if (!parse_settings(settings_args, settings) || !parse_numerics(numerics_args, numerics)) return nullptr;
    const Py_ssize_t count = PyList_GET_SIZE(list);
    const auto size = std::size_t(count);
    // All the buffers are taken before any work starts and held until the results are built. The
    // list is not read again after the loop, so a progress callback that changes it affects
    // neither the signals nor the count.
    sift::Vector<View> views(size);
    sift::Vector<sift::Signal> signals(size);
    for (std::size_t i = 0; i < size; ++i)
        if (!signal_of(views[i], PyList_GET_ITEM(list, Py_ssize_t(i)), signals[i], true)) return nullptr;
    // Every result is float64, also for float32 signals, unlike emd, whose output type follows its
    // input's.
    sift::Vector<sift::Decomposition<double>> out;
    if (!run_released(progress, [&](sift::Control &control) {
            return sift::emd_many(signals, max_imf, settings, numerics, thread_count(threads), control, out);
        }))
        return nullptr;
    Owned results(PyList_New(count));
    if (!results) return nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) {
        // Each decomposition is moved into its own Rows, and out[i] belongs to the i-th signal of
        // the list.
        PyObject *item = decomposition_result(module, std::move(out[std::size_t(i)]));
        if (item == nullptr) return nullptr;
        PyList_SET_ITEM(results.get(), i, item);
    }
    return results.release();
}

/// eemd(data, trials, (kind, scale, low, high), state, max_imf, settings,
///      numerics, threads, progress) -> Rows
PyObject *eemd(PyObject *module, PyObject *args) {
    PyObject *data, *state_args, *settings_args, *numerics_args, *progress;
    Py_ssize_t trials, threads;
    int kind;
    sift::EemdNoise noise;
    long max_imf;
    // The noise arrives as a nested tuple that the format unpacks in place. A kind of 0 selects
    // normal noise and any other integer uniform noise.
    if (!PyArg_ParseTuple(args, "On(iddd)O!lO!O!nO:eemd", &data, &trials, &kind, &noise.scale, &noise.low,
                          &noise.high, &PyTuple_Type, &state_args, &max_imf, &PyTuple_Type, &settings_args,
                          &PyTuple_Type, &numerics_args, &threads, &progress))
        return nullptr;
    noise.kind = kind ? sift::NoiseKind::uniform : sift::NoiseKind::normal;
    sift::Settings settings;
    sift::Numerics numerics;
    if (!parse_settings(settings_args, settings) || !parse_numerics(numerics_args, numerics)) return nullptr;
    View view;
    sift::Signal signal;
    if (!signal_of(view, data, signal, false)) return nullptr;
    const auto *s = static_cast<const double *>(signal.data);
    const std::size_t n = signal.n;
    std::optional<sift::RandomState> random = random_state(state_args);
    if (!random) return nullptr;
    sift::Vector<double> rows;
    // The Rows are all that goes back to Python: how far the random stream advanced is not
    // reported, so a caller's own RandomState does not move on by this call.
    if (!run_released(progress, [&](sift::Control &control) {
            return sift::eemd(s, n, std::size_t(trials), noise, *random, max_imf, settings, numerics,
                              thread_count(threads), control, rows);
        }))
        return nullptr;
    return rows_of(module, std::move(rows), n);
}

/// ceemdan(data, scale, trials, (epsilon, noise_scale, range_thr,
///         total_power_thr, max_imf), state, settings, numerics, threads,
///         progress) -> Rows
PyObject *ceemdan(PyObject *module, PyObject *args) {
    PyObject *data, *state_args, *settings_args, *numerics_args, *progress;
    double scale;
    Py_ssize_t trials, threads;
    // These options carry their own range_thr and total_power_thr, separate from the fields of the
    // same names in settings, and max_imf travels here instead of as an argument of its own.
    sift::CeemdanSettings options;
    if (!PyArg_ParseTuple(args, "Odn(ddddl)O!O!O!nO:ceemdan", &data, &scale, &trials, &options.epsilon,
                          &options.noise_scale, &options.range_thr, &options.total_power_thr, &options.max_imf,
                          &PyTuple_Type, &state_args, &PyTuple_Type, &settings_args, &PyTuple_Type, &numerics_args,
                          &threads, &progress))
        return nullptr;
    sift::Settings settings;
    sift::Numerics numerics;
    if (!parse_settings(settings_args, settings) || !parse_numerics(numerics_args, numerics)) return nullptr;
    View view;
    sift::Signal signal;
    if (!signal_of(view, data, signal, false)) return nullptr;
    const auto *s = static_cast<const double *>(signal.data);
    const std::size_t n = signal.n;
    std::optional<sift::RandomState> random = random_state(state_args);
    if (!random) return nullptr;
    sift::Vector<double> rows;
    if (!run_released(progress, [&](sift::Control &control) {
            return sift::ceemdan(s, n, scale, std::size_t(trials), options, *random, settings, numerics,
                                 thread_count(threads), control, rows);
        }))
        return nullptr;
    return rows_of(module, std::move(rows), n);
}

/// pairwise_sum(data, block): np.sum of a float64 buffer as the engine sums.
PyObject *pairwise_sum(PyObject *, PyObject *args) {
    // Runs with the GIL held throughout, without polling or progress.
    PyObject *data;
    Py_ssize_t block;
    if (!PyArg_ParseTuple(args, "On:pairwise_sum", &data, &block)) return nullptr;
    View view;
    if (!view.take(data)) return nullptr;
    if (kind_of(*view) != 'd') return wrong_buffer();
    const double *a = static_cast<const double *>(view->buf);
    double total = sift::numpy_sum<double>([a](std::size_t i) { return a[i]; }, std::size_t(view->shape[0]),
                                           std::size_t(block));
    return PyFloat_FromDouble(total);
}

/// spline_3pts(x, y, numerics): cubic_spline_3pts through three float64
/// knots at integer positions x, at the samples x[0] .. x[2].
PyObject *spline_3pts(PyObject *, PyObject *args) {
    long long x0, x1, x2;
    double y0, y1, y2;
    PyObject *numerics_args;
    if (!PyArg_ParseTuple(args, "(LLL)(ddd)O!:spline_3pts", &x0, &x1, &x2, &y0, &y1, &y2, &PyTuple_Type,
                          &numerics_args))
        return nullptr;
    sift::Numerics numerics;
    if (!parse_numerics(numerics_args, numerics)) return nullptr;
    // The strict order keeps both knot distances above zero, since the spline divides by them, and
    // x0 >= 0 lets the positions serve as indices.
    if (!(0 <= x0 && x0 < x1 && x1 < x2)) {
        PyErr_SetString(PyExc_ValueError, "spline_3pts needs 0 <= x0 < x1 < x2");
        return nullptr;
    }
    sift::Knots<double> knots;
    knots.x = {x0, x1, x2};
    knots.y = {y0, y1, y2};
    // The engine writes at absolute sample positions, so the vector reaches up to x2. For x = (2,
    // 5, 9) it has 10 entries, of which 2 to 9 are written, and the list returned holds those 8.
    sift::Vector<long double> values(std::size_t(x2 + 1));
    sift::spline_3pts<double>(knots, values.size(), numerics, values);
    Owned list(PyList_New(Py_ssize_t(x2 - x0 + 1)));
    if (!list) return nullptr;
    for (long long t = x0; t <= x2; ++t) {
        PyObject *v = PyFloat_FromDouble(double(values[std::size_t(t)]));
        if (v == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), Py_ssize_t(t - x0), v);
    }
    return list.release();
}

/// One place where a C++ exception becomes a Python one.
template <PyObject *(*F)(PyObject *, PyObject *)>
PyObject *entry(PyObject *module, PyObject *args) noexcept {
    // The handler for bad_alloc has to precede the one for std::exception, its base class, or a
    // lack of memory would surface as a RuntimeError. By the time a handler runs, unwinding has
    // destroyed any WithoutGil, so the GIL is held again.
    try {
        return F(module, args);
    } catch (const std::bad_alloc &) {
        return PyErr_NoMemory();
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        return nullptr;
    } catch (...) {
        // Nothing may leave for CPython (nor call std::terminate: GCC 14 does
        // that through a symbol older C++ runtimes lack).
        PyErr_SetString(PyExc_RuntimeError, "the engine failed");
        return nullptr;
    }
}

// METH_VARARGS takes no keywords, so the order of the arguments is the interface that Python
// callers depend on.
PyMethodDef methods[] = {
    {"emd", entry<emd>, METH_VARARGS, "emd(data, max_imf, settings, numerics, progress) -> (rows, stop, components)"},
    {"emd_many", entry<emd_many>, METH_VARARGS,
     "emd_many(signals, max_imf, settings, numerics, threads, progress) -> [(rows, stop, components), ...]"},
    {"eemd", entry<eemd>, METH_VARARGS,
     "eemd(data, trials, noise, state, max_imf, settings, numerics, threads, progress) -> Rows"},
    {"ceemdan", entry<ceemdan>, METH_VARARGS,
     "ceemdan(data, scale, trials, options, state, settings, numerics, threads, progress) -> Rows"},
    {"pairwise_sum", entry<pairwise_sum>, METH_VARARGS, "pairwise_sum(data, block) -> float"},
    {"spline_3pts", entry<spline_3pts>, METH_VARARGS, "spline_3pts(x, y, numerics) -> list of floats"},
    {nullptr, nullptr, 0, nullptr},
};

int exec(PyObject *module) noexcept {
    PyObject *type = PyType_FromModuleAndSpec(module, &rows_spec, nullptr);
    if (type == nullptr) return -1;
    // The state keeps the reference that came with the new type. PyModule_AddObject takes over a
    // second one, but only when it succeeds, so the failure path drops that one by hand and leaves
    // the first to clear.
    state(module).rows_type = type;
    Py_INCREF(type);
    if (PyModule_AddObject(module, "Rows", type) < 0) {
        Py_DECREF(type);
        return -1;
    }
    return 0;
}

// The type refers back to the module it was made for, so module and type form a cycle that the
// collector can free only if it sees this reference.
int traverse(PyObject *module, visitproc visit, void *arg) {
    Py_VISIT(state(module).rows_type);
    return 0;
}

// Py_CLEAR nulls the pointer, so it does no harm when the collector calls this and free_module
// calls it again later.
int clear(PyObject *module) {
    Py_CLEAR(state(module).rows_type);
    return 0;
}

void free_module(void *module) { clear(static_cast<PyObject *>(module)); }

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(exec)},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_sift", "The native decomposition engine behind modesift_tools.sift.", sizeof(State),
    methods, slots, traverse, clear, free_module,
};

}  // namespace

}  // namespace sift_binding

// Returns the definition and not a module: the import system then creates the module and runs exec
// through the slots. The double underscore is PyInit_ followed by the module's name, _sift.
PyMODINIT_FUNC PyInit__sift(void) { return PyModuleDef_Init(&sift_binding::definition); }
