"""The calls the drawing functions make, in order and with their arguments,
against recording stand-ins for `plt`, `kFFT` and `kEMD`; and the line that a
failure at each of those calls carries."""
import collections
import types

import numpy as np
import pytest

from standins import (
    DATA,
    N_SAMPLES,
    Array,
    EmptyList,
    Fault,
    Is,
    assert_calls,
    call,
    failing_decomposer,
    fixed_imf,
)
from tracebacks import module_entries

RATE = 4


def rate_axis(rate, n):
    return np.arange(1 / rate, (n + 1) / rate, 1 / rate)[:n]


def expected_pemd(rows, data, t, imf):
    calls = [
        ("kEMD", "kEMD", (Is(data),), {}),
        ("plt", "subplots", (rows + 1,), {}),
        ("fig", "suptitle", ("EMD分解",), {}),
        (0, "plot", (t, Is(data)), {}),
        (0, "set_ylabel", ("原始数据",), {}),
        (0, "set_xticks", (EmptyList(),), {}),
    ]
    for k in range(1, rows + 1):
        calls.append((k, "plot", (t, Array(imf[k - 1])), {"label": f"IMF {k}"}))
        if k == rows:
            calls += [(k, "set_xlabel", ("时间(s)",), {}), (k, "set_ylabel", ("res",), {})]
        else:
            calls += [(k, "set_xticks", (EmptyList(),), {}), (k, "set_ylabel", (f"IMF {k}",), {})]
    calls.append(("plt", "show", (), {"block": True}))
    return calls


def expected_pemdandfft(rows, data, t, fs, imf, log, spectra):
    """`spectra` are the pairs the kFFT spy handed back; `log` supplies the
    row objects kFFT received, which the time plot must get as well."""
    row_args = [c.args[0] for c in log if c.name == "kFFT"][1:]
    calls = [
        ("kEMD", "kEMD", (Is(data),), {}),
        ("plt", "subplots", (rows + 1, 2), {}),
        ("fig", "suptitle", ("EMD分解",), {}),
        ((0, 0), "plot", (t, Is(data)), {}),
        ((0, 0), "set_ylabel", ("原始数据",), {}),
        ((0, 0), "set_xticks", (EmptyList(),), {}),
        ("kFFT", "kFFT", (Is(data), Is(fs)), {}),
        ((0, 1), "plot", (Is(spectra[0][1]), Is(spectra[0][0])), {}),
        ((0, 1), "set_xticks", (EmptyList(),), {}),
        ((0, 1), "set_title", ("对应频谱",), {}),
    ]
    for k in range(1, rows + 1):
        row = row_args[k - 1] if k - 1 < len(row_args) else None
        amp, fre = spectra[k] if k < len(spectra) else (None, None)
        calls += [
            ("kFFT", "kFFT", (Array(imf[k - 1]), Is(fs)), {}),
            ((k, 0), "plot", (t, Is(row)), {"label": f"IMF {k}"}),
            ((k, 1), "plot", (Is(fre), Is(amp)), {}),
        ]
        if k == rows:
            calls += [
                ((k, 0), "set_xlabel", ("时间(s)",), {}),
                ((k, 0), "set_ylabel", ("res",), {}),
                ((k, 1), "set_xlabel", ("频率(Hz)",), {}),
            ]
        else:
            calls += [
                ((k, 0), "set_xticks", (EmptyList(),), {}),
                ((k, 1), "set_xticks", (EmptyList(),), {}),
                ((k, 0), "set_ylabel", (f"IMF {k}",), {}),
            ]
    calls.append(("plt", "show", (), {"block": True}))
    return calls


def expected_counts(func, n):
    if func == "pEMD":
        counts = {"plot": n + 1, "set_ylabel": n + 1, "set_xticks": n, "set_xlabel": 1}
    else:
        counts = {"kFFT": n + 1, "plot": 2 * (n + 1), "set_ylabel": n + 1,
                  "set_xticks": 2 * n, "set_xlabel": 2, "set_title": 1}
    return {**counts, "kEMD": 1, "subplots": 1, "suptitle": 1, "show": 1}


