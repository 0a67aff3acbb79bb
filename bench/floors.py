"""The floors: the same library calls as each function, written inline in
the timing loop (no call of a function of ours, locals for the arguments),
as the lowest cost at which Python can make those calls at all.

They are made from the bodies of the Python baseline (bench/bodies.py), so
that the script exists once:

* `return X` becomes `r = X`, and the floor ends by dropping every local it
  bound, as a function's return does: left bound, the temporaries would live
  into the next run, and the next run's arrays would be allocated beside
  them instead of in the memory just freed, which at N = 4096 alone costs
  the floor several per cent;
* the number test of the drawing functions is left out (FsOrT is a number in
  every comparison), keeping the number branch;
* in pEMDandFFT, `amp, fre = kFFT(v, fs)` is replaced by kFFT's own
  statements on `v`: the floor calls NumPy directly, not a kFFT.
"""
import ast
import inspect
import textwrap

import bodies


def _body(fn):
    return ast.parse(textwrap.dedent(inspect.getsource(fn))).body[0].body


def _drop_docstring(stmts):
    if stmts and isinstance(stmts[0], ast.Expr) and isinstance(stmts[0].value, ast.Constant):
        return stmts[1:]
    return stmts


class _Rename(ast.NodeTransformer):
    def __init__(self, old, new):
        self.old, self.new = old, new

    def visit_Name(self, node):
        if node.id == self.old:
            return ast.copy_location(ast.Name(id=self.new, ctx=node.ctx), node)
        return node


def _returns_to_r(stmts, target="r"):
    out = []
    for s in stmts:
        if isinstance(s, ast.Return):
            out.append(ast.Assign(targets=[ast.Name(id=target, ctx=ast.Store())], value=s.value, lineno=0))
        else:
            out.append(s)
    return out


def _inline_kfft(stmts):
    """`a, b = kFFT(v, fs)` -> kFFT's statements on v, ending in `a, b = amp, fre`."""
    kfft = _drop_docstring(_body(bodies.kFFT))

    class Inline(ast.NodeTransformer):
        def visit_Assign(self, node):
            call = node.value
            if isinstance(call, ast.Call) and isinstance(call.func, ast.Name) and call.func.id == "kFFT":
                arg = call.args[0].id
                new = []
                for s in kfft:
                    s = _Rename("data", arg).visit(ast.parse(ast.unparse(s)).body[0])
                    if isinstance(s, ast.Return):
                        if ast.unparse(node.targets[0]) == ast.unparse(s.value):
                            continue  # `amp, fre = amp, fre`
                        s = ast.Assign(targets=node.targets, value=s.value, lineno=0)
                    new.append(s)
                return new
            return node

    module = ast.Module(body=stmts, type_ignores=[])
    return Inline().visit(module).body


def _without_number_test(stmts):
    s = stmts[0]
    if isinstance(s, ast.If) and "isinstance(FsOrT" in ast.unparse(s.test):
        return s.body + stmts[1:]
    return stmts


def _bound_names(stmts, params):
    names = []
    for node in ast.walk(ast.Module(body=stmts, type_ignores=[])):
        if isinstance(node, ast.Name) and isinstance(node.ctx, ast.Store) and node.id not in names:
            names.append(node.id)
    return [n for n in names if n not in params and n != "r"]


def floor(fn, inline_kfft=False):
    """The floor of one baseline function, as statement text."""
    params = list(inspect.signature(fn).parameters)
    stmts = _without_number_test(_drop_docstring(_body(fn)))
    if inline_kfft:
        stmts = _inline_kfft(stmts)
    stmts = _returns_to_r(stmts)
    text = "\n".join(ast.unparse(s) for s in stmts)
    names = _bound_names(stmts, params)
    return text + ("\ndel " + ", ".join(names) if names else "") + "\n"


KFFT = floor(bodies.kFFT)
KEMD = floor(bodies.kEMD)
PEMD = floor(bodies.pEMD)
PEMDANDFFT = floor(bodies.pEMDandFFT, inline_kfft=True)
