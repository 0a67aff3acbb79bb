"""The four functions written as plain Python: the code a user would run in
place of the extension module, statement for statement, and the baseline the
benchmark holds the module against.

The module's tests compare its parameters and local names with these
functions' (their docstrings with the stubs', which carry them).

Module-level names are reached the way the module reaches them: `np`, `plt`,
`EMD`, `kEMD` and `kFFT` are globals of this file, so the benchmark can bind
the same stand-ins here as in `modesift`.
"""
from PyEMD import EMD
import numpy as np
from scipy.signal import hilbert  # noqa: F401  (the module imports it too)
import pylab as plt


def kEMD(data):
    emd = EMD()
    imf = emd(data)
    return imf


def kEMD_positional(data, /):
    """kEMD as a user would have to write it to refuse `data=` like the module."""
    emd = EMD()
    imf = emd(data)
    return imf


def kFFT(data, fs):
    fft_x = np.fft.fft(data)
    y = abs(fft_x)/len(data)*2
    label_x = np.linspace(0, int(len(data)//2)-1, int(len(data)//2))
    amp = y[0:int(len(data)//2)]
    fre = label_x/len(data)*fs
    return amp, fre


def pEMD(data, FsOrT):
    if isinstance(FsOrT, (int, float)):
        t = np.arange(1/FsOrT, (len(data)+1)/FsOrT, 1/FsOrT)[:len(data)]
    else:
        t = FsOrT
    imf = kEMD(data)
    imfNum = imf.shape[0]
    fig, axes = plt.subplots(imfNum + 1)
    fig.suptitle("EMD分解")
    axes[0].plot(t, data)
    axes[0].set_ylabel("原始数据")
    axes[0].set_xticks([])
    for num, imfone in enumerate(imf):
        axes[num + 1].plot(t, imfone, label="IMF %s" % (num + 1))
        if num == imfNum - 1:
            axes[num + 1].set_xlabel("时间(s)")
            axes[num + 1].set_ylabel("res")
        else:
            axes[num + 1].set_xticks([])
            axes[num + 1].set_ylabel("IMF %s" % (num + 1))
    plt.show(block=True)
    return imf


def pEMDandFFT(data, FsOrT):
    if isinstance(FsOrT, (int, float)):
        t = np.arange(1/FsOrT, (len(data)+1)/FsOrT, 1/FsOrT)[:len(data)]
        fs = FsOrT
    else:
        t = FsOrT
        fs = 1/(t[1] - t[0])
    imf = kEMD(data)
    imfNum = imf.shape[0]
    fig, axes = plt.subplots(imfNum + 1, 2)
    fig.suptitle("EMD分解")
    axes[0, 0].plot(t, data)
    axes[0, 0].set_ylabel("原始数据")
    axes[0, 0].set_xticks([])
    amp, fre = kFFT(data, fs)
    axes[0, 1].plot(fre, amp)
    axes[0, 1].set_xticks([])
    axes[0, 1].set_title("对应频谱")
    for num, imfone in enumerate(imf):
        amp, fre = kFFT(imfone, fs)
        axes[num + 1, 0].plot(t, imfone, label="IMF %s" % (num + 1))
        axes[num + 1, 1].plot(fre, amp)
        if num == imfNum - 1:
            axes[num + 1, 0].set_xlabel("时间(s)")
            axes[num + 1, 0].set_ylabel("res")
            axes[num + 1, 1].set_xlabel("频率(Hz)")
        else:
            axes[num + 1, 0].set_xticks([])
            axes[num + 1, 1].set_xticks([])
            axes[num + 1, 0].set_ylabel("IMF %s" % (num + 1))
    plt.show(block=True)
    return imf
