"""The type stubs shipped with the module: the same names, arguments,
defaults and help text as the module itself, and a type checker that
checks calls against them."""

import ast
import inspect
import os
import pathlib
import subprocess
import sys

import pytest
import vornix_cpp

from corpora import REPO

MODULE_DIR = pathlib.Path(vornix_cpp.__file__).parent
INSTALLED = any(MODULE_DIR.glob("vornix_cpp-*.dist-info"))
# The stubs as installed beside the module, else as they are in the tree.
STUB_DIR = MODULE_DIR if INSTALLED else REPO / "src" / "python"
STUB = ast.parse((STUB_DIR / "vornix_cpp.pyi").read_text(encoding="utf-8"))
# The job functions come with their own bindings; until the module has them
# there is nothing at run time to compare their stubs with.
PENDING = {"train", "tokenize"} - set(dir(vornix_cpp))


def stub_classes():
    return {n.name: n for n in STUB.body if isinstance(n, ast.ClassDef) and not n.name.startswith("_")}


def stub_members(cls):
    """{name: [definition, docstring]} of a stub class, overloads in order."""
    out = {}
    for i, node in enumerate(cls.body):
        if isinstance(node, ast.FunctionDef):
            out.setdefault(node.name, []).append((node, ast.get_docstring(node)))
        elif isinstance(node, ast.AnnAssign):
            after = cls.body[i + 1] if i + 1 < len(cls.body) else None
            doc = None
            if isinstance(after, ast.Expr) and isinstance(after.value, ast.Constant):
                doc = inspect.cleandoc(after.value.value)
            out[node.target.id] = [(node, doc)]
    return out


def public(names):
    return {n for n in names if not n.startswith("_")}


def runtime_doc(obj):
    """The doc text that follows pybind11's signature line."""
    doc = inspect.getdoc(obj) or ""
    first, _, rest = doc.partition("\n")
    return rest.strip() if "(" in first and ") ->" in first else doc.strip()


def test_stub_names_are_the_modules():
    functions = {n.name for n in STUB.body if isinstance(n, ast.FunctionDef)}
    assert public(dir(vornix_cpp)) == (set(stub_classes()) | functions) - PENDING
    for name, cls in stub_classes().items():
        runtime = public(vars(getattr(vornix_cpp, name)))
        assert public(stub_members(cls)) == runtime, name


# Members that the binding layer makes for an enumeration, with its own text.
ENUM_MADE = {"__init__", "name", "value"}


def test_every_public_name_has_the_stubs_help_text():
    for name, cls in stub_classes().items():
        runtime_cls = getattr(vornix_cpp, name)
        assert inspect.getdoc(runtime_cls).startswith(ast.get_docstring(cls)), name
        for member, defs in stub_members(cls).items():
            if member.startswith("__") and member != "__init__" or name == "TrainerKind" and member in ENUM_MADE:
                continue
            docs = [doc for _, doc in defs]
            assert all(docs), "%s.%s has no docstring" % (name, member)
            runtime = vars(runtime_cls)[member]
            if name == "TrainerKind":  # members are listed in the class's text
                assert "%s : %s" % (member, docs[0]) in inspect.getdoc(runtime_cls)
            elif isinstance(runtime, property):
                assert inspect.cleandoc(runtime.__doc__) == docs[0], "%s.%s" % (name, member)
            elif len(docs) == 1:
                assert runtime_doc(runtime) == docs[0], "%s.%s" % (name, member)
            else:  # overloads: each one's text after its signature
                assert all(doc in runtime.__doc__ for doc in docs), "%s.%s" % (name, member)
    for fn in STUB.body:
        if isinstance(fn, ast.FunctionDef) and fn.name not in PENDING:
            assert runtime_doc(getattr(vornix_cpp, fn.name)) == ast.get_docstring(fn), fn.name


def _stub_params(fn):
    """(name, default) of each argument after self."""
    args = fn.args.args
    defaults = [None] * (len(args) - len(fn.args.defaults)) + [ast.literal_eval(d) for d in fn.args.defaults]
    pairs = list(zip([a.arg for a in args], defaults))
    return pairs[1:] if pairs and pairs[0][0] == "self" else pairs


def _runtime_params(func, overload=0):
    lines = [l for l in func.__doc__.splitlines() if l.strip() and "(" in l and ") ->" in l]
    line = lines[overload].split(". ", 1)[1] if lines[overload][0].isdigit() else lines[overload]
    return _stub_params(ast.parse("def " + line.strip() + ": ...").body[0])


