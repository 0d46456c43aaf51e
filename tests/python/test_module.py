"""The module surface: names, argument names and defaults, record semantics."""

import inspect
import subprocess
import sys

import pytest
import vornix_cpp


def test_module_attributes():
    assert vornix_cpp.__doc__ == "Vornix C++ bindings"
    assert vornix_cpp.__version__ == "0.3.3"
    assert isinstance(vornix_cpp.__version__, str)


@pytest.mark.parametrize(
    "running, ok",
    [
        ("3.10.0", True),
        ("3.10.14+", True),
        ("3.10", True),
        ("3.10.14 (main, Jan  1 2026) [GCC 12]", True),
        ("3.100.1", False),
        ("3.1", False),
        ("3.9.18", False),
        ("3.11.2", False),
        ("", False),
    ],
)
def test_interpreter_version_rule(running, ok):
    assert vornix_cpp._python_version_compatible("3.10", running) is ok


def test_import_check_compares_with_the_interpreter_built_for():
    # The text the import check holds the interpreter's version against is
    # that of the interpreter the module was built for; a neighbouring minor
    # version, or one whose minor number merely begins the same, is refused.
    major, minor = sys.version_info[:2]
    compiled = vornix_cpp._compiled_python_version()
    assert compiled == "%d.%d" % (major, minor)
    assert vornix_cpp._python_version_compatible(compiled, sys.version)
    for running in ("%d.%d.0" % (major, minor + 1), "%d.%d.3" % (major, minor - 1), "%d.%d0.1" % (major, minor)):
        assert not vornix_cpp._python_version_compatible(compiled, running), running


_SUBINTERPRETER_SCRIPT = """
import sys
import _xxsubinterpreters as interpreters
sys.path[:0] = {path!r}
{preload}
interp = interpreters.create()
interpreters.run_string(interp, '''
import sys
sys.path[:0] = {path!r}
try:
    import vornix_cpp
    print("imported", vornix_cpp.Tokenizer().vocab_size)
except ImportError as e:
    print("ImportError:", e)
''')
interpreters.destroy(interp)
import vornix_cpp
print("main", vornix_cpp.Tokenizer().vocab_size)
"""


@pytest.mark.parametrize("preload", ["", "import vornix_cpp"])
def test_sub_interpreter_import_works_or_fails_cleanly(preload):
    # Importing in a sub-interpreter (before or after the main interpreter
    # did) must work or raise ImportError, never hang; the main interpreter
    # goes on working.
    script = _SUBINTERPRETER_SCRIPT.format(path=sys.path, preload=preload)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[-1] == "main 0"
    assert lines[0] in (
        "imported 0",
        "ImportError: vornix_cpp cannot be imported in a sub-interpreter, only in the main interpreter",
    )


def test_reimport_gives_the_same_module_object():
    first = sys.modules["vornix_cpp"]
    del sys.modules["vornix_cpp"]
    import vornix_cpp as again

    assert again is first


def test_trainer_kind_semantics():
    K = vornix_cpp.TrainerKind
    assert [(n, m.value) for n, m in K.__members__.items()] == [
        ("byte_bpe", 0),
        ("bpe", 1),
        ("wordpiece", 2),
        ("unigram", 3),
    ]
    assert K.unigram.value == 3 and K.unigram.name == "unigram"
    assert int(K.bpe) == 1 and [10, 11][K.bpe] == 11  # int() and as an index
    assert K.bpe != 1 and not (K.bpe == 1)
    assert K(2) == K.wordpiece
    assert K(7) not in K.__members__.values()
    assert K.bpe == K.bpe and K.bpe != K.wordpiece
    with pytest.raises(TypeError):
        K.bpe < K.wordpiece
    with pytest.raises(TypeError):
        K.bpe + 1
    assert not hasattr(vornix_cpp, "byte_bpe")
    assert not hasattr(vornix_cpp, "bpe")


TRAIN_DEFAULTS = {
    "env_path": ".env",
    "data_glob": "",
    "data_list": "",
    "input_entries": [],
    "text_field": "text",
    "output_json": "tokenizer.json",
    "output_vocab": "vocab.json",
    "output_merges": "merges.txt",
    "unk_token": "<|endoftext|>",
    "special_tokens": ["<|endoftext|>"],
    "trainer": vornix_cpp.TrainerKind.byte_bpe,
    "vocab_size": 50000,
    "min_freq": 2,
    "min_pair_freq": 2,
    "chunk_files": 1,
    "chunk_docs": 20000,
    "top_k": 200000,
    "max_chars_per_doc": 20000,
    "threads": 0,
    "progress_interval_ms": 1000,
    "max_memory_mb": 0,
    "pair_max_entries": 0,
    "records_per_chunk": 5000,
    "queue_capacity": 0,
    "max_token_length": 16,
    "unigram_em_iters": 4,
    "unigram_seed_multiplier": 4,
    "unigram_prune_ratio": 0.75,
    "wordpiece_continuing_prefix": "##",
    "prescan_records": False,
    "chunk_dir": "artifacts/bpe/chunks",
    "resume": True,
    "write_vocab": True,
    "write_merges": True,
}

