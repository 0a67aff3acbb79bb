"""The signals in one file, for the command-line program.

`read` gives a list of `Signal`s (one per channel asked for: a column, a
WAV channel, a variable, a row of an array) or, for the `.npz` that
`modesift decompose` wrote, one `Decomposition`. Whatever is wrong with a
file is a FileError whose text says what, worded to follow the file's name
("x.csv: line 7: 'abc' is not a number")."""
import collections
import csv
import io
import math
import os
import re
import stat
import struct
import warnings

import numpy as np

from . import _checks

__all__ = ["FORMATS", "NEED_RATE", "FileError", "Selection", "Signal", "Decomposition", "read"]


class FileError(Exception):
    """What is wrong with one input file, or with making its outputs."""


class Selection(collections.namedtuple(
        "Selection", "columns all_columns rows channels vars time_column fs_var skip_rows decimal")):
    """What to take from each file. columns: 1-based numbers (strings of
    digits) or header names, for text files and 2-D arrays; rows: 1-based
    numbers, for 2-D arrays; channels: 1-based, for WAV files; vars: .mat
    variables; time_column: the column of a text file holding each sample's
    time; fs_var: the .mat variable holding the rate; skip_rows: lines below
    a text file's header that hold no numbers; decimal: "." or ",", or None
    to tell from the numbers."""

    @property
    def several(self):
        """Whether the options ask for several channels of a file, each then
        named in its outputs (decided by the options, never by a file)."""
        return (self.all_columns or len(self.columns) > 1 or len(self.rows) > 1 or len(self.channels) > 1
                or len(self.vars) > 1)


Selection.__new__.__defaults__ = ((), False, (), (), (), None, None, 0, None)

# A signal read from a file: `label` names it in the output names when the
# options ask for several per file; `rate` is the file's own (None: it holds
# none).
Signal = collections.namedtuple("Signal", "label samples rate")
# The .npz that `modesift decompose` wrote: kEMD's rows, the rate, and
# whether the last row is a residue.
Decomposition = collections.namedtuple("Decomposition", "label imf rate residue")


def read(path, selection=Selection(), *, data=None, format=None):
    """The signals of the file at `path`, by its suffix (any case), or of
    `data` (the bytes of stdin) in `format`."""
    suffix = ("." + format.lower().lstrip(".")) if format else os.path.splitext(path)[1].lower()
    reader = FORMATS.get(suffix)
    if reader is None:
        raise FileError("unknown format %r (known: %s)" % (suffix or path, ", ".join(FORMATS)))
    try:
        with (io.BytesIO(data) if data is not None else _open_regular(path)) as f:
            return reader(f, selection)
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


KINDS = [(stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a FIFO (named pipe)"), (stat.S_ISCHR, "a character device"),
         (stat.S_ISBLK, "a block device"), (stat.S_ISSOCK, "a socket")]


def _open_regular(path):
    """The file at `path`, opened for reading only if it is a regular file:
    opening a FIFO would wait for a writer for ever, and a device may never
    end. Opened without waiting and checked on the open descriptor, so that
    what is read is what was checked."""
    fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0))
    try:
        mode = os.fstat(fd).st_mode
        if not stat.S_ISREG(mode):
            kind = next((name for test, name in KINDS if test(mode)), "not a regular file")
            raise FileError("is %s, not a regular file: give a file, or - with --format for stdin" % kind)
        if hasattr(os, "set_blocking") and hasattr(os, "O_NONBLOCK"):
            os.set_blocking(fd, True)
        return os.fdopen(fd, "rb")
    except BaseException:
        os.close(fd)
        raise


def _signal(values, where=""):
    """The checked samples: at least 2, all finite, in a new float64 array."""
    samples = np.array(values, dtype=np.float64)
    if samples.ndim != 1:
        raise FileError("%shas shape %s: a signal is one row or one column" % (where, _shape(samples)))
    if len(samples) < 2:
        raise FileError("%sholds %s: a signal needs at least 2 samples"
                        % (where, "no samples" if len(samples) == 0 else "only 1 sample"))
    bad = ~np.isfinite(samples)
    if bad.any():
        at = int(np.argmax(bad))
        raise FileError("%sholds a value that is not finite (%r, sample %d)" % (where, float(samples[at]), at + 1))
    return samples


