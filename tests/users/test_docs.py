"""The pages users read, README.md and docs/*.md, checked as a newcomer uses
them: every Python block runs as pasted, every shell command is either run
here or run by the test named for it, and every link between the pages
(files and #anchors, as GitHub makes them) resolves.

The quick start has tests of its own: on a machine without SimHei it ends
cleanly (no `findfont` line, and with a CJK face installed nothing at all on
stderr), and without its font line it does not. The Dask block of the
guides runs in tests/users/test_batch.py, which starts clusters."""
import ast
import os
import re
import shlex
import subprocess
import sys
import sysconfig
import time

import pytest

from user_helpers import ROOT, isolated_env, run

README = ROOT / "README.md"
# Pages a reader is told to run things from: the README and docs/, the
# developer pages too (bench/README.md names benchmark runs only; its links
# are checked all the same).
DOC_PAGES = [README, *sorted((ROOT / "docs").glob("*.md"))]
LINKED_PAGES = sorted({README, ROOT / "bench" / "README.md", *(ROOT / "docs").glob("*.md")})

FENCE = re.compile(r"^```([^\n`]*)\n(.*?)^```[ \t]*$", re.M | re.S)
FONT_LINE = re.compile(r"^fonts\.use\(\).*\n", re.M)


def read(page):
    return page.read_text(encoding="utf-8")


def blocks(page, language):
    return [m.group(2) for m in FENCE.finditer(read(page)) if m.group(1).strip() == language]


def quick_start():
    section = read(README).split("\n## Quick start\n", 1)[1]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def has_cjk_face(env):
    """Whether Matplotlib (in a fresh interpreter with env) knows a face that
    draws the figures' Chinese."""
    proc = run([sys.executable, "-c", "from modesift_tools import fonts; print(fonts.find_cjk_face() is not None)"],
               timeout=120, env=env)
    return proc.stdout.strip() == "True"


def has_face(names, env):
    """Whether Matplotlib (in a fresh interpreter with env) knows one of names."""
    proc = run([sys.executable, "-c",
                "import sys; from matplotlib import font_manager as f; "
                "print(bool({e.name for e in f.fontManager.ttflist} & set(sys.argv[1:])))",
                *names], timeout=120, env=env)
    return proc.stdout.strip() == "True"


@pytest.fixture
def headless(tmp_path):
    # A private font cache: one made before a font was installed would hide it.
    return isolated_env(MPLBACKEND="Agg", MPLCONFIGDIR=str(tmp_path / "matplotlib"))


# -- the quick start -------------------------------------------------------------

def test_quick_start_runs_cleanly_without_simhei(tmp_path, headless):
    if has_face(["SimHei"], headless):
        pytest.skip("SimHei is installed; the fallback line is not exercised")
    script = tmp_path / "quick_start.py"
    script.write_text(quick_start() + '\nplt.savefig("emd.png")\n', encoding="utf-8")
    proc = run([sys.executable, script], timeout=180, env=headless, cwd=tmp_path)
    assert re.fullmatch(r"\(\d+, 2000\)\n", proc.stdout), proc.stdout
    assert (tmp_path / "emd.png").is_file()
    assert "findfont" not in proc.stderr, proc.stderr
    if not has_cjk_face(headless):
        pytest.skip("no CJK face is installed, so the labels are boxes (e.g. apt-get install "
                    "fonts-wqy-microhei)")
    assert proc.stderr == ""


def test_without_its_font_line_the_quick_start_complains(tmp_path, headless):
    """The fault the font line is there for, so that the test above means
    something on this machine."""
    if has_face(["SimHei"], headless):
        pytest.skip("SimHei is installed")
    code, count = FONT_LINE.subn("", quick_start())
    assert count == 1
    script = tmp_path / "quick_start.py"
    script.write_text(code + '\nplt.savefig("emd.png")\n', encoding="utf-8")
    proc = run([sys.executable, script], timeout=180, env=headless, cwd=tmp_path)
    assert "findfont: Generic family 'sans-serif' not found" in proc.stderr


# -- every other Python block -----------------------------------------------------

# What the blocks take for granted: a signal x at rate fs, a few signals, and
# the usual imports. Nothing keeps Matplotlib quiet: a block that draws sets
# its fonts itself (fonts.use()), as a reader's script must.
GIVEN = '''\
import numpy as np
import matplotlib.pyplot as plt
import modesift
fs = 200
t = np.arange(1, 401) / fs
x = np.sin(2 * np.pi * 20 * t) + np.sin(2 * np.pi * 3 * t) + 0.3 * t
signals = [x, 0.5 * x + np.sin(2 * np.pi * 8 * t), x[::-1].copy()]
'''