def test_stub_signatures_are_the_modules():
    """Argument names, order and defaults; the stub's types are the ones a
    caller means (int for ids), the binding layer's are what it accepts."""
    checked = 0
    for name, cls in stub_classes().items():
        for member, defs in stub_members(cls).items():
            runtime = vars(getattr(vornix_cpp, name)).get(member)
            if not isinstance(defs[0][0], ast.FunctionDef) or member.startswith("__") and member != "__init__":
                continue
            if isinstance(runtime, property):
                continue
            for i, (fn, _) in enumerate(defs):
                assert _stub_params(fn) == _runtime_params(runtime, i), "%s.%s" % (name, member)
                checked += 1
    for fn in STUB.body:
        if isinstance(fn, ast.FunctionDef) and fn.name not in PENDING:
            assert _stub_params(fn) == _runtime_params(getattr(vornix_cpp, fn.name)), fn.name
            checked += 1
    assert checked >= 14


@pytest.mark.skipif(not INSTALLED, reason="the module is not installed; it runs from a build folder")
def test_installed_module_ships_its_stubs():
    tree = (REPO / "src" / "python" / "vornix_cpp.pyi").read_bytes()
    assert (MODULE_DIR / "vornix_cpp.pyi").read_bytes() == tree
    assert (MODULE_DIR / "vornix_cpp-stubs" / "__init__.pyi").read_bytes() == tree


# torch's own sources would take mypy most of a minute; as Any they do here.
MYPY_CONFIG = """
[mypy]
cache_dir = /dev/null
[mypy-torch,torch.*]
follow_imports = skip
follow_imports_for_stubs = True
"""

def mypy_env():
    """An installed module's stubs are found where it is installed, as a
    user's mypy finds them; the tree's are named by MYPYPATH."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(MODULE_DIR)] + sys.path))
    if not INSTALLED:
        env["MYPYPATH"] = str(STUB_DIR)
    return env


GOOD = """
import vornix_cpp

tok = vornix_cpp.Tokenizer("tokenizer.json")
ids: list[int] = tok.encode("hello", eos_token="</s>", reset_cache=True)
texts: list[str] = tok.decode_batch([ids, [1, 2]], skip_special_tokens=True)
corpus = tok.tokenize_inputs_to_torch(["a.jsonl"], min_chars=2, dtype="int32")
count: int = corpus["num_docs"] + corpus["num_skipped"]
names: list[str] = corpus["sources"]
maybe: int | None = tok.token_to_id("<s>")
config = vornix_cpp.TrainConfig()
config.trainer = vornix_cpp.TrainerKind.wordpiece
config.special_tokens = ["<s>", "</s>"]
args = vornix_cpp.TokenizeArgs()
args.resume = False
"""

BAD = """
import vornix_cpp

tok = vornix_cpp.Tokenizer("tokenizer.json")
tok.encode(b"hello")
tok.encode("x", reset_cache="yes")
tok.decode(["1"])
name: str = tok.tokenize_inputs_to_torch(["a.jsonl"])["num_docs"]
tok.tokenize_inputs_to_torch(["a.jsonl"], max_chars="10")
tok.vocab_size = 3
config = vornix_cpp.TrainConfig()
config.vocab_size = "big"
config.trainer = 2
tok.encode_batch("x", eos="</s>")
"""


def test_mypy_checks_calls_against_the_stubs(tmp_path):
    pytest.importorskip("mypy")
    (tmp_path / "good.py").write_text(GOOD)
    (tmp_path / "bad.py").write_text(BAD)
    (tmp_path / "mypy.ini").write_text(MYPY_CONFIG)
    out = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--config-file", "mypy.ini", "good.py", "bad.py"],
        cwd=tmp_path, env=mypy_env(), capture_output=True, text=True,
    )
    errors = [l for l in out.stdout.splitlines() if ": error:" in l]
    assert not [l for l in errors if l.startswith("good.py")], out.stdout
    lines = sorted({int(l.split(":")[1]) for l in errors if l.startswith("bad.py")})
    assert lines == [5, 6, 7, 8, 9, 10, 12, 13, 14], out.stdout


def test_stubtest_finds_no_difference(tmp_path):
    pytest.importorskip("mypy")
    (tmp_path / "mypy.ini").write_text(MYPY_CONFIG)
    # The binding layer's classes have a metaclass of their own, which a
    # stub does not spell out.
    allow = ["vornix_cpp." + name for name in stub_classes()] + ["vornix_cpp." + name for name in PENDING]
    (tmp_path / "allow.txt").write_text("\n".join(allow) + "\n")
    out = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "vornix_cpp", "--mypy-config-file", "mypy.ini",
         "--allowlist", "allow.txt"],
        cwd=tmp_path, env=mypy_env(), capture_output=True, text=True,
    )
    assert out.returncode == 0, out.stdout + out.stderr
