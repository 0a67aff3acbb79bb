"""The `modesift` program: kEMD, kFFT and the Hilbert-Huang analysis of
signals in files, one output file (and, with --figure, one picture) per
input file. `python -m modesift_tools` is the same program.

Many files go through modesift_tools.batch.decompose. On the process pool
each worker reads its file, computes and writes the outputs itself, so that
nothing but names and paths travel; on a Dask cluster, whose workers may not
see this machine's files, this process reads and writes and the workers
compute, a chunk of files at a time. Every output is written under a
temporary name in the output folder and renamed when whole; what a killed
worker leaves behind is removed at the end of the run."""
import argparse
import collections
import contextlib
import functools
import io
import math
import os
import secrets
import signal
import sys
import textwrap
import threading
import warnings

from . import _checks, _readers
from ._readers import FileError

PROG = "modesift"
# How long to try to reach a Dask scheduler (Dask's own default).
CONNECT_SECONDS = 30

# How decompose and hht decompose: the engine (modesift_tools.sift, kEMD's
# rows to the bit) or the module's kEMD; the method and its ensemble's
# settings; threads per file; whether to draw the engine's progress bar.
Method = collections.namedtuple("Method", "engine method trials seed noise_width epsilon threads progress")
Method.__new__.__defaults__ = ("sift", "emd", 100, None, 0.05, 0.005, None, False)
# What a worker needs to know to do one file. selection: what to take from
# each file (a _readers.Selection); format: that of stdin ("-").
Options = collections.namedtuple("Options", "command fs selection figure bins fmax lang scale skip_existing format "
                                 "method")
Options.__new__.__defaults__ = (_readers.Selection(), False, None, None, "zh", "linear", False, None, Method())
# data: the bytes of stdin, for "-", read by the program itself.
Job = collections.namedtuple("Job", "path stem out token options data")
Job.__new__.__defaults__ = (None,)

# What each command adds to the name of its outputs, so that the commands of
# one input never write each other's files.
OUTPUT_SUFFIX = {"decompose": "", "spectrum": ".spectrum", "hht": ".hht"}
# The word after a file's outputs that --skip-existing did not make again.
UP_TO_DATE = "(up to date)"

FORMATS_TEXT = """\
input files, by their suffix (in any case), or - for stdin with --format:
  .csv .tsv  numbers, one per line, or in columns separated by semicolons,
  .txt       tabs, commas or spaces (the data lines tell which), quoted or not;
             --column picks one (repeat it for more, or --all-columns), by
             number (1 is the first) or by the name in the header line. A first
             line that is not all numbers is the header; --skip-rows N skips
             N lines below it (a units row); blank lines and lines starting
             with '#' are skipped. Decimal commas are read where the numbers
             say so (--decimal , to say it). Rate: --fs, or --time-column.
  .npy       one array of numbers: a vector, or a 2-D array with --row or
             --column. Needs --fs.
  .wav       the samples as stored (16-bit ones stay -32768 to 32767, 24-bit
             ones +-2**23), at the file's own rate; --fs, if given, must
             agree with it. --channel picks one of several channels.
  .mat       MATLAB v4 to v7, v7.3 with h5py: the one numeric vector it
             holds, or the variables --var names. Rate: --fs, or --fs-var.
  .npz       (hht, spectrum) the decomposition that decompose wrote: no
             second kEMD. Its own rate.
  A signal needs at least 2 samples, all finite.
"""

EXIT_TEXT = """\
exit status:
  0    every file done
  1    some file could not be done: one line each on stderr,
       "modesift: FILE: what is wrong"; the other files are done
  2    a mistake in the command line; nothing is done
  130  interrupted (Ctrl-C): the outputs already there are whole, and no
       half-written file is left
"""

OUTPUT_TEXT = """\
outputs, in DIR: decompose <stem>.npz, spectrum <stem>.spectrum.npz, hht
<stem>.hht.npz, and with --figure the same names in .png; with several
channels per file, <stem>.<channel>.npz and so on. The outputs of one file
are replaced together or not at all; --skip-existing leaves a file whose
outputs are all there, newer than it. Each file done gets one line on
stdout, "FILE -> OUTPUTS".
"""

COMMANDS = {
    "decompose": (
        "EMD of each file (what modesift.kEMD returns, by the native engine)",
        "Writes imf (what kEMD returns: IMF 1, IMF 2, ..., the residue last, one per "
        "row; or --method eemd or ceemdan's components), residue (whether the last row "
        "is one: kEMD leaves out a residue that vanishes) and fs (the rate, Hz). --figure: the pEMDandFFT picture, the signal and every component with its "
        "amplitude spectrum."),
    "spectrum": (
        "one-sided amplitude spectrum of each file (modesift.kFFT)",
        "Writes amp and fre (what kFFT returns; for a decomposition, one row of amp per "
        "component) and fs. --figure: the spectrum, amplitude against frequency."),
    "hht": (
        "Hilbert-Huang analysis of each file (its EMD, then modesift_tools.hht)",
        "Writes imf (the decomposition, as decompose makes it, or the one given) and residue, "
        "amplitude and frequency (instantaneous, one row per component: every row of "
        "imf but the residue, if there is one), edges and marginal (the marginal "
        "spectrum: --bins bins from 0 to --fmax) and fs. --figure: the Hilbert "
        "spectrum."),
}


