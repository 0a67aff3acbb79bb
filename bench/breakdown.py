"""Where each function's time goes: its statements timed one by one, as
plain Python with the same library calls (the floor's statements), so that
the module's own share can be set beside them.

kFFT and kEMD: each statement timed alone with timeit (minimum of repeats).
pEMD and pEMDandFFT: one timeline per call, a clock read between groups of
statements (each read costs well under a microsecond, the groups take
milliseconds), the minimum per group over the calls.
"""
import gc
import time
import timeit

import numpy as np
from PyEMD import EMD
import pylab as plt

KFFT_STEPS = [
    ("fft_x = np.fft.fft(data)", "np.fft.fft(data)"),
    ("y = abs(fft_x)/len(data)*2", "abs(fft_x)/len(data)*2"),
    ("label_x = np.linspace(0, H-1, H)", "np.linspace(0, int(len(data)//2)-1, int(len(data)//2))"),
    ("amp = y[0:H]", "y[0:int(len(data)//2)]"),
    ("fre = label_x/len(data)*fs", "label_x/len(data)*fs"),
]


def _best(stmt, ns, target=0.02, repeat=7):
    t = timeit.Timer(stmt, globals=ns)
    n, _ = t.autorange()
    n = max(1, int(n * target / 0.2))
    return min(t.repeat(repeat, n)) / n


def kfft(n, whole):
    """[(statement, seconds)] for kFFT at length n, plus the whole call of
    each callable in `whole` ({label: callable})."""
    data = np.random.default_rng(n).standard_normal(n)
    ns = {"np": np, "data": data, "fs": 1000}
    ns["fft_x"] = np.fft.fft(data)
    ns["y"] = abs(ns["fft_x"]) / len(data) * 2
    ns["label_x"] = np.linspace(0, n // 2 - 1, n // 2)
    rows = [(label, _best(stmt, ns)) for label, stmt in KFFT_STEPS]
    for label, f in whole.items():
        rows.append((label, _best("f(data, fs)", {"f": f, "data": data, "fs": 1000})))
    return rows


def kemd(data, whole):
    ns = {"EMD": EMD, "data": data}
    emd = EMD()
    rows = [("emd = EMD()", _best("EMD()", ns)),
            ("imf = emd(data)", _best("emd(data)", {"emd": emd, "data": data}, target=0.05))]
    for label, f in whole.items():
        rows.append((label, _best("f(data)", {"f": f, "data": data}, target=0.05)))
    return rows


def _timeline(two_columns, data, imf, fs, mark):
    mark("start")
    t = np.arange(1/fs, (len(data)+1)/fs, 1/fs)[:len(data)]
    mark("time axis (np.arange)")
    imfNum = imf.shape[0]
    fig, axes = plt.subplots(imfNum + 1, 2) if two_columns else plt.subplots(imfNum + 1)
    mark("plt.subplots")
    fig.suptitle("EMD分解")
    mark("fig.suptitle")
    left = axes[0, 0] if two_columns else axes[0]
    left.plot(t, data)
    mark("plot calls")
    left.set_ylabel("原始数据")
    left.set_xticks([])
    mark("labels, titles, ticks")
    if two_columns:
        amp, fre = spectrum(data, fs)
        mark("spectra (the kFFT calls)")
        axes[0, 1].plot(fre, amp)
        mark("plot calls")
        axes[0, 1].set_xticks([])
        axes[0, 1].set_title("对应频谱")
        mark("labels, titles, ticks")
    for num, imfone in enumerate(imf):
        if two_columns:
            amp, fre = spectrum(imfone, fs)
            mark("spectra (the kFFT calls)")
        row = axes[num + 1, 0] if two_columns else axes[num + 1]
        row.plot(t, imfone, label="IMF %s" % (num + 1))
        if two_columns:
            axes[num + 1, 1].plot(fre, amp)
        mark("plot calls")
        if num == imfNum - 1:
            row.set_xlabel("时间(s)")
            row.set_ylabel("res")
            if two_columns:
                axes[num + 1, 1].set_xlabel("频率(Hz)")
        else:
            row.set_xticks([])
            if two_columns:
                axes[num + 1, 1].set_xticks([])
            row.set_ylabel("IMF %s" % (num + 1))
        mark("labels, titles, ticks")
    plt.show(block=True)
    mark("plt.show")


def spectrum(x, fs):
    fft_x = np.fft.fft(x)
    y = abs(fft_x)/len(x)*2
    label_x = np.linspace(0, int(len(x)//2)-1, int(len(x)//2))
    return y[0:int(len(x)//2)], label_x/len(x)*fs


def drawing(two_columns, data, imf, calls=8):
    """{group: seconds per call}, the minimum over `calls` calls, summed per group."""
    best = {}
    for _ in range(calls):
        marks = []
        clock = time.perf_counter
        _timeline(two_columns, data, imf, 1000, lambda label: marks.append((label, clock())))
        per = {}
        for (_, t0), (label, t1) in zip(marks, marks[1:]):
            per[label] = per.get(label, 0.0) + (t1 - t0)
        for k, v in per.items():
            best[k] = min(best.get(k, v), v)
        plt.close("all")
        gc.collect()
    return best
