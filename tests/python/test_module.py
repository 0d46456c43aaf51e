"""The module surface: names, argument names and defaults, record semantics."""

import inspect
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


def test_running_interpreter_passes_its_own_check():
    compiled = "%d.%d" % sys.version_info[:2]
    assert vornix_cpp._python_version_compatible(compiled, sys.version)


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
    ],
)
def test_wrong_values_are_refused_and_leave_the_member(cls, attr, bad):
    record = cls()
    before = getattr(record, attr)
    with pytest.raises(TypeError):
        setattr(record, attr, bad)
    assert getattr(record, attr) == before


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
    assert t != vornix_cpp.Tokenizer()  # identity only