# -- the work on one file (in a worker process, or here) ----------------------------


def _reason(exc):
    text = str(exc)
    return type(exc).__name__ + (": " + text if text else "")


def _call(name, function, *args):
    try:
        return function(*args)
    except Exception as exc:
        raise FileError("%s failed: %s" % (name, _reason(exc))) from None


def residue_appended(imf, samples):
    """Whether kEMD appended a residue to `imf`, the decomposition of
    `samples`. PyEMD appends the residue, the signal less its IMFs, only
    where it is not close to zero; so the last row is a residue exactly
    when it is that difference and not close to zero. Never told by the
    number of rows: one row is IMF 1 of a single oscillation, or the
    residue of a trend."""
    import numpy as np

    if len(imf) == 0:
        return False
    last = imf[-1]
    return bool(np.array_equal(last, samples - np.sum(imf[:-1], axis=0)) and not np.allclose(last, 0))


def decomposed(signal, options):
    """(imf, whether its last row is a residue) of a signal, by the method
    the options say: the engine's EMD (kEMD's rows, and it knows whether it
    appended a residue), its EEMD (every row a mean over the trials, none a
    residue), its CEEMDAN (the residue last), or kEMD itself."""
    import numpy as np

    m = options.method
    if m.engine == "module":
        import modesift

        imf = _call("kEMD", modesift.kEMD, signal.samples)
        return imf, residue_appended(imf, np.asarray(signal.samples, dtype=np.float64))
    from . import sift

    progress = True if m.progress else None
    if m.method == "emd":
        imf, info = _call("the engine's EMD", functools.partial(sift.emd, info=True, progress=progress),
                          signal.samples)
        return imf, info.has_residue
    ensemble = functools.partial(getattr(sift, m.method), trials=m.trials, seed=m.seed, threads=m.threads,
                                 progress=progress)
    if m.method == "eemd":
        return _call("the engine's EEMD", functools.partial(ensemble, noise_width=m.noise_width), signal.samples), False
    return _call("the engine's CEEMDAN", functools.partial(ensemble, epsilon=m.epsilon), signal.samples), True


def _decompose(signal, options):
    import numpy as np

    if isinstance(signal, _readers.Decomposition):
        raise FileError("is a decomposition already (modesift decompose writes these): give it to hht or "
                        "spectrum")
    imf, residue = decomposed(signal, options)

    def draw(fig):
        from .figures import decomposition

        fig.set_size_inches(10.0, max(4.8, 1.0 + 1.1 * (len(imf) + 1)))
        decomposition(imf, signal.rate, signal.samples, spectrum=True, fig=fig, lang=options.lang)

    return {"imf": imf, "residue": np.bool_(residue), "fs": np.float64(signal.rate)}, draw


def _spectrum(signal, options):
    import numpy as np

    import modesift

    from . import _texts

    if isinstance(signal, _readers.Decomposition):
        rows = [_call("kFFT", modesift.kFFT, row, signal.rate) for row in signal.imf]
        amp, fre = np.vstack([a for a, _ in rows]), rows[0][1]
        last = len(rows) - 1
        names = ["res" if signal.residue and k == last else "IMF %d" % (k + 1) for k in range(len(rows))]
    else:
        amp, fre = _call("kFFT", modesift.kFFT, signal.samples, signal.rate)
        names = None

    def draw(fig):
        texts = _texts.texts(options.lang)
        fig.set_size_inches(8.0, 4.5)
        ax = fig.add_subplot()
        if names is None:
            ax.plot(fre, amp)
        else:
            for row, name in zip(amp, names):
                ax.plot(fre, row, label=name)
            ax.legend()
        ax.set_title(texts["spectrum"])
        ax.set_xlabel(texts["frequency"])
        ax.set_ylabel(texts["amplitude"])
        _texts.settle_fonts([fig], options.lang)

    return {"amp": amp, "fre": fre, "fs": np.float64(signal.rate)}, draw


