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

from . import _readers
from ._readers import FileError

PROG = "modesift"
# How long to try to reach a Dask scheduler (Dask's own default).
CONNECT_SECONDS = 30

# What a worker needs to know to do one file.
Options = collections.namedtuple("Options", "command fs column channel var figure bins fmax lang")
Job = collections.namedtuple("Job", "path stem out token options")

FORMATS_TEXT = """\
input files, by their suffix (in any case):
  .csv .txt  numbers, one per line, or in columns separated by semicolons,
             commas, tabs or spaces; --column picks one, by number (1 is the
             first) or by the name in the header line. A first line whose
             value in that column is not a number is the header; blank lines
             and lines starting with '#' are skipped. Needs --fs.
  .npy       one array of numbers, 1-D (or one row or one column). Needs --fs.
  .wav       the samples as stored (16-bit ones stay -32768 to 32767), at the
             file's own rate; --fs, if given, must agree with it. --channel
             picks one of several channels.
  .mat       MATLAB v4 to v7 (not v7.3): the one numeric vector it holds, or
             the variable --var names. Needs --fs.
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
outputs: DIR/<stem>.npz for each FILE (a file of the same stem in DIR is
replaced), and with --figure DIR/<stem>.png; each is written under a
temporary name and renamed when whole. Each file done gets one line on
stdout, "FILE -> OUTPUTS".
"""

