"""The floors: the same library calls as each function, written inline in
the timing loop (no call of a function of ours, locals for the arguments),
as the lowest cost at which Python can make those calls at all.

Each floor ends by dropping its temporaries, as a function's return does:
left bound, they would live into the next run, and the next run's arrays
would be allocated beside them instead of in the memory just freed, which
at N = 4096 alone costs the floor several per cent.
"""

KFFT = """
fft_x = np.fft.fft(data)
y = abs(fft_x)/len(data)*2
label_x = np.linspace(0, int(len(data)//2)-1, int(len(data)//2))
amp = y[0:int(len(data)//2)]
fre = label_x/len(data)*fs
r = amp, fre
del fft_x, y, label_x, amp, fre
"""

KEMD = """
r = EMD()(data)
"""

# FsOrT is a number here, so the floor makes the time axis without the test.
PEMD = """
t = np.arange(1/FsOrT, (len(data)+1)/FsOrT, 1/FsOrT)[:len(data)]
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
r = imf
del t, imf, imfNum, fig, axes, num, imfone
"""

# The spectra inline as well: the floor calls NumPy directly, not a kFFT.
PEMDANDFFT = """
t = np.arange(1/FsOrT, (len(data)+1)/FsOrT, 1/FsOrT)[:len(data)]
fs = FsOrT
imf = kEMD(data)
imfNum = imf.shape[0]
fig, axes = plt.subplots(imfNum + 1, 2)
fig.suptitle("EMD分解")
axes[0, 0].plot(t, data)
axes[0, 0].set_ylabel("原始数据")
axes[0, 0].set_xticks([])
fft_x = np.fft.fft(data)
y = abs(fft_x)/len(data)*2
label_x = np.linspace(0, int(len(data)//2)-1, int(len(data)//2))
amp = y[0:int(len(data)//2)]
fre = label_x/len(data)*fs
axes[0, 1].plot(fre, amp)
axes[0, 1].set_xticks([])
axes[0, 1].set_title("对应频谱")
for num, imfone in enumerate(imf):
    fft_x = np.fft.fft(imfone)
    y = abs(fft_x)/len(imfone)*2
    label_x = np.linspace(0, int(len(imfone)//2)-1, int(len(imfone)//2))
    amp = y[0:int(len(imfone)//2)]
    fre = label_x/len(imfone)*fs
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
r = imf
del t, fs, imf, imfNum, fig, axes, fft_x, y, label_x, amp, fre, num, imfone
"""