def _shape(arr):
    return " x ".join(str(d) for d in arr.shape) or "()"


# -- text ---------------------------------------------------------------------------

# Separators tried in this order; the first found in every data line is the
# one (a semicolon or tab never belongs to a number; a comma may, as a
# decimal comma).
SEPARATORS = (";", "\t", ",", " ")


def _shown(field):
    return repr(field if len(field) <= 40 else field[:37] + "...")


def _is_number(field, decimal):
    try:
        return math.isfinite(float(field.replace(",", ".") if decimal == "," else field))
    except ValueError:
        return False


def _lines(raw):
    """(line number, text) of the lines that hold something: blank lines and
    comments (a first character '#') anywhere are skipped."""
    if b"\0" in raw:
        raise FileError("is not a text file")
    # A BOM (as spreadsheets write) is dropped; bytes that are not UTF-8
    # stay as they are, so that numbers under, say, a GBK header still read.
    text = raw.decode("utf-8-sig", errors="surrogateescape")
    lines = ((n, line.strip()) for n, line in enumerate(text.splitlines(), 1))
    return [(n, line) for n, line in lines if line and not line.startswith("#")]


def _separator(lines, decimal):
    """The separator found in every one of `lines` (None: one column)."""
    for sep in SEPARATORS:
        if sep == "," and decimal == ",":
            continue
        if all(sep in line for _, line in lines):
            return sep
    return None


def _split(lines, sep):
    """The fields of each line, quoted ones as csv reads them."""
    texts = [line for _, line in lines]
    if sep is None:
        return [[t] for t in texts]
    reader = csv.reader(texts, delimiter=sep, skipinitialspace=True) if sep == " " else \
        csv.reader(texts, delimiter=sep)
    return [[f.strip() for f in row] for row in reader]


class _Table:
    """A text file as header names (or None) and rows of fields."""

    def __init__(self, raw, selection):
        lines = _lines(raw)
        if not lines:
            raise FileError("holds no numbers")
        decimal = self.given_decimal = selection.decimal
        # The separator comes from the lines below the first, which may be a
        # header with a comma or a space in a name.
        body = lines[1 + selection.skip_rows:][:200] or lines[-1:]
        self.sep = _separator(body, decimal)
        first = _split(lines[:1], self.sep)[0]
        named = any(not _is_number(c, ".") and not c.isdigit() for c in
                    selection.columns + ((selection.time_column,) if selection.time_column else ()))
        numeric = all(_is_number(f, decimal or ".") or _is_number(f, ",") for f in first)
        if named and numeric:
            raise FileError("has no header line, so no column has a name")
        self.header = None if numeric else first
        start = 0 if numeric else 1
        if selection.skip_rows:
            if len(lines) <= start + selection.skip_rows:
                raise FileError("has %d line%s below its header, all skipped by --skip-rows %d"
                                % (len(lines) - start, "" if len(lines) - start == 1 else "s",
                                   selection.skip_rows))
            start += selection.skip_rows
        self.lines = lines[start:]
        if not self.lines:
            raise FileError("holds no numbers below its header")
        self.rows = _split(self.lines, self.sep)
        self.width = len(self.rows[0])
        for (n, _), row in zip(self.lines, self.rows):
            if len(row) != self.width:
                raise FileError("line %d has %d field%s where line %d has %d%s"
                                % (n, len(row), "" if len(row) == 1 else "s", self.lines[0][0], self.width,
                                   "" if self.sep is None else " (separated by %r)" % self.sep))
        self.skipped = start - (0 if numeric else 1)
        if self.header is not None and len(self.header) != self.width and (
                selection.columns or selection.time_column or self.width > 1):
            raise FileError("its header names %d column%s, its lines hold %d fields (separated by %r)%s"
                            % (len(self.header), "" if len(self.header) == 1 else "s", self.width, self.sep,
                               " (decimal commas? say --decimal ,)" if self.sep == "," and decimal is None else ""))

    def index(self, column):
        """The 0-based index of a column given by number or header name."""
        if column.isdigit():
            k = int(column) - 1
            if k >= self.width:
                raise FileError("has %d column%s; there is no column %d"
                                % (self.width, "" if self.width == 1 else "s", k + 1))
            return k
        names = [i for i, name in enumerate(self.header or ()) if name == column]
        if len(names) != 1 or len(self.header) != self.width:
            raise FileError("has %s named %r (its columns: %s)"
                            % ("no column" if not names else "%d columns" % len(names), column,
                               ", ".join(self.header or ())))
        return names[0]

    def label(self, k):
        """The name of column k in output names: its header name, made safe
        for a file name, else its number."""
        name = self.header[k] if self.header and len(self.header) == self.width else ""
        return _safe_label(name) or str(k + 1)

    def where(self, n, k):
        return "line %d" % n if self.width == 1 else "line %d, column %d" % (n, k + 1)

    def numbers(self, k, decimal):
        """Column k as float64, with what is wrong named by its line."""
        fields = [row[k] for row in self.rows]
        try:
            values = np.array(fields if decimal != "," else [f.replace(",", ".") for f in fields],
                              dtype=np.float64)
        except ValueError:
            values = None
        if values is not None and np.isfinite(values).all():
            return values
        for i, ((n, _), field) in enumerate(zip(self.lines, fields)):
            if _is_number(field, decimal):
                continue
            if not field:
                raise FileError("%s is empty" % self.where(n, k))
            try:
                float(field.replace(",", ".") if decimal == "," else field)
                raise FileError("%s: %s is not a finite number" % (self.where(n, k), _shown(field)))
            except ValueError:
                pass
            raise FileError("%s: %s is not a number%s" % (self.where(n, k), _shown(field), self.hint(i, k, field,
                                                                                                      decimal)))
        raise AssertionError("a column that did not convert holds only numbers")

    def hint(self, i, k, field, decimal):
        """What may fix a field that is not a number: the lines above the
        numbers skipped, or decimal commas said."""
        if self.given_decimal is None and "," in field and _is_number(field, ","):
            return " (decimal commas? say --decimal ,)"
        fields = [row[k] for row in self.rows]
        leading = next((j for j, f in enumerate(fields) if _is_number(f, decimal or ".")), None)
        if leading is not None and i < leading and all(_is_number(f, decimal or ".") for f in fields[leading:]):
            return " (the numbers start %d line%s below: skip %s with --skip-rows %d)" % (
                leading - i, "" if leading - i == 1 else "s", "it" if leading == 1 else "them",
                self.skipped + leading)
        return ""