def _hht(signal, options):
    import numpy as np

    from . import hht

    if isinstance(signal, _readers.Decomposition):
        imf, residue = signal.imf, signal.residue
    else:
        imf, residue = decomposed(signal, options)
    if len(imf) - residue < 1:
        raise FileError("%s found no components (%s)" % (
            "kEMD" if options.method.method == "emd" else options.method.method.upper(),
            "the signal is zero throughout" if len(imf) == 0 else "its one row is the residue: a trend"))
    fs = signal.rate
    amplitude, frequency = hht.instantaneous(imf, fs, residue=residue)
    edges, marginal = hht.marginal_spectrum(imf, fs, bins=options.bins, fmax=options.fmax, residue=residue)

    def draw(fig):
        fig.set_size_inches(8.0, 5.0)
        hht.plot_hilbert_spectrum(imf, fs, ax=fig.add_subplot(), bins=options.bins, fmax=options.fmax,
                                  residue=residue, lang=options.lang, scale=options.scale)

    return {"imf": imf, "residue": np.bool_(residue), "amplitude": amplitude, "frequency": frequency,
            "edges": edges, "marginal": marginal, "fs": np.float64(fs)}, draw


WORK = {"decompose": _decompose, "spectrum": _spectrum, "hht": _hht}

NO_CJK_FACE = ("no installed font can draw the figures' Chinese labels, which show as boxes: "
               "install one (docs/fonts.md) or use --lang en")


@functools.lru_cache(maxsize=None)
def _font_families():
    """The faces for the figures' texts: SimHei, which the module asks for,
    where it is installed, else another installed CJK face; then DejaVu Sans
    (Matplotlib's own) for what those lack, and so that no face is ever "not
    found". Only DejaVu Sans where no CJK face is installed."""
    from . import fonts

    face = "SimHei" if fonts.has_face("SimHei") else fonts.find_cjk_face()
    return ([face] if face else []) + ["DejaVu Sans"]


def _render(draw, options):
    """The picture `draw` makes, as PNG bytes: on a figure of its own that
    no backend ever shows (and pyplot never holds), whatever the display."""
    import matplotlib
    from matplotlib.figure import Figure

    families = _font_families()
    settings = {"font.family": ["sans-serif"], "font.sans-serif": families}
    with matplotlib.rc_context(settings), warnings.catch_warnings():
        if options.lang == "zh" and len(families) == 1:
            warnings.warn(NO_CJK_FACE)
            warnings.filterwarnings("ignore", message="Glyph .* missing from")
        fig = Figure(layout="constrained")
        draw(fig)
        out = io.BytesIO()
        fig.savefig(out, format="png")
    return out.getvalue()


def compute(options, signal):
    """(arrays for the .npz, PNG bytes or None) of one signal."""
    arrays, draw = WORK[options.command](signal, options)
    png = _call("drawing the figure", _render, draw, options) if options.figure else None
    return arrays, png


@contextlib.contextmanager
def _warnings_kept():
    """The texts of the warnings raised in the block, each once, in a list
    filled when it ends: they go back with the file's result, to be shown
    where the file is reported."""
    texts = []
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            yield texts
        finally:
            texts.extend(dict.fromkeys(str(w.message) for w in caught))


def compute_task(task):
    """What a Dask worker runs for one (options, signals): compute()'s
    arrays and picture of each signal, and the warnings' texts."""
    options, signals = task
    with _warnings_kept() as caught:
        results = [compute(options, signal) for signal in signals]
    return results, caught


def _rate(own, given):
    if own is None:
        if given is None:
            raise FileError("holds no sampling rate: give it with --fs")
        return given
    if given is not None and not math.isclose(given, own, rel_tol=1e-6):
        raise FileError("its own rate is %g Hz, not the %g Hz of --fs (leave --fs out for it)" % (own, given))
    return own if given is None else given


def read(job):
    """The signals of a job's file, each with its rate."""
    o = job.options
    found = _readers.read(job.path, o.selection, data=job.data, format=o.format if job.data is not None else None)
    return [s._replace(rate=_rate(s.rate, o.fs)) for s in found]


def outputs(job, signals):
    """(.npz path, picture path or None) of each signal of a job."""
    several = job.options.selection.several
    suffix = OUTPUT_SUFFIX[job.options.command]
    paths = []
    for signal in signals:
        base = os.path.join(job.out, job.stem + ("." + signal.label if several and signal.label else "") + suffix)
        paths.append((base + ".npz", base + ".png" if job.options.figure else None))
    names = [p for pair in paths for p in pair if p is not None]
    if len(set(names)) != len(names):
        raise FileError("two of its channels would be written to one name")
    return paths


def up_to_date(job, paths):
    """Whether every output is there and none older than the input."""
    try:
        made = min(os.stat(p).st_mtime for pair in paths for p in pair if p is not None)
    except OSError:
        return False
    if job.data is not None:
        return True
    try:
        return made >= os.stat(job.path).st_mtime
    except OSError:
        return False


def temporary_name(path, token):
    """Where `path` is written before it is whole: hidden beside it, named
    for the run (`token`) and the writing process."""
    folder, name = os.path.split(path)
    return os.path.join(folder, ".%s.%s.%d.tmp" % (name, token, os.getpid()))


