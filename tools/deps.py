"""Print, one per line, every requirement the development environments
install, all read from pyproject.toml: the build backend
([build-system] requires), the runtime dependencies, and the extras `test`,
`dask`, `mat73` and `dev`. Exact versions come from constraints/<X.Y>.txt.

    python tools/deps.py [PYPROJECT]

Runs on every supported version: tomllib from 3.11, else a reader of the
one subset of TOML these tables use (string arrays)."""
import os
import re
import sys

EXTRAS = ("test", "dask", "mat73", "dev")


def load(path):
    try:
        import tomllib
    except ImportError:
        return read_string_arrays(path)
    with open(path, "rb") as f:
        return tomllib.load(f)


STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')


def strings(text):
    return [m.encode().decode("unicode_escape") for m in STRING.findall(text)]


def closes(text):
    """Whether the array ends in `text` (a "]" outside the strings)."""
    return "]" in STRING.sub("", text)


def read_string_arrays(path):
    """Tables of `key = ["...", ...]` (on one line or several); nothing else is kept."""
    data = {}
    table = data
    key = items = None
    for raw in open(path, encoding="utf-8"):
        # A comment: a "#" outside the strings.
        line = raw.strip()
        bare = STRING.sub(lambda m: "x" * len(m.group(0)), line)
        if "#" in bare:
            line = line[:bare.index("#")].strip()
        if not line:
            continue
        if items is not None:
            items.extend(strings(line))
            if closes(line):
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
            items = strings(rest)
            if closes(rest):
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