def _safe_label(name):
    """A header name as a part of a file name: letters, digits, '-' and '_'
    kept, anything else (a '/', a '.', a space) an '_'."""
    return re.sub(r"[^\w\-]+", "_", name, flags=re.UNICODE).strip("_")


def _decimal_of(table, columns, decimal):
    """The decimal mark: as given, else a comma where the numbers have
    commas and none a point, the separator not being a comma; said."""
    if decimal is not None or table.sep == ",":
        return decimal or "."
    fields = [row[k] for row in table.rows[:1000] for k in columns]
    if any("," in f for f in fields) and not any("." in f for f in fields) and \
            all(_is_number(f, ",") for f in fields):
        warnings.warn("read with decimal commas ('%s' as %s); --decimal , says so and silences this"
                      % (next(f for f in fields if "," in f), next(f for f in fields if "," in f).replace(",", ".")))
        return ","
    return "."


def read_text(f, selection):
    """Numbers in one column, or in several separated by semicolons, tabs,
    commas or spaces (the data lines tell which), quoted or not. The first
    line is a header when it is not all numbers; --skip-rows lines below it
    are skipped; blank lines and lines starting with '#' are skipped
    anywhere."""
    table = _Table(f.read(), selection)
    time_index = table.index(selection.time_column) if selection.time_column else None
    if selection.all_columns:
        chosen = [k for k in range(table.width) if k != time_index]
    elif selection.columns:
        chosen = [table.index(c) for c in selection.columns]
    else:
        data = [k for k in range(table.width) if k != time_index]
        if len(data) > 1:
            named = " (%s)" % ", ".join(table.header) if table.header else ""
            raise FileError("has %d columns%s: say which with --column, or --all-columns"
                            % (table.width, named))
        chosen = data
    if not chosen:
        raise FileError("has no column besides its time column")
    if time_index in chosen:
        raise FileError("column %d is its time column (--time-column), not a signal" % (time_index + 1))
    decimal = _decimal_of(table, chosen + ([time_index] if time_index is not None else []), selection.decimal)
    rate = None
    if time_index is not None:
        times = table.numbers(time_index, decimal)
        where = "its time column (%s)" % selection.time_column
        try:
            axis = _checks.time_axis(times, len(times), name=where)
        except ValueError as exc:
            raise FileError(str(exc)) from None
        if axis.spread:
            warnings.warn(_checks.uneven_text(where, axis))
        rate = axis.rate
    labels = _unique([table.label(k) for k in chosen], [str(k + 1) for k in chosen])
    return [Signal(label, _signal(table.numbers(k, decimal)), rate) for label, k in zip(labels, chosen)]