def _cannot_write(path, exc):
    return FileError("cannot write %s: %s" % (path, exc.strerror or exc))


def _write_whole(files, token):
    """Every (path, write) of one input written, then put in place together:
    on any failure, every path holds what it held before. Each is written
    under a temporary name first; the files it replaces are kept under
    another (a hard link, where the folder allows one) until all are in
    place."""
    staged, kept, placed = [], [], []
    try:
        for path, write in files:
            tmp = temporary_name(path, token)
            staged.append(tmp)
            try:
                with open(tmp, "wb") as f:
                    write(f)
            except OSError as exc:
                raise _cannot_write(path, exc) from None
        for path, _ in files:
            backup = temporary_name(path, token + ".old")
            try:
                os.link(path, backup)
            except FileNotFoundError:
                continue
            except OSError:
                try:
                    os.replace(path, backup)
                except FileNotFoundError:
                    continue
                except OSError as exc:
                    raise _cannot_write(path, exc) from None
            kept.append((path, backup))
        for (path, _), tmp in zip(files, staged):
            try:
                os.replace(tmp, path)
            except OSError as exc:
                raise _cannot_write(path, exc) from None
            placed.append(path)
    except BaseException:
        backups = dict(kept)
        for path in placed:
            with contextlib.suppress(OSError):
                if path in backups:
                    os.replace(backups.pop(path), path)
                else:
                    os.unlink(path)
        for path, backup in backups.items():
            if not os.path.exists(path):
                with contextlib.suppress(OSError):
                    os.replace(backup, path)
        for leftover in staged + list(backups.values()):
            with contextlib.suppress(OSError):
                os.unlink(leftover)
        raise
    for _, backup in kept:
        with contextlib.suppress(OSError):
            os.unlink(backup)


def write_outputs(job, paths, results):
    """The outputs of one input, all in place or none; their paths."""
    import numpy as np

    files = []
    for (npz, picture), (arrays, png) in zip(paths, results):
        files.append((npz, functools.partial(lambda arrays, f: np.savez(f, **arrays), arrays)))
        if png is not None:
            files.append((picture, functools.partial(lambda png, f: f.write(png), png)))
    _write_whole(files, job.token)
    return [path for path, _ in files]


def _existing(paths):
    return [p for pair in paths for p in pair if p is not None] + [UP_TO_DATE]


def run_file(job):
    """Everything for one file: (the paths written, the warnings' texts).
    What a pool worker runs."""
    with _warnings_kept() as caught:
        signals = read(job)
        paths = outputs(job, signals)
        if job.options.skip_existing and up_to_date(job, paths):
            return _existing(paths), caught
        results = [compute(job.options, signal) for signal in signals]
        written = write_outputs(job, paths, results)
    return written, caught


# -- the run ------------------------------------------------------------------------


@contextlib.contextmanager
def _interrupts_here_only():
    """Ctrl-C sends SIGINT to the terminal's whole process group, where
    each pool worker would die of it, printing a traceback of its own.
    While the pool runs, SIGINT is blocked in this thread, and so in every
    thread and process started from it; a thread of its own takes it and
    interrupts the main thread, whose KeyboardInterrupt stops the pool as
    any failure of the batch does."""
    if (not hasattr(signal, "sigtimedwait") or threading.current_thread() is not threading.main_thread()
            or signal.getsignal(signal.SIGINT) is not signal.default_int_handler):
        yield
        return
    import _thread
    from multiprocessing import resource_tracker

    # Started first: starting it unblocks SIGINT (and SIGTERM) in the thread
    # that starts it, whatever was blocked before.
    resource_tracker.ensure_running()
    done = threading.Event()

    def take():
        while not done.is_set():
            if signal.sigtimedwait({signal.SIGINT}, 0.1) is not None:
                _thread.interrupt_main()
                return  # once: a second Ctrl-C must not cut the pool's clean-up short

    old = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    taker = threading.Thread(target=take, name="modesift-sigint", daemon=True)
    taker.start()
    try:
        yield
    finally:
        done.set()
        taker.join()
        signal.pthread_sigmask(signal.SIG_SETMASK, old)


class _Lines:
    """The per-file lines, on stdout and stderr, past a progress bar if
    one is drawn."""

    def __init__(self):
        self.bar = None
        self.failed = 0
        self.warned = set()

    def _say(self, text, file):
        if self.bar is not None:
            self.bar.write(text, file=file)
        else:
            print(text, file=file, flush=True)

    def done(self, path, written, caught=()):
        for text in caught:
            self.warn(text, path)
        self._say("%s -> %s" % (path, " ".join(written)), sys.stdout)

    def fail(self, path, why):
        self.failed += 1
        self._say("%s: %s: %s" % (PROG, path, why), sys.stderr)

    def warn(self, text, path=None):
        # Once per run: a warning of every file would bury the rest.
        if text not in self.warned:
            self.warned.add(text)
            self._say("%s: %swarning: %s" % (PROG, path + ": " if path else "", text), sys.stderr)