TOKENIZE_DEFAULTS = {
    "env_file": ".env",
    "data_glob": "",
    "data_list": "",
    "input_entries": [],
    "text_field": "text",
    "tokenizer_path": "tokenizer.json",
    "out_dir": "data/tokens",
    "max_tokens_per_shard": 50000000,
    "encode_batch_size": 256,
    "min_chars": 1,
    "max_chars": 20000,
    "max_docs": 0,
    "add_eos": True,
    "eos_token": "<|endoftext|>",
    "bos_token": "",
    "progress_every": 10000,
    "threads": 0,
    "cache_max_entries": 50000,
    "max_memory_mb": 0,
    "prescan_records": False,
    "resume": True,
}


def _attributes(cls):
    return [n for n, v in vars(cls).items() if isinstance(v, property)]


@pytest.mark.parametrize(
    "cls, defaults",
    [(vornix_cpp.TrainConfig, TRAIN_DEFAULTS), (vornix_cpp.TokenizeArgs, TOKENIZE_DEFAULTS)],
)
def test_record_defaults_and_attribute_order(cls, defaults):
    record = cls()
    assert _attributes(cls) == list(defaults)
    for name, value in defaults.items():
        got = getattr(record, name)
        assert got == value and type(got) is type(value), name


@pytest.mark.parametrize(
    "cls, list_attr", [(vornix_cpp.TrainConfig, "special_tokens"), (vornix_cpp.TokenizeArgs, "input_entries")]
)
def test_list_attributes_are_read_as_copies(cls, list_attr):
    record = cls()
    before = getattr(record, list_attr)
    getattr(record, list_attr).append("<pad>")
    assert getattr(record, list_attr) == before
    setattr(record, list_attr, ["a", "b"])
    assert getattr(record, list_attr) == ["a", "b"]
    with pytest.raises(TypeError):
        setattr(record, list_attr, "ab")  # a string is not a list of strings
    assert getattr(record, list_attr) == ["a", "b"]


@pytest.mark.parametrize(
    "cls, attr, bad",
    [
        (vornix_cpp.TrainConfig, "threads", -1),
        (vornix_cpp.TokenizeArgs, "min_chars", -1),
        (vornix_cpp.TokenizeArgs, "max_tokens_per_shard", 2**64),
        (vornix_cpp.TrainConfig, "vocab_size", 1.5),
        (vornix_cpp.TrainConfig, "vocab_size", "10"),
        (vornix_cpp.TrainConfig, "trainer", 2),
        (vornix_cpp.TrainConfig, "unk_token", 5),
        (vornix_cpp.TokenizeArgs, "eos_token", None),
        # Texts are str only: bytes are refused, valid UTF-8 or not.
        (vornix_cpp.TrainConfig, "output_json", b"tokenizer.json"),
        (vornix_cpp.TrainConfig, "unk_token", b"\xff\xfe"),
        (vornix_cpp.TokenizeArgs, "eos_token", b"<\xe9>"),
        (vornix_cpp.TrainConfig, "special_tokens", [b"<s>"]),
        (vornix_cpp.TokenizeArgs, "input_entries", ["a.jsonl", b"b.jsonl"]),
        # Flags are True or False only (ints refused too).
        (vornix_cpp.TrainConfig, "resume", None),
        (vornix_cpp.TrainConfig, "resume", 0.0),
        (vornix_cpp.TrainConfig, "write_vocab", 0),
        (vornix_cpp.TrainConfig, "prescan_records", 1),
        (vornix_cpp.TrainConfig, "write_merges", "False"),
        (vornix_cpp.TokenizeArgs, "resume", None),
        (vornix_cpp.TokenizeArgs, "add_eos", 0.0),
        (vornix_cpp.TokenizeArgs, "prescan_records", []),
    ],
)
def test_wrong_values_are_refused_and_leave_the_member(cls, attr, bad):
    record = cls()
    before = getattr(record, attr)
    with pytest.raises(TypeError):
        setattr(record, attr, bad)
    assert getattr(record, attr) == before