def is_run_elsewhere(code):
    return code == quick_start() or "WORKER_SETTINGS" in code


def python_blocks():
    found = [(page, i, code) for page in DOC_PAGES
             for i, code in enumerate(blocks(page, "python"))]
    return [pytest.param(code, id="%s-%d" % (page.name, i))
            for page, i, code in found if not is_run_elsewhere(code)]


@pytest.mark.parametrize("code", python_blocks())
def test_python_block_runs_as_pasted(code, tmp_path, headless):
    script = tmp_path / "block.py"
    script.write_text(GIVEN + code, encoding="utf-8")
    proc = run([sys.executable, script], timeout=180, env=headless, cwd=tmp_path)
    # Where SimHei is missing, a figure drawn without fonts.use() says
    # "findfont: ... not found" for every text.
    assert "findfont" not in proc.stderr, proc.stderr[-3000:]
    # A file the block saves is there.
    for name in re.findall(r'savefig\("([^"]+)"', code):
        assert (tmp_path / name).is_file(), name


def test_the_blocks_run_elsewhere_are_there():
    """The quick start and the Dask block are found where their tests look."""
    codes = [code for page in DOC_PAGES for code in blocks(page, "python")]
    assert quick_start() in codes
    assert sum("WORKER_SETTINGS" in code for code in blocks(ROOT / "docs" / "guides.md", "python")) == 1


# -- shell commands --------------------------------------------------------------

# Commands the pages show that a test here cannot run, with what runs them.
RUN_ELSEWHERE = {
    "make demo": ("tests/users/test_demo.py", "runs examples/demo.py, which make demo runs"),
    "make test": (".ci/run", "runs it"),
    "make test PYVERSION=3.13 PYTEST_ARGS=tests/figures": ("tools/each-version.sh", "what it runs"),
    'make test PYVERSION="3.9 3.15"': ("tools/each-version.sh", "what it runs"),
    "pip install .": ("tests/users/test_wheel.py", "builds, installs and calls the module"),
    "make wheels": ("tests/users/test_wheel.py", "builds a wheel with what make wheels runs"),
    "pip wheel --no-deps . -w dist/": ("tools/build-wheel.sh", "runs it, with the pinned backend"),
    "tools/sid-chroot.sh provision": (".ci/run", "makes the chroot with it"),
    # Not run by the tests: it rewrites the committed pictures.
    "make docs-images": ("tools/make-docs-images.sh", "what it runs"),
}
# The program on a cluster: the machines of its example are not here.
RUN_ELSEWHERE["modesift hht *.wav --out results --scheduler tls://10.0.0.5:8786 --tls-ca-file ca.pem "
              "--tls-cert client.pem --tls-key client.key"] = (
    "tests/companion/test_cli.py", "runs the program on a local Dask cluster, over TLS too")
# Benchmark runs and the reading of their dumps: the tests run no benchmark.
RUN_ELSEWHERE.update((command, ("bench/run.py", "a benchmark")) for command in (
    "make bench PYVERSION=3.9",
    'make bench BENCH_ARGS="--only long"',
    'make bench MODESIFT_JOBS=1 BENCH_ARGS="--only engine"',
    "make bench-batch",
    ".venv/3.9/bin/python bench/run.py --only callgrind --keep-callgrind /tmp/cg",
    'grep -l "Client Request: kFFT(x) refused|module" /tmp/cg/cg.out.*',
    "callgrind_annotate --inclusive=yes /tmp/cg/cg.out.N | less",
    ".venv/3.9/bin/python bench/run.py --only callgrind --cache-sim --keep-callgrind /tmp/cg",
    "callgrind_annotate --show=I1mr,Ir --sort=I1mr /tmp/cg/cg.out.N",
))

# Commands run here as the pages show them, with the exit status they end
# with and a text their output holds ("": no output at all).
RUN_HERE = {
    "make help": (0, "PYVERSION="),
    "tools/sid-chroot.sh --help": (0, "tools/sid-chroot.sh run CMD"),
    # The layer rule: no include runs back up.
    """grep -rn '#include "module/' src/analysis src/figures src/tables src/callable""": (1, ""),
    r"""grep -rn '#include "\(tables\|analysis\|figures\|module\)/' src/callable""": (1, ""),
}
CHROOT_RUN = "tools/sid-chroot.sh run CMD..."
# The page of the `modesift` program: its other commands run here, in a
# folder holding the files they name (program_files).
PROGRAM_PAGE = ROOT / "docs" / "command-line.md"