def _collected(items, bar, **where):
    """batch.decompose of every item, all tried: (the results, None where
    none came; the exceptions by index; why the batch stopped, or None)."""
    from . import batch

    try:
        return batch.decompose(items, errors="collect", progress=bar if bar is not None else False,
                               **where), {}, None
    except batch.BatchError as exc:
        return exc.results, exc.errors, str(exc)


def _failure(exc):
    return str(exc) if isinstance(exc, FileError) else _reason(exc)


class Run:
    def __init__(self, args):
        self.args = args
        self.lines = _Lines()
        self.token = "modesift-%s" % secrets.token_hex(4)
        self.out = args.out
        self.made_out = False

    def go(self):
        args = self.args
        try:
            os.makedirs(self.out, exist_ok=True)
        except OSError as exc:
            print("%s: cannot make the output folder %s: %s" % (PROG, self.out, exc.strerror or exc),
                  file=sys.stderr)
            return 1
        self.made_out = True
        selection = _readers.Selection(
            columns=tuple(args.column or ()), all_columns=args.all_columns, rows=tuple(args.row or ()),
            channels=tuple(args.channel or ()), vars=tuple(args.var or ()), time_column=args.time_column,
            fs_var=args.fs_var, skip_rows=args.skip_rows, decimal=args.decimal)
        here = not args.scheduler and (args.workers == 1 or (args.workers is None and len(args.files) <= 1))
        options = Options(args.command, args.fs, selection, args.figure, getattr(args, "bins", None),
                          getattr(args, "fmax", None), args.lang, getattr(args, "scale", "linear"),
                          args.skip_existing, args.format, self.method(here))
        jobs, stems = [], {}
        for path in args.files:
            data = None
            if path == "-":
                stem, data = "stdin", sys.stdin.buffer.read()
            else:
                stem = os.path.splitext(os.path.basename(path))[0]
            if stem in stems:
                self.lines.fail(path, "its outputs would be those of %s (%s%s.*): run them apart, "
                                "with another --out" % (stems[stem], stem, OUTPUT_SUFFIX[args.command]))
                continue
            stems[stem] = path
            jobs.append(Job(path, stem, self.out, self.token, options, data))
        if args.scheduler:
            self.on_cluster(jobs)
        elif here:
            self.here(jobs)
        else:
            self.on_pool(jobs)
        return 1 if self.lines.failed else 0

    def method(self, here):
        """How to decompose: a file done in this process may use every CPU
        and, alone on a terminal, draws the engine's progress; a worker's
        file gets one thread."""
        args = self.args
        if args.command not in ("decompose", "hht"):
            return Method()
        defaults = Method()
        return Method(args.engine, args.method, args.trials or defaults.trials, args.seed,
                      args.noise_width or defaults.noise_width, args.epsilon or defaults.epsilon,
                      args.threads or (None if here else 1),
                      here and len(args.files) == 1 and args.engine == "sift" and sys.stderr.isatty())

    def here(self, jobs):
        with self.bar(len(jobs) if len(jobs) > 1 else 0):
            for job in jobs:
                try:
                    written, caught = run_file(job)
                except Exception as exc:
                    self.lines.fail(job.path, _failure(exc))
                else:
                    self.lines.done(job.path, written, caught)
                if self.lines.bar is not None:
                    self.lines.bar.update(1)

    @contextlib.contextmanager
    def bar(self, total):
        """A progress bar on stderr if it is a terminal (and total > 0)."""
        if not total or not sys.stderr.isatty():
            yield None
            return
        from tqdm import tqdm

        with tqdm(total=total, unit="file", file=sys.stderr) as bar:
            self.lines.bar = bar
            try:
                yield bar
            finally:
                self.lines.bar = None

    def report(self, jobs, results, errors, reason):
        for i, job in enumerate(jobs):
            if results[i] is not None:
                self.lines.done(job.path, *results[i])
            elif i in errors:
                self.lines.fail(job.path, _failure(errors[i]))
            else:
                self.lines.fail(job.path, "not done: %s" % reason)

    def on_pool(self, jobs):
        with _interrupts_here_only(), self.bar(len(jobs)) as bar:
            results, errors, reason = _collected(jobs, bar, workers=self.args.workers, function=run_file)
        self.report(jobs, results, errors, reason)

    def on_cluster(self, jobs):
        from . import batch

        args = self.args
        try:
            from dask.distributed import Client
        except ImportError:
            for job in jobs:
                self.lines.fail(job.path, "not done: --scheduler needs Dask (pip install \"modesift[dask]\")")
            return
        security = None
        if args.tls_ca_file:
            security = batch.tls_security(args.tls_ca_file, args.tls_cert, args.tls_key)
        try:
            client = Client(args.scheduler, security=security, timeout=CONNECT_SECONDS)
        except Exception as exc:
            why = "not done: cannot reach the scheduler at %s (%s)" % (args.scheduler, _reason(exc))
            for job in jobs:
                self.lines.fail(job.path, why)
            return
        with client, self.bar(len(jobs)) as bar:
            size = max(16, 4 * sum(client.nthreads().values()))
            for start in range(0, len(jobs), size):
                stopped = self.cluster_chunk(jobs[start:start + size], client, bar)
                if stopped:
                    for job in jobs[start + size:]:
                        self.lines.fail(job.path, "not done: %s" % stopped)
                    return

    def cluster_chunk(self, chunk, client, bar):
        """One chunk of files on the cluster, read and written here; the
        reason if the cluster failed."""
        ready, tasks = [], []
        for job in chunk:
            try:
                with _warnings_kept() as caught:
                    signals = read(job)
                    paths = outputs(job, signals)
                    kept = job.options.skip_existing and up_to_date(job, paths)
            except FileError as exc:
                self.lines.fail(job.path, str(exc))
                if bar is not None:
                    bar.update(1)
                continue
            if kept:
                self.lines.done(job.path, _existing(paths), caught)
                if bar is not None:
                    bar.update(1)
                continue
            ready.append((job, paths, caught))
            tasks.append((job.options, signals))
        results, errors, reason = _collected(tasks, bar, client=client, function=compute_task)
        del tasks
        for i, (job, paths, caught) in enumerate(ready):
            if results[i] is None:
                continue
            computed, computing_caught = results[i]
            results[i] = None
            try:
                results[i] = write_outputs(job, paths, computed), caught + computing_caught
            except FileError as exc:
                errors[i] = exc
        ready = [job for job, _, _ in ready]
        self.report(ready, results, errors, reason)
        unfinished = [i for i in range(len(ready)) if results[i] is None and i not in errors]
        return reason if unfinished else None

    def sweep(self):
        """Removes what writers stopped mid-file (a killed worker, Ctrl-C)
        left in the output folder."""
        if not self.made_out:
            return
        mark = ".%s." % self.token
        with contextlib.suppress(OSError):
            for name in os.listdir(self.out):
                if name.startswith(".") and mark in name and name.endswith(".tmp"):
                    with contextlib.suppress(OSError):
                        os.unlink(os.path.join(self.out, name))