COMMANDS = {
    "decompose": (
        "EMD of each file (modesift.kEMD)",
        "Writes imf (what kEMD returns: IMF 1, IMF 2, ..., the residue last, one per "
        "row) and fs (the rate, Hz). --figure: the pEMDandFFT picture, the signal and "
        "every component with its amplitude spectrum."),
    "spectrum": (
        "one-sided amplitude spectrum of each file (modesift.kFFT)",
        "Writes amp and fre (what kFFT returns) and fs. --figure: the spectrum, "
        "amplitude against frequency."),
    "hht": (
        "Hilbert-Huang analysis of each file (kEMD, then modesift_tools.hht)",
        "Writes imf (kEMD's result), amplitude and frequency (instantaneous, one row per "
        "component analysed: every row of imf but the residue, the last; a one-row "
        "result is analysed as it is), edges and marginal (the marginal spectrum: "
        "--bins bins from 0 to --fmax) and fs. --figure: the Hilbert spectrum."),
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


def _decompose(samples, fs, options):
    import numpy as np

    import modesift

    imf = _call("kEMD", modesift.kEMD, samples)

    def draw(fig):
        from .figures import decomposition

        fig.set_size_inches(10.0, max(4.8, 1.0 + 1.1 * (len(imf) + 1)))
        decomposition(imf, fs, samples, spectrum=True, fig=fig, lang=options.lang)

    return {"imf": imf, "fs": np.float64(fs)}, draw


def _spectrum(samples, fs, options):
    import numpy as np

    import modesift

    amp, fre = _call("kFFT", modesift.kFFT, samples, fs)

    def draw(fig):
        from . import _texts

        texts = _texts.texts(options.lang)
        family = _texts.font(options.lang, [texts["spectrum"], texts["frequency"], texts["amplitude"]])
        fig.set_size_inches(8.0, 4.5)
        ax = fig.add_subplot()
        ax.plot(fre, amp)
        ax.set_title(texts["spectrum"], **family)
        ax.set_xlabel(texts["frequency"], **family)
        ax.set_ylabel(texts["amplitude"], **family)

    return {"amp": amp, "fre": fre, "fs": np.float64(fs)}, draw


def _hht(samples, fs, options):
    import numpy as np

    import modesift

    from . import hht

    imf = _call("kEMD", modesift.kEMD, samples)
    if len(imf) == 0:
        raise FileError("kEMD found no components (the signal is zero throughout)")
    # kEMD leaves the residue out when it vanishes: one row is then IMF 1.
    residue = len(imf) > 1
    amplitude, frequency = hht.instantaneous(imf, fs, residue=residue)
    edges, marginal = hht.marginal_spectrum(imf, fs, bins=options.bins, fmax=options.fmax,
                                            residue=residue)

    def draw(fig):
        fig.set_size_inches(8.0, 5.0)
        hht.plot_hilbert_spectrum(imf, fs, ax=fig.add_subplot(), bins=options.bins, fmax=options.fmax,
                                  residue=residue, lang=options.lang)

    return {"imf": imf, "amplitude": amplitude, "frequency": frequency, "edges": edges,
            "marginal": marginal, "fs": np.float64(fs)}, draw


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
    no backend ever shows, whatever the display."""
    import matplotlib
    from matplotlib.figure import Figure

    families = _font_families()
    settings = {"font.family": ["sans-serif"], "font.sans-serif": families}
    with matplotlib.rc_context(settings), warnings.catch_warnings():
        if options.lang == "zh" and len(families) == 1:
            warnings.warn(NO_CJK_FACE)
            warnings.filterwarnings("ignore", message="Glyph .* missing from")
        fig = Figure()
        draw(fig)
        out = io.BytesIO()
        fig.savefig(out, format="png")
    return out.getvalue()


def compute(options, samples, fs):
    """(arrays for the .npz, PNG bytes or None) of one signal."""
    arrays, draw = WORK[options.command](samples, fs, options)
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
    """What a Dask worker runs for one (options, samples, fs): compute()'s
    arrays and picture, and the warnings' texts."""
    with _warnings_kept() as caught:
        arrays, png = compute(*task)
    return arrays, png, caught


def _rate(own, given):
    if own is None:
        if given is None:
            raise FileError("holds no sampling rate: give it with --fs")
        return given
    if given is not None and given != own:
        raise FileError("its own rate is %g Hz, not the %g Hz of --fs (leave --fs out for it)" % (own, given))
    return own


def read(job):
    """(samples, fs) of a job's file."""
    o = job.options
    samples, own = _readers.read(job.path, column=o.column, channel=o.channel, var=o.var)
    return samples, _rate(own, o.fs)


def temporary_name(path, token):
    """Where `path` is written before it is whole: hidden beside it, named
    for the run (`token`) and the writing process."""
    folder, name = os.path.split(path)
    return os.path.join(folder, ".%s.%s.%d.tmp" % (name, token, os.getpid()))


def _write_whole(path, token, write):
    tmp = temporary_name(path, token)
    try:
        with open(tmp, "wb") as f:
            write(f)
        os.replace(tmp, path)
    except BaseException as exc:
        with contextlib.suppress(OSError):
            os.unlink(tmp)
        if isinstance(exc, OSError):
            raise FileError("cannot write %s: %s" % (path, exc.strerror or exc)) from None
        raise


def write_outputs(job, arrays, png):
    """The job's outputs, each whole or not at all; their paths."""
    import numpy as np

    npz = os.path.join(job.out, job.stem + ".npz")
    _write_whole(npz, job.token, lambda f: np.savez(f, **arrays))
    written = [npz]
    if png is not None:
        picture = os.path.join(job.out, job.stem + ".png")
        _write_whole(picture, job.token, lambda f: f.write(png))
        written.append(picture)
    return written


def run_file(job):
    """Everything for one file: (the paths written, the warnings' texts).
    What a pool worker runs."""
    with _warnings_kept() as caught:
        samples, fs = read(job)
        arrays, png = compute(job.options, samples, fs)
        written = write_outputs(job, arrays, png)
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
        options = Options(args.command, args.fs, args.column, args.channel, args.var, args.figure,
                          getattr(args, "bins", None), getattr(args, "fmax", None), args.lang)
        jobs, stems = [], {}
        for path in args.files:
            stem = os.path.splitext(os.path.basename(path))[0]
            if stem in stems:
                self.lines.fail(path, "its outputs would be those of %s (%s.npz): run them apart, "
                                "with another --out" % (stems[stem], stem))
                continue
            stems[stem] = path
            jobs.append(Job(path, stem, self.out, self.token, options))
        if args.scheduler:
            self.on_cluster(jobs)
        elif args.workers == 1 or (args.workers is None and len(jobs) <= 1):
            self.here(jobs)
        else:
            self.on_pool(jobs)
        return 1 if self.lines.failed else 0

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
                samples, fs = read(job)
            except FileError as exc:
                self.lines.fail(job.path, str(exc))
                if bar is not None:
                    bar.update(1)
                continue
            ready.append(job)
            tasks.append((job.options, samples, fs))
        results, errors, reason = _collected(tasks, bar, client=client, function=compute_task)
        del tasks
        for i, job in enumerate(ready):
            if results[i] is None:
                continue
            arrays, png, caught = results[i]
            results[i] = None
            try:
                results[i] = write_outputs(job, arrays, png), caught
            except FileError as exc:
                errors[i] = exc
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


def _version():
    from importlib import metadata

    try:
        return metadata.version("modesift")
    except metadata.PackageNotFoundError:
        return "(not installed)"


def _file_options(sub):
    """The arguments every command takes."""
    sub.add_argument("files", nargs="+", metavar="FILE", help="a signal: .csv, .txt, .npy, .wav or .mat")
    given = sub.add_argument_group("reading the files")
    given.add_argument("--fs", type=_positive, metavar="HZ",
                       help="the sampling rate in Hz, needed for files that hold none (all but .wav)")
    given.add_argument("--column", type=_column, metavar="C",
                       help="the column of a .csv or .txt file: its number (1 is the first) or its name "
                            "in the header line")
    given.add_argument("--channel", type=_count, metavar="K", help="the channel of a .wav file (1 is the first)")
    given.add_argument("--var", metavar="NAME", help="the variable of a .mat file")
    made = sub.add_argument_group("the outputs")
    made.add_argument("--out", metavar="DIR", default=".",
                      help="the folder for the outputs (default: the current one); made if missing")
    made.add_argument("--figure", action="store_true", help="also draw each file's picture, DIR/<stem>.png")
    made.add_argument("--lang", choices=("zh", "en"), default="zh",
                      help="the pictures' texts: Chinese as in the module's figures (default), or English")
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
        if name == "hht":
            binning = sub.add_argument_group("the Hilbert spectrum")
            binning.add_argument("--bins", type=_count, default=256, metavar="N",
                                 help="frequency bins of the marginal and Hilbert spectra (default 256)")
            binning.add_argument("--fmax", type=_positive, metavar="HZ",
                                 help="the upper edge of the last bin (default: half the rate)")
        parser.commands[name] = sub
    return parser


def _check(parser, args):
    """The usage mistakes argparse cannot see by itself."""
    sub = parser.commands[args.command]
    if args.fs is None:
        rateless = [f for f in args.files if os.path.splitext(f)[1].lower() in _readers.NEED_RATE]
        if rateless:
            sub.error("--fs HZ is needed: %s holds no sampling rate (only .wav files do)" % rateless[0])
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
    # the display, here or in the workers started from here.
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
