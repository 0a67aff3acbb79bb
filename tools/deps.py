"""Print, one per line, every requirement the development environments
install, all read from pyproject.toml: the build backend
([build-system] requires), the runtime dependencies, and the extras `test`,
`dask` and `dev`. Exact versions come from constraints/<X.Y>.txt.

    python tools/deps.py [PYPROJECT]

Runs on every supported version: tomllib from 3.11, else a reader of the
one subset of TOML these tables use (string arrays)."""
import os
import re
import sys

EXTRAS = ("test", "dask", "dev")


def load(path):
    try:
        import tomllib
    except ImportError:
        return read_string_arrays(path)
    with open(path, "rb") as f:
        return tomllib.load(f)


def read_string_arrays(path):
    """Tables of `key = ["...", ...]` (one or more lines); nothing else is kept."""
    data = {}
    table = data
    key = items = None
    for raw in open(path, encoding="utf-8"):
        line = re.sub(r'\s+#.*$|^\s*#.*$', "", raw).strip()
        if not line:
            continue
        if items is not None:
            items.extend(re.findall(r'"([^"]*)"', line))
            if "]" in line.replace('"]"', ""):
                table[key], items = items, None
            continue
        head = re.fullmatch(r"\[([A-Za-z0-9_.-]+)\]", line)
        if head:
            table = data
            for part in head.group(1).split("."):
                table = table.setdefault(part, {})
            continue
        pair = re.fullmatch(r'"?([A-Za-z0-9_.-]+)"?\s*=\s*\[(.*)', line)
        if pair:
            key, rest = pair.group(1), pair.group(2)
            items = re.findall(r'"([^"]*)"', rest)
            if rest.rstrip().endswith("]"):
                table[key], items = items, None
    return data


def requirements(data):
    optional = data["project"].get("optional-dependencies", {})
    missing = [e for e in EXTRAS if e not in optional]
    if missing:
        sys.exit("pyproject.toml has no extra %s" % ", ".join(missing))
    reqs = list(data["build-system"]["requires"]) + list(data["project"]["dependencies"])
    for extra in EXTRAS:
        reqs += optional[extra]
    return reqs


if __name__ == "__main__":
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "pyproject.toml")
    print("\n".join(requirements(load(path))))