# -- the command line ---------------------------------------------------------------


def _positive(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("%r is not a number" % text) from None
    if not (math.isfinite(value) and value > 0):
        raise argparse.ArgumentTypeError("must be a number > 0, not %r" % text)
    return value


def _count(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("%r is not a whole number" % text) from None
    if value < 1:
        raise argparse.ArgumentTypeError("must be 1 or more, not %r" % text)
    return value


def _column(text):
    if text.strip().isdigit() and int(text) < 1:
        raise argparse.ArgumentTypeError("columns count from 1, not %r" % text)
    return text.strip()


def _lines_to_skip(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("%r is not a whole number" % text) from None
    try:
        return _checks.whole_number(value, "--skip-rows", 0)
    except ValueError as exc:
        raise argparse.ArgumentTypeError(str(exc)) from None


def _version():
    from importlib import metadata

    try:
        return metadata.version("modesift")
    except metadata.PackageNotFoundError:
        return "(not installed)"


def _file_options(sub):
    """The arguments every command takes."""
    sub.add_argument("files", nargs="+", metavar="FILE",
                     help="a signal: .csv, .tsv, .txt, .npy, .wav or .mat%s; - for stdin (with --format)"
                          % ("" if sub.prog.endswith("decompose") else ", or the .npz decompose wrote"))
    given = sub.add_argument_group("reading the files")
    given.add_argument("--fs", type=_positive, metavar="HZ",
                       help="the sampling rate in Hz, for files that hold none (all but .wav and .npz)")
    given.add_argument("--column", type=_column, metavar="C", action="append",
                       help="a column of a .csv, .tsv or .txt file, by number (1 is the first) or by its "
                            "name in the header line; a column of a 2-D array, by number. Repeat it for "
                            "several: each its own outputs, <stem>.<column>.npz")
    given.add_argument("--all-columns", action="store_true",
                       help="every column of a text file or a 2-D array, every channel of a .wav file, "
                            "each its own outputs")
    given.add_argument("--row", type=_count, metavar="R", action="append",
                       help="a row of a 2-D array in a .npy or .mat file (1 is the first); repeatable")
    given.add_argument("--channel", type=_count, metavar="K", action="append",
                       help="a channel of a .wav file (1 is the first); repeatable")
    given.add_argument("--var", metavar="NAME", action="append", help="a variable of a .mat file; repeatable")
    given.add_argument("--time-column", type=_column, metavar="C",
                       help="the column of a text file that holds each sample's time in seconds: the rate "
                            "is the reciprocal of its first step (checked against --fs if given)")
    given.add_argument("--fs-var", metavar="NAME",
                       help="the variable of a .mat file that holds its rate in Hz (checked against --fs if "
                            "given)")
    given.add_argument("--skip-rows", type=_lines_to_skip, default=0, metavar="N",
                       help="lines below a text file's header that hold no numbers, such as a units row")
    given.add_argument("--decimal", choices=(".", ","),
                       help="the decimal mark of text files (default: a point, or a comma where the numbers "
                            "say so, the separator not being one)")
    given.add_argument("--format", choices=sorted(f.lstrip(".") for f in _readers.FORMATS),
                       help="the format of stdin (-)")
    made = sub.add_argument_group("the outputs")
    made.add_argument("--out", metavar="DIR", default=".",
                      help="the folder for the outputs (default: the current one); made if missing")
    made.add_argument("--figure", action="store_true", help="also draw each file's picture, beside its .npz")
    made.add_argument("--lang", choices=("zh", "en"), default="zh",
                      help="the pictures' texts: Chinese as in the module's figures (default), or English")
    made.add_argument("--skip-existing", action="store_true",
                      help="leave a file whose outputs are all in DIR already and none older than it: a "
                           "run resumed")
    # Added to each command's parser, not inherited through parents=, which
    # moves an exclusive pair out of its argument group.
    where = sub.add_argument_group("where the work runs")
    one = where.add_mutually_exclusive_group()
    one.add_argument("--workers", type=_count, metavar="N",
                     help="worker processes on this machine (default: one per CPU, and none for a single "
                          "file; 1: every file in this process)")
    one.add_argument("--scheduler", metavar="ADDR",
                     help="send the work to the Dask scheduler at ADDR (tcp://host:8786, or tls://... "
                          "with the three --tls options); needs modesift[dask]")
    where.add_argument("--tls-ca-file", metavar="F", help="TLS: the cluster's certificate authority")
    where.add_argument("--tls-cert", metavar="F", help="TLS: this client's certificate")
    where.add_argument("--tls-key", metavar="F", help="TLS: this client's private key")


def _seed(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("%r is not a whole number" % text) from None
    if not 0 <= value < 2 ** 32:
        raise argparse.ArgumentTypeError("must be 0 to 2**32 - 1, not %r" % text)
    return value


def _method_options(sub):
    """How decompose and hht decompose each file."""
    how = sub.add_argument_group("the decomposition")
    how.add_argument("--engine", choices=("sift", "module"), default="sift",
                     help="sift: the native engine, kEMD's rows to the bit, several times faster "
                          "(default); module: modesift.kEMD itself")
    how.add_argument("--method", choices=("emd", "eemd", "ceemdan"), default="emd",
                     help="emd: kEMD's (default); eemd, ceemdan: PyEMD's ensemble methods, by the engine")
    how.add_argument("--trials", type=_count, metavar="N",
                     help="eemd, ceemdan: the noise realisations (default 100)")
    how.add_argument("--seed", type=_seed, metavar="N",
                     help="eemd, ceemdan: the seed of the noise, as numpy.random.RandomState's (default: "
                          "fresh noise each run)")
    how.add_argument("--noise-width", type=_positive, metavar="W",
                     help="eemd: the noise's standard deviation over the signal's range (default 0.05)")
    how.add_argument("--epsilon", type=_positive, metavar="E",
                     help="ceemdan: the noise's scale (default 0.005)")
    how.add_argument("--threads", type=_count, metavar="N",
                     help="eemd, ceemdan: threads per file (default: every CPU for files done in this "
                          "process, 1 per worker process)")


def build_parser():
    def formatter(prog):
        return argparse.RawDescriptionHelpFormatter(prog, max_help_position=28)

    parser = argparse.ArgumentParser(
        prog=PROG, formatter_class=formatter,
        description="Empirical Mode Decomposition of signals in files, with the modesift module.",
        epilog="commands' own options: %s COMMAND --help\n\n%s\n%s\n%s" % (PROG, FORMATS_TEXT, OUTPUT_TEXT,
                                                                           EXIT_TEXT))
    parser.add_argument("--version", action="version", version="%(prog)s " + _version())
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)
    parser.commands = {}
    for name, (summary, writes) in COMMANDS.items():
        sub = commands.add_parser(name, formatter_class=formatter, help=summary,
                                  description=textwrap.fill("%s. %s" % (summary[0].upper() + summary[1:],
                                                                        writes), 79),
                                  epilog="%s\n%s\n%s" % (FORMATS_TEXT, OUTPUT_TEXT, EXIT_TEXT))
        _file_options(sub)
        if name in ("decompose", "hht"):
            _method_options(sub)
        if name == "hht":
            binning = sub.add_argument_group("the Hilbert spectrum")
            binning.add_argument("--bins", type=_count, default=256, metavar="N",
                                 help="frequency bins of the marginal and Hilbert spectra (default 256)")
            binning.add_argument("--fmax", type=_positive, metavar="HZ",
                                 help="the upper edge of the last bin (default: half the rate)")
            binning.add_argument("--scale", choices=("linear", "log", "db"), default="linear",
                                 help="the picture's colour scale (default linear; log and db show the 60 dB "
                                      "below the strongest line)")
        parser.commands[name] = sub
    return parser


def _rate_source(path, args):
    """Whether a file's format, with the options given, says its rate."""
    suffix = ("." + args.format) if path == "-" else os.path.splitext(path)[1].lower()
    if suffix not in _readers.NEED_RATE:
        return True
    return (suffix == ".mat" and args.fs_var is not None) or (
        suffix in (".csv", ".tsv", ".txt") and args.time_column is not None)


def _check(parser, args):
    """The usage mistakes argparse cannot see by itself."""
    sub = parser.commands[args.command]
    if args.files.count("-") > 1:
        sub.error("- (stdin) can be read once")
    if "-" in args.files and not args.format:
        sub.error("- (stdin) needs --format, the format of what comes in")
    if args.format and "-" not in args.files:
        sub.error("--format is the format of - (stdin); files say theirs by their suffix")
    if args.fs is None:
        rateless = [f for f in args.files if not _rate_source(f, args)]
        if rateless:
            sub.error("--fs HZ is needed: %s holds no sampling rate (.wav and .npz files do; a text file "
                      "with --time-column, a .mat file with --fs-var)" % rateless[0])
    for option in ("column", "row", "channel", "var"):
        given = getattr(args, option) or []
        twice = sorted({str(v) for v in given if given.count(v) > 1})
        if twice:
            sub.error("--%s %s is given twice" % (option, twice[0]))
    if args.all_columns and args.column:
        sub.error("--all-columns takes every column: give it or --column, not both")
    if args.time_column and args.time_column in (args.column or []):
        sub.error("--time-column %s is also a --column: the time is not a signal" % args.time_column)
    if args.command in ("decompose", "hht"):
        if args.engine == "module" and args.method != "emd":
            sub.error("--method %s is computed by the engine: leave --engine module out" % args.method)
        for option, methods in (("trials", ("eemd", "ceemdan")), ("seed", ("eemd", "ceemdan")),
                                ("threads", ("eemd", "ceemdan")), ("noise_width", ("eemd",)),
                                ("epsilon", ("ceemdan",))):
            if getattr(args, option) is not None and args.method not in methods:
                sub.error("--%s is for --method %s" % (option.replace("_", "-"), " or ".join(methods)))
    tls = [args.tls_ca_file, args.tls_cert, args.tls_key]
    if any(tls):
        if not all(tls):
            sub.error("TLS needs all three of --tls-ca-file, --tls-cert and --tls-key")
        if not args.scheduler:
            sub.error("the --tls options are for --scheduler")


def _show_warning(message, category, filename, lineno, file=None, line=None):
    print("%s: warning: %s" % (PROG, message), file=sys.stderr)


def main(argv=None):
    """The program; returns its exit status."""
    # The pictures are only ever saved: no GUI toolkit is loaded, whatever
    # the display, here or in the workers started from here. The caller's
    # own setting is put back at the end.
    backend = os.environ.get("MPLBACKEND")
    os.environ["MPLBACKEND"] = "Agg"
    parser = build_parser()
    run = None
    main_thread = threading.current_thread() is threading.main_thread()
    handler = signal.getsignal(signal.SIGINT) if main_thread else None
    try:
        with warnings.catch_warnings():
            warnings.showwarning = _show_warning
            args = parser.parse_args(argv)
            _check(parser, args)
            run = Run(args)
            return run.go()
    except KeyboardInterrupt:
        if main_thread:
            # A second Ctrl-C must not cut the clean-up short.
            signal.signal(signal.SIGINT, signal.SIG_IGN)
        if run is not None:
            run.sweep()
        print("%s: interrupted" % PROG, file=sys.stderr)
        return 130
    except BrokenPipeError:
        # The reader of stdout went away (`modesift ... | head`): stop, as a
        # program killed by SIGPIPE would, without a traceback at exit.
        with contextlib.suppress(OSError):
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    finally:
        if run is not None:
            run.sweep()
        if main_thread and handler is not None:
            signal.signal(signal.SIGINT, handler)
        if backend is None:
            os.environ.pop("MPLBACKEND", None)
        else:
            os.environ["MPLBACKEND"] = backend