def _unique(labels, fallback):
    """The labels, each made its fallback where two would be the same."""
    seen = collections.Counter(labels)
    return [fb if seen[label] > 1 else label for label, fb in zip(labels, fallback)]


# -- arrays ---------------------------------------------------------------------------


def _kind(arr, what):
    if not isinstance(arr, np.ndarray) or arr.dtype == object:
        raise FileError("%s holds Python objects, not numbers" % what)
    if np.iscomplexobj(arr):
        raise FileError("%s holds complex numbers: a signal is real" % what)
    if not np.issubdtype(arr.dtype, np.number):
        raise FileError("%s holds %s values, not numbers" % (what, arr.dtype))


def _from_array(arr, what, selection, label=None):
    """The signals of one array: a vector is one; a 2-D array gives the
    rows (--row) or columns (--column) asked for, and is never flattened."""
    _kind(arr, what)
    if arr.ndim == 0 or arr.ndim > 2:
        raise FileError("%s has shape %s: a signal is one row or one column" % (what, _shape(arr)))
    columns = [c for c in selection.columns]
    if arr.ndim == 1 or (not selection.rows and not columns and not selection.all_columns):
        if arr.ndim == 2 and min(arr.shape) > 1:
            raise FileError("%s has shape %s: say which rows or columns with --row or --column (1 is the first)"
                            % (what, _shape(arr)))
        return [Signal(label, _signal(arr.reshape(-1), what + " "), None)]
    picked = []
    for c in columns:
        if not c.isdigit():
            raise FileError("%s has no column names: --column %s is for text files" % (what, c))
    if selection.all_columns:
        columns = [str(k + 1) for k in range(arr.shape[1])]
    for axis, name, given in ((0, "row", selection.rows), (1, "column", columns)):
        for k in given:
            k = int(k)
            if not 1 <= k <= arr.shape[axis]:
                raise FileError("%s has shape %s; there is no %s %d" % (what, _shape(arr), name, k))
            part = "%s%d" % (name, k)
            picked.append(("%s-%s" % (label, part) if label else part,
                           arr[k - 1] if axis == 0 else arr[:, k - 1]))
    return [Signal(part, _signal(values, "%s, %s, " % (what, part.split("-")[-1])), None) for part, values in picked]


def read_npy(f, selection):
    """A NumPy .npy file of one array: a vector, or a 2-D array with --row
    or --column."""
    try:
        arr = np.load(f, allow_pickle=False)
    except ValueError as exc:
        if "allow_pickle" in str(exc):
            raise FileError("holds Python objects, not numbers (or is not a .npy file)") from None
        raise FileError("is not a NumPy .npy file (%s)" % exc) from None
    if not isinstance(arr, np.ndarray):  # an .npz archive under another name
        arr.close()
        raise FileError("is an .npz archive, not a .npy file")
    return _from_array(arr, "its array", selection)


