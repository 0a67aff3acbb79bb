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
  130  interrupted (Ctrl-C; 143 for SIGTERM, 129 for SIGHUP): every output
       there is whole and has had its line, and no half-written file is left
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


def _write_temporary(path, token, write):
    """`path` written whole under its temporary name; that name."""
    tmp = temporary_name(path, token)
    try:
        with open(tmp, "wb") as f:
            write(f)
    except BaseException as exc:
        with contextlib.suppress(OSError):
            os.unlink(tmp)
        if isinstance(exc, OSError):
            raise FileError("cannot write %s: %s" % (path, exc.strerror or exc)) from None
        raise
    return tmp


def stage_outputs(job, arrays, png):
    """The job's outputs, each written whole under its temporary name:
    [(temporary name, path)], for commit_outputs."""
    import numpy as np

    npz = os.path.join(job.out, job.stem + ".npz")
    staged = [(_write_temporary(npz, job.token, lambda f: np.savez(f, **arrays)), npz)]
    if png is not None:
        picture = os.path.join(job.out, job.stem + ".png")
        try:
            staged.append((_write_temporary(picture, job.token, lambda f: f.write(png)), picture))
        except BaseException:
            discard_outputs(staged)
            raise
    return staged


def commit_outputs(staged):
    """The staged outputs renamed to their own names; their paths. Made
    by the program's own process only: an output never appears after it
    has ended."""
    try:
        for tmp, path in staged:
            try:
                os.replace(tmp, path)
            except OSError as exc:
                raise FileError("cannot write %s: %s" % (path, exc.strerror or exc)) from None
    finally:
        discard_outputs(staged)
    return [path for _, path in staged]


def discard_outputs(staged):
    for tmp, _ in staged:
        with contextlib.suppress(OSError):
            os.unlink(tmp)


def write_outputs(job, arrays, png):
    """The job's outputs, each whole or not at all; their paths."""
    return commit_outputs(stage_outputs(job, arrays, png))


def stage_file(job):
    """Everything for one file but the last step: (its outputs staged, or
    None; why not, or None; the warnings' texts). What a pool worker runs;
    the program's own process commits the outputs (Run.finish_file)."""
    staged = why = None
    with _warnings_kept() as caught:
        try:
            samples, fs = read(job)
            arrays, png = compute(job.options, samples, fs)
            staged = stage_outputs(job, arrays, png)
        except Exception as exc:
            why = _failure(exc)
    return staged, why, caught


# -- the run ------------------------------------------------------------------------