@pytest.mark.parametrize("rows", [1, 3])
@pytest.mark.parametrize("func", ["pEMD", "pEMDandFFT"])
def test_every_call_in_order(drawing_rig, func, rows):
    imf = drawing_rig.kemd.imf = fixed_imf(rows)
    data = DATA.copy()
    fs = RATE
    result = call(func, data, fs)

    assert result is imf
    log = drawing_rig.rec.log
    t = Array(rate_axis(RATE, N_SAMPLES))
    if func == "pEMD":
        expected = expected_pemd(rows, data, t, imf)
    else:
        expected = expected_pemdandfft(rows, data, t, fs, imf, log, drawing_rig.kfft.results)
    assert_calls(log, expected)
    assert collections.Counter(drawing_rig.rec.names()) == expected_counts(func, rows)
    # Each statement indexes the axes afresh: one lookup per axes call.
    assert len(drawing_rig.rec.keys) == sum(c.where not in ("plt", "fig", "kEMD", "kFFT") for c in log)

    # One time vector serves every time plot; every tick removal gets a list
    # of its own, still empty afterwards.
    time_plots = [c for c in log
                  if c.name == "plot" and (c.where in (0, (0, 0)) or "label" in c.kwargs)]
    assert len({id(c.args[0]) for c in time_plots}) == 1
    tick_lists = [c.args[0] for c in log if c.name == "set_xticks"]
    assert len({id(x) for x in tick_lists}) == len(tick_lists)
    assert all(x == [] for x in tick_lists)
    assert all(type(c.kwargs["label"]) is str for c in log if "label" in c.kwargs)


# (method, k-th call, line) with a three-row IMF array: rows 1 and 2 are
# ordinary component rows, row 3 is the residue row.
PEMD_FAILURES = [
    ("kEMD", 1, 79),
    ("subplots", 1, 83),
    ("suptitle", 1, 84),
    ("plot", 1, 87),
    ("set_ylabel", 1, 88),
    ("set_xticks", 1, 89),
    ("plot", 2, 92),
    ("set_xticks", 2, 97),
    ("set_ylabel", 2, 98),
    ("set_xticks", 3, 97),
    ("set_ylabel", 3, 98),
    ("plot", 4, 92),
    ("set_xlabel", 1, 94),
    ("set_ylabel", 4, 95),
    ("show", 1, 100),
]
PEMDANDFFT_FAILURES = [
    ("kEMD", 1, 125),
    ("subplots", 1, 129),
    ("suptitle", 1, 130),
    ("plot", 1, 133),
    ("set_ylabel", 1, 134),
    ("set_xticks", 1, 135),
    ("kFFT", 1, 137),
    ("plot", 2, 138),
    ("set_xticks", 2, 139),
    ("set_title", 1, 140),
    ("kFFT", 2, 143),
    ("plot", 3, 144),
    ("plot", 4, 145),
    ("set_xticks", 3, 151),
    ("set_xticks", 4, 152),
    ("set_ylabel", 2, 153),
    ("kFFT", 3, 143),
    ("set_ylabel", 3, 153),
    ("kFFT", 4, 143),
    ("plot", 7, 144),
    ("plot", 8, 145),
    ("set_xlabel", 1, 147),
    ("set_ylabel", 4, 148),
    ("set_xlabel", 2, 149),
    ("show", 1, 155),
]


@pytest.mark.parametrize(
    "func,method,k,line",
    [("pEMD", *case) for case in PEMD_FAILURES]
    + [("pEMDandFFT", *case) for case in PEMDANDFFT_FAILURES],
    ids=lambda v: str(v),
)
def test_failure_at_each_call_carries_its_line(drawing_rig, func, method, k, line):
    drawing_rig.rec.fail_at = (method, k)
    with pytest.raises(Fault) as info:
        call(func, DATA, RATE)

    assert info.value is drawing_rig.rec.raised
    assert module_entries(info.value) == [("modesift." + func, line)]
    names = drawing_rig.rec.names()
    # Nothing runs after the failing call; the figure is never shown.
    assert names.count(method) == k and names[-1] == method
    if method != "show":
        assert "show" not in names


