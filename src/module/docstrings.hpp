// The docstrings of the four functions, in UTF-8.
#pragma once

namespace modesift::docstrings {

// Holds the help texts as plain narrow literals, so the compiler must read and emit them as UTF-8
// for Python to decode them. The leading newline and four-space indents are part of each text.
inline constexpr const char kEMD[] =
    "\n"
    "    用于计算EMD分解得到imf分量的函数\n"
    "\n"
    "    输入：\n"
    "    data - 待分解数据，需要是一维数据，array类型\n"
    "    输出：\n"
    "    imf - 分解后的imf分量\n"
    "    ";

// The two outputs are listed in the order amplitude, then frequency axis.
inline constexpr const char kFFT[] =
    "\n"
    "    用于计算快速傅里叶变换结果的函数\n"
    "\n"
    "    输入：\n"
    "    data - 待分解数据，需要是一维数据，array类型\n"
    "    fs - 采样频率，即每秒钟的数据点数\n"
    "    输出：\n"
    "    amp - 幅值数据\n"
    "    fre - 频率轴数据\n"
    "    ";

/// Shared by pEMD and pEMDandFFT.
inline constexpr const char pEMD[] =
    "\n"
    "    用于计算EMD分解得到imf分量的函数，同时绘制imf分量时域图\n"
    "\n"
    "    输入：\n"
    "    data - 待分解数据，需要是一维数据，array类型\n"
    "    FsOrT - 采样频率或采样时间向量:\n"
    "            如果为采样频率，该变量输入单个值；\n"
    "            如果为时间向量，该变量为与data相同长度的一维向量。\n"
    "            如果未知采样频率，可设置为1\n"
    "    输出：\n"
    "    imf - 分解后的imf分量\n"
    "    \n"
    "    ";

}  // namespace modesift::docstrings
