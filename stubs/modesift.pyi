# Type information for the `modesift` extension module.
#
# The runtime objects are built in C++; this file only describes them to type
# checkers and editors. Keep it in step with the module: same names, same
# parameters (tests/users/test_stubs.py compares the two).
#
# The parameter types say what works at run time, so that a type checker
# reports the calls that fail:
#   * a signal for kEMD, pEMD and pEMDandFFT is a NumPy array: PyEMD reads its
#     `dtype`, so a list fails inside PyEMD; kFFT also takes a sequence;
#   * a sampling rate for pEMD and pEMDandFFT is a Python int or float
#     (numpy.float64 is a float); any other scalar, numpy.float32 and
#     numpy.int64 among them, is taken as a time vector and fails; kFFT only
#     multiplies by its rate, so any real scalar works there;
#   * a time vector is a 1-D array or sequence of numbers, one per sample.
# Shapes are not typed: a 2-D array passes the checker and fails or
# misbehaves at run time (docs/troubleshooting.md).
from typing import Any, Sequence, Union

import matplotlib.pylab as _pylab
import numpy as _numpy
from numpy.typing import NDArray
from PyEMD import EMD as EMD  # type: ignore[import-untyped]  # PyEMD ships no type information
from scipy.signal import hilbert as hilbert  # type: ignore[import-untyped]  # nor does SciPy 1.13

# The libraries the module imports at load; the functions look them up here by
# name at every call, so rebinding them changes what later calls use.
np = _numpy
plt = _pylab  # at run time the top-level `pylab` module (same names)

__test__: dict[str, Any]

_Real = Union[_numpy.floating[Any], _numpy.integer[Any]]
_Signal = NDArray[_Real]
_Samples = Union[NDArray[_Real], Sequence[float]]
# numpy.float64 is spelled out: NumPy's own stubs do not derive it from float.
_Rate = Union[float, _numpy.float64]
_AnyRate = Union[float, _numpy.floating[Any], _numpy.integer[Any]]
_Times = Union[NDArray[_Real], Sequence[float]]
_Float64Array = NDArray[_numpy.float64]

def kEMD(data: _Signal, /) -> _Float64Array:
    """
    用于计算EMD分解得到imf分量的函数

    输入：
    data - 待分解数据，需要是一维数据，array类型
    输出：
    imf - 分解后的imf分量
    """

def kFFT(data: _Samples, fs: _AnyRate) -> tuple[_Float64Array, _Float64Array]:
    """
    用于计算快速傅里叶变换结果的函数

    输入：
    data - 待分解数据，需要是一维数据，array类型
    fs - 采样频率，即每秒钟的数据点数
    输出：
    amp - 幅值数据
    fre - 频率轴数据
    """

# The docstring ends in a line of four spaces, as the module's does.
def pEMD(data: _Signal, FsOrT: Union[_Rate, _Times]) -> _Float64Array:
    """
    用于计算EMD分解得到imf分量的函数，同时绘制imf分量时域图

    输入：
    data - 待分解数据，需要是一维数据，array类型
    FsOrT - 采样频率或采样时间向量:
            如果为采样频率，该变量输入单个值；
            如果为时间向量，该变量为与data相同长度的一维向量。
            如果未知采样频率，可设置为1
    输出：
    imf - 分解后的imf分量
    
    """

# As pEMD's, this docstring ends in a line of four spaces, as the module's does.
def pEMDandFFT(data: _Signal, FsOrT: Union[_Rate, _Times]) -> _Float64Array:
    """
    用于计算EMD分解得到imf分量的函数，同时绘制imf分量时域图

    输入：
    data - 待分解数据，需要是一维数据，array类型
    FsOrT - 采样频率或采样时间向量:
            如果为采样频率，该变量输入单个值；
            如果为时间向量，该变量为与data相同长度的一维向量。
            如果未知采样频率，可设置为1
    输出：
    imf - 分解后的imf分量
    
    """
