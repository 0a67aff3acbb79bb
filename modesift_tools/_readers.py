"""One signal from one file, for the command-line program.

`read` gives the samples as a 1-D float64 array and the file's own
sampling rate (None where the format holds none). Whatever is wrong with a
file is a FileError whose text says what, worded to follow the file's name
("x.csv: line 7: 'abc' is not a number")."""
import math
import os
import warnings

import numpy as np

__all__ = ["FORMATS", "NEED_RATE", "FileError", "read"]


class FileError(Exception):
    """What is wrong with one input file, or with making its outputs."""


def read(path, *, column=None, channel=None, var=None):
    """(samples, rate) of the file at `path`, by its suffix (any case).

    column: for .csv and .txt, a 1-based number (an int, or a string of
        digits) or a header name; needed when the file has several columns.
    channel: for .wav, the 1-based channel; needed when it has several.
    var: for .mat, the variable; needed when the file holds several
        numeric vectors."""
    suffix = os.path.splitext(path)[1].lower()
    reader = FORMATS.get(suffix)
    if reader is None:
        raise FileError("unknown format %r (known: %s)" % (suffix or path, ", ".join(FORMATS)))
    try:
        if suffix in (".csv", ".txt"):
            samples, rate = reader(path, column)
        elif suffix == ".wav":
            samples, rate = reader(path, channel)
        elif suffix == ".mat":
            samples, rate = reader(path, var)
        else:
            samples, rate = reader(path)
    except FileError:
        raise
    except FileNotFoundError:
        raise FileError("no such file") from None
    except IsADirectoryError:
        raise FileError("is a folder, not a file") from None
    except OSError as exc:
        raise FileError("cannot read it: %s" % (exc.strerror or exc)) from None
    except MemoryError:
        raise FileError("too large to read into memory") from None
    except Exception as exc:  # a library's parser refusing a damaged file
        raise FileError("cannot read it as a %s file (%s: %s)" % (suffix, type(exc).__name__, exc)) from None
    return samples, rate


def _signal(values, where=""):
    """The checked samples: at least 2, all finite, in a new float64 array."""
    samples = np.array(values, dtype=np.float64).reshape(-1)
    if len(samples) < 2:
        raise FileError("%sholds %s: a signal needs at least 2 samples"
                        % (where, "no samples" if len(samples) == 0 else "only 1 sample"))
    bad = ~np.isfinite(samples)
    if bad.any():
        at = int(np.argmax(bad))
        raise FileError("%sholds a value that is not finite (%r, sample %d)" % (where, float(samples[at]), at + 1))
    return samples


def _is_vector(arr):
    """A real numeric array that is one row or one column (or 1-D)."""
    return (isinstance(arr, np.ndarray) and np.issubdtype(arr.dtype, np.number)
            and not np.iscomplexobj(arr) and arr.ndim <= 2 and arr.size >= 2
            and sum(d > 1 for d in arr.shape) == 1)


def _describe(arr):
    """An array's kind and shape, in words."""
    if not isinstance(arr, np.ndarray):
        return type(arr).__name__
    if arr.dtype.names:
        kind = "struct"
    elif arr.dtype == object:
        kind = "cell array"
    elif arr.dtype.kind in "US":
        kind = "text"
    else:
        kind = str(arr.dtype)
    return "%s, %s" % (kind, " x ".join(str(d) for d in arr.shape) or "scalar")


def _vector(arr, what):
    if not isinstance(arr, np.ndarray) or arr.dtype == object:
        raise FileError("%s holds Python objects, not numbers" % what)
    if np.iscomplexobj(arr):
        raise FileError("%s holds complex numbers: a signal is real" % what)
    if not np.issubdtype(arr.dtype, np.number):
        raise FileError("%s holds %s values, not numbers" % (what, arr.dtype))
    if arr.ndim == 0 or (arr.ndim > 1 and sum(d > 1 for d in arr.shape) > 1):
        raise FileError("%s has shape %s: a signal is one row or one column"
                        % (what, " x ".join(str(d) for d in arr.shape) or "()"))
    return _signal(arr, what + " ")


# -- text ---------------------------------------------------------------------------


def _shown(field):
    return repr(field if len(field) <= 40 else field[:37] + "...")


def _fields(line, sep):
    fields = line.split(sep) if sep else line.split()
    return [f.strip().strip('"').strip() for f in fields]


def _number(field):
    """The finite float in `field`, or None for a field that is no number."""
    try:
        value = float(field)
    except ValueError:
        return None
    return value if math.isfinite(value) else None