class _Interrupted(KeyboardInterrupt):
    """The run ends for a signal (SIGINT, SIGTERM, SIGHUP): status 128 + it."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


class _StopSignals:
    """The program's own handler of SIGINT (Ctrl-C), SIGTERM and SIGHUP,
    while the block runs (in the main thread): a signal is noted, and the
    run ends at its next safe point, between two files, or within a
    fraction of a second of a batch (its `stop`); an output is committed
    and reported whole, or not at all. Only while this process computes a
    file itself (`raised_here`) is the signal also raised at once, so that
    a long call ends then; if that exception is lost (raised inside a
    __del__ method, which drops it), the note still ends the run after the
    file."""

    NAMES = ("SIGINT", "SIGTERM", "SIGHUP")

    def __init__(self):
        self.signum = None
        self.raising = False
        self.old = {}

    def __enter__(self):
        if threading.current_thread() is threading.main_thread():
            for name in self.NAMES:
                if hasattr(signal, name):
                    number = getattr(signal, name)
                    self.old[number] = signal.signal(number, self.note)
        return self

    def __exit__(self, *exc_info):
        for number, old in self.old.items():
            signal.signal(number, old)

    def note(self, signum, frame):
        if self.signum is None:
            self.signum = signum
        if self.raising:
            self.raising = False
            raise _Interrupted(signum)

    def is_set(self):
        return self.signum is not None

    def raise_if_set(self):
        if self.signum is not None:
            raise _Interrupted(self.signum)

    @contextlib.contextmanager
    def raised_here(self):
        self.raise_if_set()
        self.raising = True
        try:
            yield
        finally:
            self.raising = False
        self.raise_if_set()


class _Report:
    """The per-file lines, on stdout and stderr, each flushed as it is
    written, past a progress bar if one is drawn."""

    def __init__(self):
        self.bar = None
        self.failed = 0
        self.warned = set()

    def say(self, text, file):
        if self.bar is not None:
            self.bar.write(text, file=file)
            file.flush()
        else:
            print(text, file=file, flush=True)

    def done(self, path, written, caught=()):
        for text in caught:
            self.warn(text, path)
        self.say("%s -> %s" % (path, " ".join(written)), sys.stdout)

    def fail(self, path, why):
        self.failed += 1
        self.say("%s: %s: %s" % (PROG, path, why), sys.stderr)

    def warn(self, text, path=None):
        # Once per run: a warning of every file would bury the rest.
        if text not in self.warned:
            self.warned.add(text)
            self.say("%s: %swarning: %s" % (PROG, path + ": " if path else "", text), sys.stderr)


def _failure(exc):
    from .batch import WorkerLostError

    if isinstance(exc, WorkerLostError):
        return "not done: %s" % exc
    return str(exc) if isinstance(exc, FileError) else _reason(exc)


@contextlib.contextmanager
def _dask_logging_kept_quiet():
    """No log line of Dask's (or of the asyncio and tornado loops it runs on)
    on the program's stderr: what fails is said in the program's own lines."""
    import logging

    logging.disable(logging.CRITICAL)
    try:
        yield
    finally:
        logging.disable(logging.NOTSET)


class Run:
    """One run of the program over its files."""

    def __init__(self, args, stop):
        self.args, self.stop = args, stop
        self.report = _Report()
        self.token = "modesift-%s" % secrets.token_hex(4)
        self.out = args.out
        self.out_made = False  # the sweep looks in the output folder once it is there

    def process_files(self):
        """Every file, in this process, on the pool or on the cluster; the
        exit status."""
        args = self.args
        try:
            os.makedirs(self.out, exist_ok=True)
        except OSError as exc:
            print("%s: cannot make the output folder %s: %s" % (PROG, self.out, exc.strerror or exc),
                  file=sys.stderr)
            return 1
        self.out_made = True
        options = Options(args.command, args.fs, args.column, args.channel, args.var, args.figure,
                          getattr(args, "bins", None), getattr(args, "fmax", None), args.lang)
        jobs, stems = [], {}
        for path in args.files:
            stem = os.path.splitext(os.path.basename(path))[0]
            if stem in stems:
                self.report.fail(path, "its outputs would be those of %s (%s.npz): run them apart, "
                                 "with another --out" % (stems[stem], stem))
                continue
            stems[stem] = path
            jobs.append(Job(path, stem, self.out, self.token, options))
        if args.scheduler:
            self.on_cluster(jobs)
        elif args.workers == 1 or (args.workers is None and len(jobs) <= 1):
            self.in_this_process(jobs)
        else:
            self.on_pool(jobs)
        self.stop.raise_if_set()
        return 1 if self.report.failed else 0

    def finish_file(self, job, staged, why, caught):
        """A file's outputs committed and its line written, or its failure's
        line: never stopped half way (a signal waits for the next file)."""
        if why is None:
            try:
                written = commit_outputs(staged)
            except FileError as exc:
                why = str(exc)
            else:
                self.report.done(job.path, written, caught)
                return
        for text in caught:
            self.report.warn(text, job.path)
        self.report.fail(job.path, why)

    def in_this_process(self, jobs):
        with self.progress_bar(len(jobs) if len(jobs) > 1 else 0) as bar:
            for job in jobs:
                with self.stop.raised_here():
                    staged, why, caught = stage_file(job)
                self.finish_file(job, staged, why, caught)
                if bar is not None:
                    bar.update(1)

    @contextlib.contextmanager
    def progress_bar(self, total):
        """A progress bar on stderr if it is a terminal (and total > 0)."""
        if not total or not sys.stderr.isatty():
            yield None
            return
        from tqdm import tqdm

        with tqdm(total=total, unit="file", file=sys.stderr) as bar:
            self.report.bar = bar
            try:
                yield bar
            finally:
                self.report.bar = None

    def batch(self, items, function, on_result, **where):
        """batch.decompose of `items`, every one tried, each outcome handed
        to on_result as it comes: the exceptions by index, and why the batch
        stopped short (None: it did not)."""
        from . import batch

        try:
            batch.decompose(items, function=function, errors="collect", check=False, on_result=on_result,
                            progress=self.report.bar if self.report.bar is not None else False,
                            stop=self.stop, **where)
        except batch.BatchError as exc:
            unfinished = [i for i, r in enumerate(exc.results) if r is None and i not in exc.errors]
            return exc.errors, (exc.reason if unfinished else None)
        return {}, None

    def on_pool(self, jobs):
        finished = set()

        def finish(i, outcome):
            finished.add(i)
            self.finish_file(jobs[i], *outcome)

        with self.progress_bar(len(jobs)):
            errors, stopped = self.batch(jobs, stage_file, finish, workers=self.args.workers)
        self.report_unfinished(jobs, finished, errors, stopped)

    def report_unfinished(self, jobs, finished, errors, stopped, later=()):
        """The lines of the files of `jobs` that the batch did not finish:
        each failure's, and where it stopped short (for another reason than
        a signal) why, with how many of the run's files are unfinished, for
        them and the `later` ones it never reached."""
        self.stop.raise_if_set()
        for i in sorted(errors):
            self.report.fail(jobs[i].path, _failure(errors[i]))
        if stopped is None:
            return
        left = [job for i, job in enumerate(jobs) if i not in finished and i not in errors] + list(later)
        why = "not done: %s; %d of %d files unfinished" % (stopped, len(left), len(self.args.files))
        for job in left:
            self.report.fail(job.path, why)

    def on_cluster(self, jobs):
        from . import batch

        args = self.args
        try:
            from dask.distributed import Client
        except ImportError:
            for job in jobs:
                self.report.fail(job.path, "not done: --scheduler needs Dask (pip install \"modesift[dask]\")")
            return
        security = None
        if args.tls_ca_file:
            security = batch.tls_security(args.tls_ca_file, args.tls_cert, args.tls_key)
        with _dask_logging_kept_quiet():
            try:
                with self.stop.raised_here():
                    client = Client(args.scheduler, security=security, timeout=CONNECT_SECONDS)
            except _Interrupted:
                raise
            except Exception as exc:
                why = "not done: cannot reach the scheduler at %s (%s)" % (args.scheduler, _reason(exc))
                for job in jobs:
                    self.report.fail(job.path, why)
                return
            with client, self.progress_bar(len(jobs)) as bar:
                size = max(16, 4 * sum(client.nthreads().values()))
                for start in range(0, len(jobs), size):
                    stopped = self.cluster_chunk(jobs[start:start + size], jobs[start + size:], client, bar)
                    if stopped:
                        return

    def cluster_chunk(self, chunk, later, client, bar):
        """One chunk of files on the cluster, read and written here; when the
        cluster failed, the reason (every file it left undone, and every
        later one, told so)."""
        ready, tasks = [], []
        for job in chunk:
            try:
                with self.stop.raised_here():
                    samples, fs = read(job)
            except FileError as exc:
                self.report.fail(job.path, str(exc))
                if bar is not None:
                    bar.update(1)
                continue
            ready.append(job)
            tasks.append((job.options, samples, fs))
        finished = set()

        def write(i, result):
            arrays, png, caught = result
            finished.add(i)
            try:
                staged = stage_outputs(ready[i], arrays, png)
            except FileError as exc:
                self.finish_file(ready[i], None, str(exc), caught)
            else:
                self.finish_file(ready[i], staged, None, caught)

        errors, stopped = self.batch(tasks, compute_task, write, client=client)
        del tasks
        self.report_unfinished(ready, finished, errors, stopped, later)
        return stopped

    def sweep(self):
        """Removes what writers stopped mid-file (a killed worker, Ctrl-C)
        left in the output folder."""
        if not self.out_made:
            return
        mark = ".%s." % self.token
        with contextlib.suppress(OSError):
            for name in os.listdir(self.out):
                if name.startswith(".") and mark in name and name.endswith(".tmp"):
                    with contextlib.suppress(OSError):
                        os.unlink(os.path.join(self.out, name))


# -- the command line ---------------------------------------------------------------


def _checked(convert, check, *args):
    """An option's type for argparse: the text converted, then checked as
    the library checks the same argument (modesift_tools._checks), with the
    same words."""
    def parse(text):
        try:
            value = convert(text)
        except ValueError:
            raise argparse.ArgumentTypeError(
                "%r is not %s" % (text, "a whole number" if convert is int else "a number")) from None
        try:
            return check(value, None, *args)
        except ValueError as exc:
            raise argparse.ArgumentTypeError(str(exc)) from None

    return parse


_positive = _checked(float, _checks.positive_or_none)
_count = _checked(int, _checks.whole_number, 1)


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
    with _StopSignals() as stop:
        try:
            with warnings.catch_warnings():
                warnings.showwarning = _show_warning
                args = parser.parse_args(argv)
                _check(parser, args)
                run = Run(args, stop)
                return run.process_files()
        except KeyboardInterrupt as exc:
            signum = getattr(exc, "signum", signal.SIGINT)
            if run is not None:
                run.sweep()
            with contextlib.suppress(OSError):  # SIGHUP: the terminal may be gone
                if signum == signal.SIGINT:
                    print("%s: interrupted" % PROG, file=sys.stderr)
                else:
                    print("%s: interrupted by %s" % (PROG, signal.Signals(signum).name), file=sys.stderr)
            return 128 + signum
        except BrokenPipeError:
            # The reader of stdout went away (`modesift ... | head`): stop, as a
            # program killed by SIGPIPE would, without a traceback at exit.
            with contextlib.suppress(OSError):
                os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            return 1
        finally:
            if run is not None:
                run.sweep()