def shell_commands():
    for page in DOC_PAGES:
        for code in blocks(page, "sh"):
            for line in code.splitlines():
                command = line.split(" # ", 1)[0].strip()
                if command:
                    yield page, command


def test_every_shell_command_is_run_somewhere():
    commands = list(shell_commands())
    assert commands
    for page, command in commands:
        if command.startswith("python -c ") or command in RUN_HERE or command == CHROOT_RUN:
            continue
        if command in program_commands():
            continue
        assert command in RUN_ELSEWHERE, "%s shows %r, which no test runs" % (page.name, command)
        assert (ROOT / RUN_ELSEWHERE[command][0]).exists()


def program_commands():
    return [c for page, c in shell_commands() if page == PROGRAM_PAGE and c not in RUN_ELSEWHERE]


def program_files(folder):
    """The files that the commands of the program's page read."""
    import numpy as np
    import scipy.io
    from scipy.io import wavfile

    t = np.arange(1, 1001) / 1000
    x = np.sin(2 * np.pi * 50 * t) + 0.5 * np.sin(2 * np.pi * 5 * t) + 0.2 * t
    for k in (1, 2):
        np.savetxt(folder / ("vib%d.csv" % k), x * k)
    np.savetxt(folder / "logger.txt", np.column_stack([t, x]), header="time accel", comments="")
    wavfile.write(folder / "recording.wav", 8000, np.round(np.column_stack([x, -x]) * 8000).astype(np.int16))
    scipy.io.savemat(folder / "test.mat", {"x": x, "y": x[::-1], "fs": 2000.0})
    with open(folder / "export.tsv", "w") as f:
        f.write("t\tx\ns\tV\n" + "".join("%r\t%r\n" % (float(a), float(b)) for a, b in zip(t, x)))
    # What the page's decompose of export.tsv writes, for its hht.
    import modesift
    from modesift_tools import cli

    (folder / "results").mkdir()
    imf = modesift.kEMD(x)
    np.savez(folder / "results" / "export.npz", imf=imf, residue=np.bool_(cli.residue_appended(imf, x)),
             fs=np.float64(1000.0))


def test_the_program_page_s_first_example_is_run_here():
    """Found where the test below looks for it (a page moved or a fence
    renamed would leave it unrun)."""
    assert "modesift decompose *.csv --fs 1000 --out results --figure --workers 4" in program_commands()


@pytest.mark.parametrize("command", program_commands())
def test_the_program_runs_as_its_page_shows(command, tmp_path, headless):
    program_files(tmp_path)
    # As on the reader's shell: the environment's programs on the path, and
    # the page's wildcards expanded.
    env = dict(headless, PATH=os.pathsep.join([sysconfig.get_path("scripts"), headless.get("PATH", "")]))
    proc = subprocess.run(["bash", "-c", command], capture_output=True, text=True, cwd=tmp_path, env=env,
                          timeout=300)
    assert proc.returncode == 0, proc.stdout[-2000:] + proc.stderr[-2000:]
    assert proc.stdout
    # "FILE -> OUTPUTS" for each file done: they are there.
    done = [(m.group(1), m.group(2).replace(" (up to date)", ""))
            for m in re.finditer(r"^(\S+) -> (.+)$", proc.stdout, re.M) if (tmp_path / m.group(1)).is_file()]
    for _, outputs in done:
        assert all((tmp_path / output).is_file() for output in outputs.split()), outputs


def test_a_program_of_the_checkout_that_a_page_runs_has_its_run_bit():
    # Run as shown (`tools/x.sh ...`), a file without it is "Permission denied".
    for page, command in shell_commands():
        program = ROOT / shlex.split(command)[0]
        if program.is_file():
            assert os.access(program, os.X_OK), "%s runs %s, which has no run bit" % (page.name, program)