def read_npz(f, selection):
    """The .npz that `modesift decompose` wrote: its decomposition."""
    try:
        archive = np.load(f, allow_pickle=False)
    except ValueError as exc:
        raise FileError("is not a NumPy .npz file (%s)" % exc) from None
    if not hasattr(archive, "files"):
        raise FileError("is a .npy file, not an .npz archive")
    with archive:
        missing = [k for k in ("imf", "fs", "residue") if k not in archive.files]
        if missing:
            raise FileError("is not what modesift decompose writes: it holds no %s (it holds %s)"
                            % (" or ".join(missing), ", ".join(archive.files) or "nothing"))
        imf, fs, residue = archive["imf"], archive["fs"], archive["residue"]
    _kind(imf, "its imf")
    if imf.ndim != 2 or imf.shape[1] < 2:
        raise FileError("its imf has shape %s: kEMD's rows of 2 samples or more" % _shape(imf))
    if not np.isfinite(imf).all():
        raise FileError("its imf holds a value that is not finite")
    rate = float(fs) if fs.shape == () and np.issubdtype(fs.dtype, np.number) else None
    if rate is None or not (math.isfinite(rate) and rate > 0):
        raise FileError("its fs is not a rate in Hz (%r)" % (fs.tolist(),))
    if residue.shape != () or residue.dtype != np.bool_:
        raise FileError("its residue is not True or False (%r)" % (residue.tolist(),))
    return [Decomposition(None, np.asarray(imf, dtype=np.float64), rate, bool(residue))]


# -- WAV ----------------------------------------------------------------------------

WAV_FORMATS = {1: "integer", 3: "float"}