@pytest.mark.parametrize(
    "func,emd_line,outer_line", [("pEMD", 35, 79), ("pEMD", 36, 79),
                                 ("pEMDandFFT", 35, 125), ("pEMDandFFT", 36, 125)]
)
def test_failing_decomposition_adds_both_module_entries(drawing_rig, ns, func, emd_line, outer_line):
    raised = KeyError("decomposer")
    ns.kEMD = drawing_rig.real_kemd
    ns.EMD = failing_decomposer(raised, in_constructor=emd_line == 35)
    with pytest.raises(KeyError) as info:
        call(func, DATA, RATE)

    assert info.value is raised
    assert module_entries(info.value) == [("modesift." + func, outer_line),
                                          ("modesift.kEMD", emd_line)]
    assert drawing_rig.rec.log == []  # no figure was asked for


@pytest.mark.parametrize("func,line", [("pEMD", 82), ("pEMDandFFT", 128)])
@pytest.mark.parametrize(
    "imf,error",
    [(fixed_imf(2).tolist(), AttributeError), (types.SimpleNamespace(shape=()), IndexError)],
    ids=["no-shape", "empty-shape"],
)
def test_imf_without_a_row_count(drawing_rig, func, line, imf, error):
    drawing_rig.kemd.imf = imf
    with pytest.raises(error) as info:
        call(func, DATA, RATE)

    assert module_entries(info.value) == [("modesift." + func, line)]
    assert drawing_rig.rec.names() == ["kEMD"]


class RowsThenFailure:
    """An IMF array stand-in whose iteration yields `good` rows, then raises
    (`good` None: `iter()` itself raises)."""

    def __init__(self, rows, good):
        self._rows = rows
        self._good = good
        self.shape = rows.shape
        self.raised = LookupError("row source")

    def __iter__(self):
        if self._good is None:
            raise self.raised
        return self._gen()

    def _gen(self):
        yield from self._rows[: self._good]
        raise self.raised


@pytest.mark.parametrize(
    "func,line,plots_per_row", [("pEMD", 91, 1), ("pEMDandFFT", 142, 2)]
)
@pytest.mark.parametrize("good", [None, 1])
def test_failing_row_iteration(drawing_rig, func, line, plots_per_row, good):
    imf = drawing_rig.kemd.imf = RowsThenFailure(fixed_imf(3), good)
    with pytest.raises(LookupError) as info:
        call(func, DATA, RATE)

    assert info.value is imf.raised
    assert module_entries(info.value) == [("modesift." + func, line)]
    names = drawing_rig.rec.names()
    assert names.count("plot") == plots_per_row * (1 + (good or 0))
    assert "show" not in names


class Counted:
    """An iterator over `items` that counts how many it has handed out."""

    def __init__(self, items, then=None):
        self._items = list(items)
        self._then = then
        self.taken = 0

    def __iter__(self):
        return self

    def __next__(self):
        if self.taken < len(self._items):
            self.taken += 1
            return self._items[self.taken - 1]
        if self._then is not None:
            raise self._then
        raise StopIteration


TOO_MANY = "too many values to unpack (expected 2)"

# (id, make the value from the pair (a, b), expected message or None, items
# an iterator must have handed out)
UNPACK_CASES = [
    ("tuple-2", lambda a, b: (a, b), None, None),
    ("list-2", lambda a, b: [a, b], None, None),
    ("iter-2", lambda a, b: Counted([a, b]), None, 2),
    ("tuple-3", lambda a, b: (a, b, None), TOO_MANY, None),
    ("list-3", lambda a, b: [a, b, None], TOO_MANY, None),
    ("iter-3", lambda a, b: Counted([a, b, None]), TOO_MANY, 3),
    ("iter-5", lambda a, b: Counted([a, b, 1, 2, 3]), TOO_MANY, 3),
    ("tuple-1", lambda a, b: (a,), "need more than 1 value to unpack", None),
    ("tuple-0", lambda a, b: (), "need more than 0 values to unpack", None),
    ("list-1", lambda a, b: [a], "need more than 1 value to unpack", None),
    ("iter-1", lambda a, b: Counted([a]), "need more than 1 value to unpack", 1),
    ("iter-0", lambda a, b: Counted([]), "need more than 0 values to unpack", 0),
]