@pytest.mark.parametrize("command", sorted({c for _, c in shell_commands() if c in RUN_HERE}))
def test_shell_command_runs_as_shown(command):
    status, shows = RUN_HERE[command]
    proc = subprocess.run(shlex.split(command), capture_output=True, text=True, cwd=ROOT,
                          env=isolated_env(), timeout=120)
    assert proc.returncode == status, proc.stdout[-2000:] + proc.stderr[-2000:]
    if shows:
        assert shows in proc.stdout, proc.stdout
    else:
        assert proc.stdout == "", proc.stdout


def test_a_command_runs_in_the_chroot_as_shown():
    """development.md's `tools/sid-chroot.sh run CMD...`, with a CMD that
    says where it ran."""
    assert CHROOT_RUN in [c for _, c in shell_commands()]
    if os.environ.get("MODESIFT_CHROOT"):
        pytest.skip("running in the chroot already")
    if os.geteuid() != 0:
        pytest.skip("entering the chroot needs root")
    if subprocess.run(["bash", ROOT / "tools" / "sid-chroot.sh", "dir"], capture_output=True).returncode:
        pytest.skip("the chroot is not made on this machine")
    command = shlex.split(CHROOT_RUN.replace("CMD...", """bash -c 'echo "$MODESIFT_CHROOT $PWD"'"""))
    proc = run(command, timeout=120, cwd=ROOT, env=isolated_env())
    chroot, cwd = proc.stdout.split()
    assert re.fullmatch(r".*/sid-[0-9a-f]{12}", chroot), chroot
    assert cwd == str(ROOT)


def test_font_commands_list_faces_and_clear_the_cache(tmp_path, headless):
    """fonts.md's check prints a list of face names; its cache command deletes
    Matplotlib's font list (here a private one) and nothing else."""
    commands = [c for page, c in shell_commands() if c.startswith("python -c ")]
    check, clear = commands  # the order of fonts.md
    cache = tmp_path / "matplotlib"
    proc = run([sys.executable] + shlex.split(check)[1:], timeout=120, env=headless)
    assert isinstance(ast.literal_eval(proc.stdout.strip()), list), proc.stdout
    assert list(cache.glob("fontlist-*.json"))
    (cache / "keep.txt").write_text("not Matplotlib's font list")
    run([sys.executable] + shlex.split(clear)[1:], timeout=120, env=headless)
    assert not list(cache.glob("fontlist-*.json"))
    assert (cache / "keep.txt").is_file()


# -- links ------------------------------------------------------------------------

LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
HEADING = re.compile(r"^(#{1,6})[ \t]+(.+?)[ \t]*#*[ \t]*$", re.M)


def prose(text):
    """The text outside fenced blocks and inline code spans."""
    text = FENCE.sub("", text)
    return re.sub(r"(`+)(?:(?!\1).)+?\1", "", text, flags=re.S)