@pytest.mark.parametrize(
    "cls, flag",
    [(vornix_cpp.TrainConfig, f) for f in ("prescan_records", "resume", "write_vocab", "write_merges")]
    + [(vornix_cpp.TokenizeArgs, f) for f in ("add_eos", "prescan_records", "resume")],
)
def test_flags_take_booleans(cls, flag):
    import numpy

    record = cls()
    for value in (False, True, numpy.bool_(False)):
        setattr(record, flag, value)
        assert getattr(record, flag) is bool(value)


def test_record_assignment_round_trips():
    c = vornix_cpp.TrainConfig()
    c.trainer = vornix_cpp.TrainerKind.wordpiece
    c.vocab_size = 2**64 - 1
    c.unigram_prune_ratio = 0.5
    c.resume = False
    assert (c.trainer, c.vocab_size, c.unigram_prune_ratio, c.resume) == (
        vornix_cpp.TrainerKind.wordpiece,
        2**64 - 1,
        0.5,
        False,
    )
    a = vornix_cpp.TokenizeArgs()
    a.bos_token = "<s>"
    a.threads = 3
    assert (a.bos_token, a.threads) == ("<s>", 3)
    # Records are independent objects.
    assert vornix_cpp.TokenizeArgs().bos_token == ""


def _params(func):
    """(name, default text or None) of each argument after self, read from
    the signature line that pybind11 puts first in the doc text."""
    line = func.__doc__.splitlines()[0]
    inner = line[line.index("(") + 1 : line.rindex(") ->")]
    out = []
    for part in inner.split(", ")[1:]:
        name = part.split(":")[0]
        default = part.split(" = ")[1] if " = " in part else None
        out.append((name, default))
    return out


TOKENIZER_METHODS = {
    "load": [("tokenizer_path", None)],
    "token_to_id": [("token", None)],
    "encode": [("text", None), ("bos_token", "''"), ("eos_token", "''"), ("reset_cache", "False")],
    "encode_batch": [("texts", None), ("bos_token", "''"), ("eos_token", "''"), ("reset_cache", "False")],
    "encode_to_torch": [
        ("text", None),
        ("bos_token", "''"),
        ("eos_token", "''"),
        ("dtype", "'int64'"),
        ("reset_cache", "False"),
    ],
    "encode_batch_to_torch": [
        ("texts", None),
        ("bos_token", "''"),
        ("eos_token", "''"),
        ("pad_id", "0"),
        ("dtype", "'int64'"),
        ("reset_cache", "False"),
    ],
    "tokenize_inputs_to_torch": [
        ("inputs", None),
        ("text_field", "'text'"),
        ("min_chars", "1"),
        ("max_chars", "20000"),
        ("bos_token", "''"),
        ("eos_token", "''"),
        ("dtype", "'int64'"),
        ("reset_cache", "False"),
    ],
    "decode": [("token_ids", None), ("skip_special_tokens", "False"), ("clean_up_tokenization_spaces", "True")],
    "decode_batch": [
        ("token_ids_batch", None),
        ("skip_special_tokens", "False"),
        ("clean_up_tokenization_spaces", "True"),
    ],
    "id_to_token": [("id", None)],
}

TOKENIZER_MEMBERS = [
    "load",
    "tokenizer_path",
    "vocab_size",
    "model_name",
    "token_to_id",
    "encode",
    "encode_batch",
    "encode_to_torch",
    "encode_batch_to_torch",
    "tokenize_inputs_to_torch",
    "decode",
    "decode_batch",
    "id_to_token",
]


def test_tokenizer_members_and_signatures():
    T = vornix_cpp.Tokenizer
    own = [n for n in vars(T) if not n.startswith("_")]
    assert [n for n in own if n in TOKENIZER_MEMBERS] == TOKENIZER_MEMBERS
    for prop in ("tokenizer_path", "vocab_size", "model_name"):
        assert isinstance(vars(T)[prop], property) and vars(T)[prop].fset is None
    for name, params in TOKENIZER_METHODS.items():
        assert _params(getattr(T, name)) == params, name
    init = T.__init__.__doc__
    assert "__init__(self: vornix_cpp.Tokenizer) -> None" in init
    assert "__init__(self: vornix_cpp.Tokenizer, tokenizer_path: str) -> None" in init


def test_tokenizer_has_no_pickling_or_comparison_of_its_own():
    import pickle

    t = vornix_cpp.Tokenizer()
    with pytest.raises(TypeError):
        pickle.dumps(t)
    T = vornix_cpp.Tokenizer
    for name in ("__eq__", "__ne__", "__lt__", "__hash__", "__repr__", "__str__", "__getstate__", "__reduce__"):
        assert name not in vars(T), name
    assert T.__eq__ is object.__eq__ and T.__hash__ is object.__hash__