@pytest.mark.parametrize("func,line", [("pEMD", 83), ("pEMDandFFT", 129)])
@pytest.mark.parametrize("case", UNPACK_CASES, ids=[c[0] for c in UNPACK_CASES])
def test_figure_and_axes_pair_unpacking(drawing_rig, func, line, case):
    _, make, message, taken = case
    made = []

    def result(fig, axes):
        made.append(make(fig, axes))
        return made[-1]

    drawing_rig.plt.subplots_result = result

    if message is None:
        assert call(func, DATA, RATE) is drawing_rig.kemd.imf
        assert drawing_rig.rec.log[2].name == "suptitle" and drawing_rig.rec.log[2].where == "fig"
        assert drawing_rig.rec.names()[-1] == "show"
    else:
        with pytest.raises(ValueError) as info:
            call(func, DATA, RATE)
        assert type(info.value) is ValueError and str(info.value) == message
        assert module_entries(info.value) == [("modesift." + func, line)]
        assert drawing_rig.rec.names() == ["kEMD", "subplots"]
    if taken is not None:
        assert made[0].taken == taken


def test_error_raised_by_the_pair_iteration_propagates_unchanged(drawing_rig):
    raised = RuntimeError("half a pair")
    drawing_rig.plt.subplots_result = lambda fig, axes: Counted([fig], then=raised)
    with pytest.raises(RuntimeError) as info:
        call("pEMD", DATA, RATE)
    assert info.value is raised
    assert module_entries(info.value) == [("modesift.pEMD", 83)]


@pytest.mark.parametrize(
    "index,line", [(0, 137), (1, 143), (3, 143)], ids=["signal", "row1", "residue"]
)
@pytest.mark.parametrize("case", UNPACK_CASES, ids=[c[0] for c in UNPACK_CASES])
def test_spectrum_pair_unpacking(drawing_rig, index, line, case):
    _, make, message, taken = case
    made = {}

    def replace(i, pair):
        if i != index:
            return pair
        made["value"] = make(*pair)
        made["pair"] = pair
        return made["value"]

    drawing_rig.kfft.replace = replace
    if message is None:
        assert call("pEMDandFFT", DATA, RATE) is drawing_rig.kemd.imf
        amp, fre = made["pair"]
        spectrum_plots = [c for c in drawing_rig.rec.log if c.name == "plot" and c.where[1] == 1]
        assert spectrum_plots[index].args[0] is fre and spectrum_plots[index].args[1] is amp
    else:
        with pytest.raises(ValueError) as info:
            call("pEMDandFFT", DATA, RATE)
        assert type(info.value) is ValueError and str(info.value) == message
        assert module_entries(info.value) == [("modesift.pEMDandFFT", line)]
        assert drawing_rig.rec.names()[-1] == "kFFT" and "show" not in drawing_rig.rec.names()
    if taken is not None:
        assert made["value"].taken == taken


def test_empty_row_fails_inside_kfft_with_both_entries(drawing_rig):
    # The real kFFT refuses a zero-length transform: its own entry (line 50)
    # sits inside the drawing function's entry for the row's kFFT statement.
    class Rows(list):
        shape = (1, 0)

    drawing_rig.kemd.imf = Rows([np.array([])])
    with pytest.raises(ValueError) as info:
        call("pEMDandFFT", DATA, RATE)
    assert module_entries(info.value) == [("modesift.pEMDandFFT", 143), ("modesift.kFFT", 50)]