def slug(heading):
    """GitHub's anchor for a heading: the text without its markup, lower case,
    punctuation dropped (letters of any script, digits, _ and - stay), each
    space a hyphen."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = re.sub(r"<[^>]+>", "", text)
    return re.sub(r"[^\w\- ]", "", text.lower()).replace(" ", "-")


def anchors(page):
    seen, found = {}, set()
    for m in HEADING.finditer(FENCE.sub("", read(page))):
        base = slug(m.group(2))
        n = seen.get(base, 0)
        seen[base] = n + 1
        found.add(base if n == 0 else "%s-%d" % (base, n))
    return found


@pytest.mark.parametrize("heading, anchor", [
    ("Quick start", "quick-start"),
    ("`kEMD(data, /)`", "kemddata-"),
    ("`pEMD(data, FsOrT)` and `pEMDandFFT(data, FsOrT)`", "pemddata-fsort-and-pemdandfftdata-fsort"),
    ("`help()`, IPython and the docstrings", "help-ipython-and-the-docstrings"),
    ("Figures on a machine without a display", "figures-on-a-machine-without-a-display"),
    ("中文 names", "中文-names"),
    ("A [linked](x.md) word", "a-linked-word"),
])
def test_anchors_are_made_as_github_makes_them(heading, anchor):
    assert slug(heading) == anchor


def test_repeated_headings_get_numbered_anchors(tmp_path):
    page = tmp_path / "page.md"
    page.write_text("# Notes\n\n## Notes\n\n```sh\n# not a heading\n```\n", encoding="utf-8")
    assert anchors(page) == {"notes", "notes-1"}


def links(page):
    for target in LINK.findall(prose(read(page))):
        if not re.match(r"[a-z][a-z0-9+.-]*:", target):
            yield target


@pytest.mark.parametrize("page", LINKED_PAGES, ids=lambda p: str(p.relative_to(ROOT)))
def test_links_between_the_pages_resolve(page):
    broken = []
    for target in links(page):
        path, _, anchor = target.partition("#")
        dest = (page.parent / path).resolve() if path else page
        if not dest.exists():
            broken.append("%s: no such file" % target)
        elif anchor and dest.suffix == ".md" and anchor not in anchors(dest):
            broken.append("%s: no such heading in %s" % (target, dest.name))
    assert not broken, "%s: %s" % (page.relative_to(ROOT), "; ".join(broken))


def test_the_readme_links_every_page_of_docs():
    listed = {(README.parent / target.partition("#")[0]).resolve() for target in links(README)}
    assert set((ROOT / "docs").glob("*.md")) <= listed


# -- the results page ---------------------------------------------------------------

def bench_report():
    sys.path.insert(0, str(ROOT / "bench"))
    try:
        import report
    finally:
        sys.path.remove(str(ROOT / "bench"))
    return report


def test_a_bench_run_replaces_only_its_own_versions_section(tmp_path):
    report = bench_report()
    page = tmp_path / "results.md"

    def run_on(version, verdict):
        report.write({"machine": {"python": version + ".1", "cpu": "cpu", "nproc": 2,
                                  "platform": "Linux", "load": ["0.5", "0.4", "0.3"],
                                  "numpy": "n", "scipy": "s", "matplotlib": "m", "PyEMD": "p"},
                      "argv": [], "elapsed_s": 1.0, "commit": "`abc`",
                      "verdicts": ["met     " + verdict]}, str(page))

    run_on("3.13", "first 3.13")
    run_on("3.9", "first 3.9")
    run_on("3.10", "first 3.10")
    run_on("3.9", "second 3.9")
    text = page.read_text(encoding="utf-8")
    assert re.findall(r"^## CPython (\S+)$", text, re.M) == ["3.9", "3.10", "3.13"]
    assert "second 3.9" in text and "first 3.9" not in text
    assert "first 3.10" in text and "first 3.13" in text
    assert text.startswith(report.HEAD)


def _bench_results(version, *, verdict="met     a target", commit="`abc`", long_seed=None,
                   sections=None):
    """Results as bench/run.py hands them to report.write; `long_seed`
    marks the figures of a long part, `sections` a partial run."""
    results = {"machine": {"python": version + ".1", "cpu": "cpu", "nproc": 2, "platform": "Linux",
                           "load": ["0.5", "0.4", "0.3"], "numpy": "n", "scipy": "s", "matplotlib": "m",
                           "PyEMD": "p"},
               "argv": [], "elapsed_s": 1.0, "commit": commit, "verdicts": [verdict]}
    if sections is not None:
        results.update(sections=sections, partial=True, verdicts=[])
    if long_seed is not None:
        run = {"wall_s": 2.0, "cpu_s": 2.0, "peak_bytes": 8e6, "components": 9}
        differences = [{"imf": 1, "near": 0.1, "interior": 0.05, "profile": [0.5] + [0.05] * 7,
                        "back_at": 10}]
        results["long"] = {
            "fs": 200.0, "snr_db": 10.0, "seed": long_seed, "cut_n": 1000, "compared": 1, "near": 100,
            "edges": [0, 10, 30, 100, 300, 1000, 3000, 10000], "cpus": 2,
            "whole": [{"signal": "noisy", "n": 1000, "runs": [run], **run, "components": [9]}],
            "segments": [{"signal": "noisy", "k": 2, "margin": 0, "workers": 2, "wall_s": 1.0,
                          "longest_call_s": 0.5, "calls_cpu_s": 1.0, "peak_bytes": 1e6,
                          "components": [8, 9], "whole_components": 9, "rows": differences}],
            "control": {"n": 1000, "k": 2, "siftings": 10, "segments": [9, 9], "components": 9,
                        "rows": differences}}
    return results


def test_a_long_run_replaces_only_its_part_of_its_versions_section(tmp_path):
    report = bench_report()
    page = tmp_path / "results.md"
    report.write(_bench_results("3.12", verdict="met     full 3.12", long_seed=111), str(page))
    report.write(_bench_results("3.9", verdict="met     full 3.9", long_seed=222), str(page))
    for seed in (333, 444):
        report.write(_bench_results("3.12", commit="`partial`", long_seed=seed, sections=["long"]), str(page))
    report.write(_bench_results("3.13", commit="`new`", long_seed=555, sections=["long"]), str(page))
    text = page.read_text(encoding="utf-8")
    versions = dict(re.findall(r"^## CPython (\S+)\n(.*?)(?=^## CPython |\Z)", text, re.M | re.S))
    assert list(versions) == ["3.9", "3.12", "3.13"]
    part = "### " + report.ON_THEIR_OWN["long"]
    assert [s.count(part) for s in versions.values()] == [1, 1, 1]
    # The full run's stamp, targets and other parts stay; the part is the last run's, with its stamp.
    kept, replaced = versions["3.12"].split(part)
    assert "full 3.12" in kept and "| commit | `abc` |" in kept
    assert "seed 444" in replaced and "| commit | `partial` |" in replaced
    assert not re.search("seed (111|333)", text)
    assert "full 3.9" in versions["3.9"] and "seed 222" in versions["3.9"]
    assert "| commit | `new` |" in versions["3.13"].split(part)[0] and "seed 555" in versions["3.13"]


def test_a_partial_run_with_targets_leaves_a_page_holding_its_version_alone(tmp_path):
    report = bench_report()
    page = tmp_path / "results.md"
    report.write(_bench_results("3.12", verdict="met     full 3.12", long_seed=111), str(page))
    before = page.read_text(encoding="utf-8")
    with pytest.raises(ValueError, match="does not go onto"):
        report.write(_bench_results("3.12", verdict="met     hht only", sections=["hht"]), str(page))
    assert page.read_text(encoding="utf-8") == before


def test_runs_side_by_side_write_the_results_page_one_at_a_time(tmp_path):
    """A run waits while another holds the page, then reads what that one wrote."""
    import fcntl
    import threading

    report = bench_report()
    page = tmp_path / "results.md"
    report.write(_bench_results("3.12", verdict="met     full 3.12"), str(page))
    with open(page, "a") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        writer = threading.Thread(target=report.write,
                                  args=(_bench_results("3.9", verdict="met     full 3.9"), str(page)))
        writer.start()
        writer.join(1.0)
        waited = writer.is_alive()
        held.write("## CPython 3.13\n\n| commit | `held` |\n")
        held.flush()
    writer.join(60)
    assert waited
    text = page.read_text(encoding="utf-8")
    assert re.findall(r"^## CPython (\S+)$", text, re.M) == ["3.9", "3.12", "3.13"]


def test_a_batch_bench_run_replaces_only_the_sections_it_measured(tmp_path):
    saved = list(sys.path)
    sys.path.insert(0, str(ROOT / "bench"))
    try:
        import batch_scaling as scaling
    finally:
        sys.path[:] = saved
    page = tmp_path / "batch.md"
    stamp = {"commit": "`abc`", "load": ["0.5", "0.4", "0.3"], "argv": [], "started": time.monotonic()}

    def run_with(local, hosts):
        for title, text in ((scaling.LOCAL, local), (scaling.HOSTS, hosts)):
            scaling.TABLES[title][:] = [text] if text else []
        scaling.write_page(str(page), stamp, 2, 100, 1.0, [1] if local else [], [1] if hosts else [])

    run_with("first local", "first hosts")
    run_with("second local", None)
    run_with(None, "second hosts")
    run_with("third local", None)
    text = page.read_text(encoding="utf-8")
    assert re.findall(r"^## (.+)$", text, re.M) == [scaling.LOCAL, scaling.HOSTS]
    assert "third local" in text and "second hosts" in text
    assert not re.search(r"first|second local", text)


def test_the_results_stamp_names_the_commit():
    """Wherever the benchmark runs, the chroot too (a git worktree's .git
    file points outside the checkout)."""
    if not (ROOT / ".git").exists():
        pytest.skip("not a git checkout")
    stamp = bench_report().commit()
    assert re.match(r"`[0-9a-f]{12}` \(", stamp), stamp


def test_every_section_of_the_results_page_is_stamped():
    text = read(ROOT / "docs" / "performance-results.md")
    sections = re.split(r"^## CPython ", text, flags=re.M)[1:]
    assert sections
    for section in sections:
        for row in ("commit", "date", "machine", "load average (1, 5, 15 min)", "run"):
            assert re.search(r"^\| %s \| \S" % re.escape(row), section, re.M), (section[:40], row)
