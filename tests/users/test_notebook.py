"""examples/notebook.ipynb, run as Jupyter runs it: nbclient executes every
cell on a real IPython kernel of this interpreter's environment, with
Matplotlib's inline backend. Each drawing call returns and leaves its figure as
a PNG below its cell; the notebook's font line keeps Matplotlib from
complaining about faces it cannot find. A second, throw-away notebook checks
what docs/guides.md says the inline backend does with a figure whose call failed."""
import json
import sys

import pytest

from user_helpers import EXAMPLES, isolated_env

nbformat = pytest.importorskip("nbformat")
nbclient = pytest.importorskip("nbclient")
pytest.importorskip("ipykernel")
pytest.importorskip("matplotlib_inline")

from jupyter_client.kernelspec import KernelSpecManager  # noqa: E402 (comes with nbclient)
from jupyter_client.manager import KernelManager  # noqa: E402

NOTEBOOK = EXAMPLES / "notebook.ipynb"
KERNEL = "modesift-test"
INLINE = "module://matplotlib_inline.backend_inline"


@pytest.fixture
def run_notebook(tmp_path):
    """Executes a notebook on a kernel that runs sys.executable (a kernelspec
    written into tmp_path, so no kernel installed elsewhere on the machine is
    used); returns the executed notebook. Matplotlib and IPython keep their
    caches in tmp_path: a font list cached before a font was installed would
    hide that font."""
    spec_dir = tmp_path / "kernels" / KERNEL
    spec_dir.mkdir(parents=True)
    (spec_dir / "kernel.json").write_text(json.dumps({
        "argv": [sys.executable, "-m", "ipykernel_launcher", "-f", "{connection_file}"],
        "display_name": "modesift tests (%s)" % sys.executable,
        "language": "python",
    }))
    env = isolated_env(MPLBACKEND=INLINE, MPLCONFIGDIR=str(tmp_path / "matplotlib"),
                       IPYTHONDIR=str(tmp_path / "ipython"), PYTHONWARNINGS="default")

    def run(nb, *, allow_errors=False):
        km = KernelManager(kernel_name=KERNEL, connection_file=str(tmp_path / "connection.json"),
                           kernel_spec_manager=KernelSpecManager(
                               kernel_dirs=[str(tmp_path / "kernels")],
                               ensure_native_kernel=False))
        client = nbclient.NotebookClient(
            nb, km=km, kernel_name=KERNEL, timeout=300, startup_timeout=120,
            allow_errors=allow_errors, resources={"metadata": {"path": str(EXAMPLES)}})
        client.execute(env=env)
        return nb

    return run


def outputs(cell, output_type):
    return [o for o in cell.get("outputs", []) if o["output_type"] == output_type]


def stderr_of(nb):
    return "".join(o["text"] for cell in nb.cells for o in outputs(cell, "stream")
                   if o["name"] == "stderr")


def is_drawing(cell):
    return cell.cell_type == "code" and ("pEMD(" in cell.source or "pEMDandFFT(" in cell.source)


@pytest.fixture
def executed(run_notebook):
    return run_notebook(nbformat.read(NOTEBOOK, as_version=4))


def test_notebook_is_stored_without_outputs():
    nb = nbformat.read(NOTEBOOK, as_version=4)
    nbformat.validate(nb)
    code = [c for c in nb.cells if c.cell_type == "code"]
    assert code and all(not c.outputs and c.execution_count is None for c in code)
    assert sum(map(is_drawing, nb.cells)) == 2


def test_notebook_draws_each_figure_inline_without_font_complaints(executed):
    errors = [o for cell in executed.cells for o in outputs(cell, "error")]
    assert not errors, errors
    drawing = [c for c in executed.cells if is_drawing(c)]
    for cell in drawing:
        # Returned (the cell finished) and left exactly its own figure.
        assert cell.execution_count is not None, cell.source
        images = [o for o in outputs(cell, "display_data") if "image/png" in o["data"]]
        assert len(images) == 1, (cell.source, cell.outputs)
    others = [c for c in executed.cells if c.cell_type == "code" and not is_drawing(c)]
    assert not [o for c in others for o in outputs(c, "display_data")]

    stderr = stderr_of(executed)
    assert "findfont" not in stderr, stderr
    printed = "".join(o["text"] for c in executed.cells for o in outputs(c, "stream")
                      if o["name"] == "stdout")
    face = printed.split("Chinese labels are drawn with: ", 1)[1].split("\n", 1)[0]
    if face == "DejaVu Sans":
        pytest.skip("figures drawn, but no CJK font is installed to check the labels "
                    "(e.g. apt-get install fonts-wqy-microhei)")
    assert "missing from font" not in stderr, stderr


def test_notebook_reports_the_decomposition(executed):
    printed = "".join(o["text"] for c in executed.cells for o in outputs(c, "stream")
                      if o["name"] == "stdout")
    assert "rows add up to the signal: True" in printed
    assert "IMF 1    " in printed and "peak at 20.0 Hz" in printed


FAILED_FIGURE = [
    "import numpy as np, matplotlib.pyplot as plt, modesift\n"
    "x = np.sin(np.linspace(0, 20, 200))",
    "modesift.pEMD(x, np.arange(1, 100) / 100)  # a time vector of the wrong length",
    "print(plt.get_fignums())",
]


def test_inline_backend_shows_and_closes_the_figure_of_a_failed_call(run_notebook):
    nb = nbformat.v4.new_notebook(cells=[nbformat.v4.new_code_cell(s) for s in FAILED_FIGURE])
    run_notebook(nb, allow_errors=True)
    setup, failed, after = nb.cells
    assert not outputs(setup, "error")
    (error,) = outputs(failed, "error")
    assert error["ename"] == "ValueError" and "same first dimension" in error["evalue"]
    assert [o for o in outputs(failed, "display_data") if "image/png" in o["data"]]
    assert "".join(o["text"] for o in outputs(after, "stream")) == "[]\n"