def read_text(path, column=None):
    """Numbers in one column, or in several separated by semicolons,
    commas, tabs or spaces (the first line tells which), `column` picking
    one; blank lines and lines starting with '#' are skipped. The first line
    is a header when its field in the chosen column is not a number (a
    column named by its header needs one)."""
    with open(path, "rb") as f:
        raw = f.read()
    if b"\0" in raw:
        raise FileError("is not a text file")
    # A BOM (as spreadsheets write) is dropped; bytes that are not UTF-8
    # stay as they are, so that numbers under, say, a GBK header still read.
    text = raw.decode("utf-8-sig", errors="surrogateescape")
    lines = ((n, line.strip()) for n, line in enumerate(text.splitlines(), 1))
    lines = [(n, line) for n, line in lines if line and not line.startswith("#")]
    if not lines:
        raise FileError("holds no numbers")
    first = lines[0][1]
    sep = next((s for s in (";", ",", "\t") if s in first), None)
    head = _fields(first, sep)
    header = None
    if isinstance(column, str) and not column.isdigit():
        if all(_number(f) is not None for f in head):
            raise FileError("has no header line, so no column is named %r" % column)
        named = [i for i, name in enumerate(head) if name == column]
        if len(named) != 1:
            raise FileError("has %s named %r (its columns: %s)"
                            % ("no column" if not named else "%d columns" % len(named), column,
                               ", ".join(head)))
        header, index = head, named[0]
    elif column is not None:
        index = int(column) - 1
        if index < 0:
            raise FileError("--column counts from 1")
        if index >= len(head):
            raise FileError("has %d column%s; there is no column %d"
                            % (len(head), "" if len(head) == 1 else "s", index + 1))
        if _number(head[index]) is None:
            header = head
    else:
        if len(head) > 1:
            named = "" if all(_number(f) is not None for f in head) else " (%s)" % ", ".join(head)
            raise FileError("has %d columns%s: say which with --column" % (len(head), named))
        index = 0
        if _number(head[0]) is None:
            header = head
    rows = lines[1:] if header is not None else lines
    if not rows:
        raise FileError("holds no numbers below its header")
    values = np.empty(len(rows))
    where = (lambda n: "line %d" % n) if len(head) == 1 and column is None else \
        (lambda n: "line %d, column %d" % (n, index + 1))
    split = str.split if sep is None else (lambda line: line.split(sep))
    for k, (n, line) in enumerate(rows):
        fields = split(line)
        if index >= len(fields):
            raise FileError("line %d has %d field%s, and column %d is not among them"
                            % (n, len(fields), "" if len(fields) == 1 else "s", index + 1))
        if column is None and len(fields) > 1:
            raise FileError("line %d has %d columns where line %d has 1: say which with --column"
                            % (n, len(fields), rows[0][0]))
        field = fields[index].strip()
        if field.startswith('"'):
            field = field.strip('"').strip()
        # float() inline: a million rows take a second, not two.
        try:
            value = float(field)
        except ValueError:
            if not field:
                raise FileError("%s is empty" % where(n)) from None
            raise FileError("%s: %s is not a number" % (where(n), _shown(field))) from None
        if not math.isfinite(value):
            raise FileError("%s: %s is not a finite number" % (where(n), _shown(field)))
        values[k] = value
    return _signal(values), None


# -- binary formats -----------------------------------------------------------------


def read_npy(path):
    """A NumPy .npy file of one array: 1-D, or one row or one column."""
    try:
        arr = np.load(path, allow_pickle=False)
    except ValueError as exc:
        if "allow_pickle" in str(exc):
            raise FileError("holds Python objects, not numbers (or is not a .npy file)") from None
        raise FileError("is not a NumPy .npy file (%s)" % exc) from None
    if not isinstance(arr, np.ndarray):  # an .npz archive under another name
        arr.close()
        raise FileError("is an .npz archive, not a .npy file")
    return _vector(arr, "its array"), None


def read_wav(path, channel=None):
    """A WAV file's samples as stored (integers keep their range, e.g.
    -32768 to 32767 for 16 bits) and its own rate."""
    from scipy.io import wavfile

    with warnings.catch_warnings():
        # Chunks that scipy skips (metadata, cue points) are no concern here.
        warnings.simplefilter("ignore", wavfile.WavFileWarning)
        try:
            rate, data = wavfile.read(path)
        except ValueError as exc:
            raise FileError("is not a WAV file that can be read (%s)" % exc) from None
    channels = 1 if data.ndim == 1 else data.shape[1]
    if channel is None:
        if channels > 1:
            raise FileError("has %d channels: say which with --channel (1 to %d)" % (channels, channels))
        channel = 1
    if not 1 <= channel <= channels:
        raise FileError("has %d channel%s; there is no channel %d"
                        % (channels, "" if channels == 1 else "s", channel))
    samples = data if data.ndim == 1 else data[:, channel - 1]
    if not rate > 0:
        raise FileError("says its rate is %r Hz" % rate)
    return _signal(samples), float(rate)


def read_mat(path, var=None):
    """A MATLAB .mat file (v4 to v7; v7.3 is HDF5): the variable `var`, or
    the one numeric vector it holds."""
    from scipy.io import loadmat

    try:
        contents = loadmat(path)
    except NotImplementedError:
        raise FileError("is a MATLAB v7.3 (HDF5) file, which cannot be read here: save it with "
                        "save(..., '-v7')") from None
    except (ValueError, TypeError) as exc:
        raise FileError("is not a MATLAB .mat file (%s)" % exc) from None
    variables = {k: v for k, v in contents.items() if not k.startswith("__")}
    listed = ", ".join("%s (%s)" % (k, _describe(v)) for k, v in sorted(variables.items())) or "none"
    if var is None:
        vectors = sorted(k for k, v in variables.items() if _is_vector(v))
        if len(vectors) != 1:
            raise FileError("holds %s: say which with --var (its variables: %s)"
                            % ("no numeric vector" if not vectors else "%d numeric vectors" % len(vectors),
                               listed))
        var = vectors[0]
    elif var not in variables:
        raise FileError("holds no variable %r (its variables: %s)" % (var, listed))
    return _vector(variables[var], "its variable %r" % var), None


FORMATS = {".csv": read_text, ".txt": read_text, ".npy": read_npy, ".wav": read_wav, ".mat": read_mat}
# The formats that hold no sampling rate: --fs gives it.
NEED_RATE = (".csv", ".txt", ".npy", ".mat")