def _wav_layout(raw):
    """(format tag, channels, rate, container bytes per sample, the data's
    bytes as the header says, the data's bytes in the file) from the RIFF
    chunks; None where they cannot be found (scipy then says why)."""
    if len(raw) < 12 or raw[:4] not in (b"RIFF", b"RIFX") or raw[8:12] != b"WAVE":
        return None
    order = "<" if raw[:4] == b"RIFF" else ">"
    at, fmt = 12, None
    while at + 8 <= len(raw):
        chunk, size = raw[at:at + 4], struct.unpack(order + "I", raw[at + 4:at + 8])[0]
        body = raw[at + 8:at + 8 + size]
        if chunk == b"fmt " and len(body) >= 16:
            tag, channels, rate, _, align, _ = struct.unpack(order + "HHIIHH", body[:16])
            if tag == 0xFFFE and len(body) >= 26:  # WAVE_FORMAT_EXTENSIBLE: the sub-format's tag
                tag = struct.unpack(order + "H", body[24:26])[0]
            fmt = (tag, channels, rate, align // channels if channels else 0)
        elif chunk == b"data" and fmt is not None:
            return fmt + (size, len(body))
        at += 8 + size + (size & 1)
    return None


def read_wav(f, selection):
    """A WAV file's samples as stored (integers keep their range: 16-bit
    -32768 to 32767, 24-bit +-2**23, 8-bit 0 to 255; floats as they are)
    and its own rate."""
    from scipy.io import wavfile

    raw = f.read()
    layout = _wav_layout(raw)
    if layout is not None:
        tag, channels, _, width, declared, present = layout
        frame = width * channels
        if frame and present < declared:
            raise FileError("is cut short: its header says %d samples per channel, the file holds %d"
                            % (declared // frame, present // frame))
        if frame and declared % frame:
            raise FileError("is inconsistent: its data is %d bytes, not a whole number of %d-byte frames"
                            % (declared, frame))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", wavfile.WavFileWarning)
        try:
            rate, data = wavfile.read(io.BytesIO(raw))
        except ValueError as exc:
            raise FileError("is not a WAV file that can be read (%s)" % exc) from None
    for w in caught:
        # Chunks scipy skips (metadata, cue points) are no concern; an end
        # before the header's end is a damaged file.
        if issubclass(w.category, wavfile.WavFileWarning) and "not understood" not in str(w.message):
            raise FileError("is damaged: %s" % w.message)
        if not issubclass(w.category, wavfile.WavFileWarning):
            warnings.warn_explicit(w.message, w.category, w.filename, w.lineno)
    if layout is not None and layout[0] == 1 and layout[3] > 2 and data.dtype.kind == "i" \
            and layout[3] < data.dtype.itemsize:
        # scipy puts 3-byte (and 5- to 7-byte) samples in the high bytes of
        # a wider integer: shifted back, they are the samples as stored.
        data = data >> (8 * (data.dtype.itemsize - layout[3]))
    if not rate > 0:
        raise FileError("says its rate is %r Hz" % rate)
    count = 1 if data.ndim == 1 else data.shape[1]
    if selection.all_columns:
        wanted = list(range(1, count + 1))
    elif selection.channels:
        wanted = list(selection.channels)
    elif count > 1:
        raise FileError("has %d channels: say which with --channel (1 to %d), or --all-columns" % (count, count))
    else:
        wanted = [1]
    signals = []
    for k in wanted:
        if not 1 <= k <= count:
            raise FileError("has %d channel%s; there is no channel %d" % (count, "" if count == 1 else "s", k))
        samples = data if data.ndim == 1 else data[:, k - 1]
        signals.append(Signal(str(k), _signal(samples), float(rate)))
    return signals


# -- MATLAB -------------------------------------------------------------------------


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


V73_NEEDS_H5PY = ("is a MATLAB v7.3 (HDF5) file, which needs h5py (pip install \"modesift[mat73]\"), "
                  "or save it with save(..., '-v7')")


def _mat73(raw):
    """The numeric variables of a MATLAB v7.3 file (HDF5), in MATLAB's
    orientation (HDF5 holds them transposed)."""
    try:
        import h5py
    except ImportError:
        raise FileError(V73_NEEDS_H5PY) from None
    variables = {}
    with h5py.File(io.BytesIO(raw), "r") as h5:
        for name, item in h5.items():
            if name.startswith("#") or not isinstance(item, h5py.Dataset):
                variables[name] = "%s (not read)" % ("group" if isinstance(item, h5py.Group) else "item")
                continue
            value = item[()]
            variables[name] = value.T if isinstance(value, np.ndarray) else np.asarray(value)
    return variables


def read_mat(f, selection):
    """A MATLAB .mat file: v4 to v7 with scipy, v7.3 (HDF5) with h5py; the
    variables --var names, or the one numeric vector it holds; the rate
    from --fs-var."""
    from scipy.io import loadmat

    raw = f.read()
    try:
        contents = loadmat(io.BytesIO(raw))
    except NotImplementedError:
        contents = _mat73(raw)
    except (ValueError, TypeError) as exc:
        raise FileError("is not a MATLAB .mat file (%s)" % exc) from None
    variables = {k: v for k, v in contents.items() if not k.startswith("__")}
    listed = ", ".join("%s (%s)" % (k, v if isinstance(v, str) else _describe(v))
                       for k, v in sorted(variables.items())) or "none"
    rate = None
    if selection.fs_var:
        if selection.fs_var not in variables:
            raise FileError("holds no variable %r for --fs-var (its variables: %s)" % (selection.fs_var, listed))
        value = variables[selection.fs_var]
        if not (isinstance(value, np.ndarray) and value.size == 1 and np.issubdtype(value.dtype, np.number)
                and not np.iscomplexobj(value) and math.isfinite(float(value.reshape(-1)[0]))
                and float(value.reshape(-1)[0]) > 0):
            raise FileError("its variable %r (--fs-var) is not a rate in Hz (%s)"
                            % (selection.fs_var, _describe(value)))
        rate = float(value.reshape(-1)[0])
    names = list(selection.vars)
    if not names:
        vectors = sorted(k for k, v in variables.items() if _is_vector(v) and k != selection.fs_var)
        arrays = [k for k, v in variables.items() if isinstance(v, np.ndarray) and v.ndim == 2
                  and min(v.shape) > 1 and np.issubdtype(v.dtype, np.number)]
        if len(vectors) == 1 and not (selection.rows or selection.columns or selection.all_columns):
            names = vectors
        elif len(vectors) + len(arrays) == 1 and arrays:
            names = arrays
        else:
            raise FileError("holds %s: say which with --var (its variables: %s)"
                            % ("no numeric vector" if not vectors else "%d numeric vectors" % len(vectors),
                               listed))
    signals = []
    for name in names:
        if name not in variables or isinstance(variables[name], str):
            raise FileError("holds no variable %r (its variables: %s)" % (name, listed))
        label = name if len(selection.vars) > 1 else None
        found = _from_array(variables[name], "its variable %r" % name, selection, label)
        signals.extend(Signal(s.label, s.samples, rate) for s in found)
    return signals


FORMATS = {".csv": read_text, ".tsv": read_text, ".txt": read_text, ".npy": read_npy, ".wav": read_wav,
           ".mat": read_mat, ".npz": read_npz}
# The formats that hold no sampling rate of their own: --fs gives it (or,
# for text, --time-column; for .mat, --fs-var).
NEED_RATE = (".csv", ".tsv", ".txt", ".npy", ".mat")
