"""The Tokenizer class: loading, lookups, encoding with BOS/EOS framing,
decoding, failures, and use from several Python threads."""

import sys
import threading
import time

import pytest
from hf_models import save_for_us
from heartbeat import runs_beside
from vornix_cpp import Tokenizer

TEXTS = ["hello world", "the quick brown fox", "", "  spaced   out  ", "dictionary entries"]


# Before a file is loaded the lookups answer as for an empty vocabulary, and
# every member that encodes or decodes raises rather than give empty results.
def test_empty_tokenizer(tmp_path, small_wordpiece):
    corpus = tmp_path / "a.jsonl"
    corpus.write_text('{"text": "hello"}\n')
    t = Tokenizer()
    assert (t.tokenizer_path, t.vocab_size, t.model_name) == ("", 0, "BPE")
    assert t.id_to_token(0) == ""
    assert t.token_to_id("a") is None
    calls = {
        "encode": lambda: t.encode("hello"),
        "encode_batch": lambda: t.encode_batch(["hello"]),
        "decode": lambda: t.decode([0, 1, 2]),
        "decode_batch": lambda: t.decode_batch([[0]]),
        "encode_to_torch": lambda: t.encode_to_torch("hello"),
        "encode_batch_to_torch": lambda: t.encode_batch_to_torch(["hello"]),
        "tokenize_inputs_to_torch": lambda: t.tokenize_inputs_to_torch([str(corpus)]),
    }
    for name, call in calls.items():
        with pytest.raises(RuntimeError, match="^no tokenizer file is loaded: ") as info:
            call()
        assert "load" in str(info.value), name
    with pytest.raises(RuntimeError):
        t.load(str(tmp_path / "missing.json"))
    with pytest.raises(RuntimeError, match="^no tokenizer file is loaded: "):
        t.encode("hello")
    t.load(str(small_wordpiece[0]))
    assert t.encode("hello") == small_wordpiece[1].encode("hello", add_special_tokens=False).ids


def test_loaded_properties_and_lookups(small_wordpiece):
    path, hf = small_wordpiece
    t = Tokenizer(str(path))
    assert t.tokenizer_path == str(path)
    assert t.model_name == "WordPiece"
    assert t.vocab_size == hf.get_vocab_size()
    for token, id_ in list(hf.get_vocab().items())[:200]:
        assert t.token_to_id(token) == id_ and type(t.token_to_id(token)) is int
        assert t.id_to_token(id_) == token
    assert t.token_to_id("no such token at all") is None
    assert t.id_to_token(t.vocab_size + 100) == ""
    assert t.id_to_token(2**32 - 1) == ""
    for bad in (-1, 2**32, 1.0, "1"):
        with pytest.raises(TypeError):
            t.id_to_token(bad)


def _write(tmp_path, name, data):
    p = tmp_path / name
    p.write_bytes(data)
    return str(p)


def test_load_failures_raise_and_leave_the_object(tmp_path, small_wordpiece, other_wordpiece):
    path, _ = small_wordpiece
    missing = str(tmp_path / "missing.json")
    empty = _write(tmp_path, "empty.json", b"")
    broken = _write(tmp_path, "broken.json", b'{"model": {"type": "BPE", "vocab": {"a": 0')
    no_vocab = _write(tmp_path, "novocab.json", b'{"model": {"type": "BPE", "vocab": {}, "merges": []}}')
    cases = [
        (missing, "failed to read tokenizer file: " + missing),
        (empty, "tokenizer file is empty: " + empty),
        (broken, "failed to parse tokenizer.json: expected ',' or '}' at byte 42, found the end of the file: " + broken),
        (no_vocab, "failed to parse tokenizer.json: no tokens in the model vocab or added_tokens: " + no_vocab),
    ]
    for bad, message in cases:
        with pytest.raises(RuntimeError) as e:
            Tokenizer(bad)
        assert str(e.value) == message

    t = Tokenizer(str(path))
    before = (t.tokenizer_path, t.vocab_size, t.model_name, t.encode("hello world"))
    for bad, message in cases:
        with pytest.raises(RuntimeError) as e:
            t.load(bad)
        assert str(e.value) == message
        assert (t.tokenizer_path, t.vocab_size, t.model_name, t.encode("hello world")) == before


def test_bos_eos_framing_and_errors(small_wordpiece):
    path, hf = small_wordpiece
    t = Tokenizer(str(path))
    assert (t.token_to_id("<s>"), t.token_to_id("</s>")) == (1, 2)
    assert t.encode("", bos_token="<s>", eos_token="</s>") == [1, 2]
    plain = t.encode("hello world")
    assert plain == hf.encode("hello world", add_special_tokens=False).ids
    assert t.encode("hello world", eos_token="</s>") == plain + [2]
    assert t.encode("hello world", "<s>", "</s>") == [1] + plain + [2]
    for kwargs, message in [
        ({"bos_token": "<nope>"}, "bos token not found in tokenizer: <nope>"),
        ({"eos_token": "<nope>"}, "eos token not found in tokenizer: <nope>"),
        ({"bos_token": "<b?>", "eos_token": "<e?>"}, "bos token not found in tokenizer: <b?>"),
    ]:
        for call in (lambda: t.encode("x", **kwargs), lambda: t.encode_batch(["x"], **kwargs)):
            with pytest.raises(RuntimeError) as e:
                call()
            assert str(e.value) == message


def test_encode_batch_rows(small_wordpiece):
    path, _ = small_wordpiece
    t = Tokenizer(str(path))
    assert t.encode_batch([]) == []
    assert t.encode_batch(("hello world", ""), bos_token="<s>") == [[1] + t.encode("hello world"), [1]]
    assert t.encode_batch(TEXTS) == [t.encode(x) for x in TEXTS]
    assert t.encode_batch(TEXTS, reset_cache=True) == [t.encode(x, reset_cache=True) for x in TEXTS]


def test_arguments_by_position_and_keyword(small_wordpiece):
    path, _ = small_wordpiece
    t = Tokenizer(tokenizer_path=str(path))
    want = [1] + t.encode("hello") + [2]
    assert t.encode("hello", reset_cache=True, bos_token="<s>", eos_token="</s>") == want
    assert t.encode(eos_token="</s>", text="hello", bos_token="<s>") == want
    assert t.encode("hello", "<s>", "</s>", False) == want
    assert t.decode(token_ids=want, skip_special_tokens=True) == t.decode(want[1:-1])
    assert t.decode_batch(token_ids_batch=[want]) == [t.decode(want)]
    assert t.id_to_token(id=1) == "<s>"
    t.load(tokenizer_path=str(path))


@pytest.mark.parametrize(
    "call",
    [
        lambda t: t.encode(5),
        lambda t: t.encode_batch("a string is not a sequence of texts"),
        lambda t: t.encode_batch([1, 2]),
        lambda t: t.decode([1, -1]),
        lambda t: t.decode([2**32]),
        lambda t: t.decode([1.5]),
        lambda t: t.decode_batch([[1], "ab"]),
        lambda t: t.token_to_id(3),
        lambda t: t.load(None),
    ],
)
def test_wrong_argument_types_raise_type_error(small_wordpiece, call):
    t = Tokenizer(str(small_wordpiece[0]))
    with pytest.raises(TypeError):
        call(t)


def test_decode(small_wordpiece):
    path, hf = small_wordpiece
    t = Tokenizer(str(path))
    assert t.decode([]) == ""
    assert t.decode_batch([]) == []
    ids = t.encode("hello world", "<s>", "</s>")
    assert t.decode(ids, skip_special_tokens=True) == t.decode(ids[1:-1])
    assert t.decode(ids).startswith("<s>")
    assert t.decode_batch([ids, []], True) == [t.decode(ids, True), ""]
    # Words joined by spaces, as the file's WordPiece decoder joins them.
    assert t.decode(ids[1:-1], clean_up_tokenization_spaces=False) == "hello world"
    assert t.decode(ids) == hf.decode(ids, skip_special_tokens=False) == "<s> hello world </s>"


def test_load_replaces_model_and_empties_cache(small_wordpiece, other_wordpiece):
    (path_a, hf_a), (path_b, hf_b) = small_wordpiece, other_wordpiece
    text = "the quick brown fox jumps over the lazy dog " + " ".join(TEXTS)
    ids_a = hf_a.encode(text, add_special_tokens=False).ids
    ids_b = hf_b.encode(text, add_special_tokens=False).ids
    assert ids_a != ids_b
    t = Tokenizer(str(path_a))
    assert t.encode(text) == ids_a
    t.load(str(path_b))
    assert t.tokenizer_path == str(path_b)
    assert t.vocab_size == hf_b.get_vocab_size()
    assert t.encode(text) == ids_b  # no cached ids of the first model
    t.load(str(path_a))
    assert t.encode(text) == ids_a


def test_invalid_utf8_result_raises_unicode_decode_error(model_dir, sample_texts, tmp_path):
    """Ids that cut a character of this system's byte-level layout raise;
    a file of the library gives U+FFFD there, as the library does."""
    import json

    import vornix_cpp
    from tokenizers import Tokenizer as HfTokenizer, decoders, models, pre_tokenizers, trainers

    corpus = tmp_path / "corpus.jsonl"
    corpus.write_text("".join(json.dumps({"text": t}) + "\n" for t in sample_texts[:200]), encoding="utf-8")
    config = vornix_cpp.TrainConfig()
    config.trainer = vornix_cpp.TrainerKind.byte_bpe
    config.vocab_size = 400
    config.chunk_dir = str(tmp_path / "chunks")
    config.output_json = str(tmp_path / "ours.json")
    config.write_vocab = config.write_merges = False
    vornix_cpp.train(config, [str(corpus)])
    ours = Tokenizer(config.output_json)

    hf = HfTokenizer(models.BPE())
    hf.pre_tokenizer = pre_tokenizers.ByteLevel(add_prefix_space=False, use_regex=False)
    hf.decoder = decoders.ByteLevel()
    hf.train_from_iterator(
        sample_texts[:200], trainers.BpeTrainer(vocab_size=400, initial_alphabet=pre_tokenizers.ByteLevel.alphabet())
    )
    library = Tokenizer(str(save_for_us(hf, model_dir / "tiny-bytelevel.json")))
    for t in (ours, library):
        lead = t.token_to_id("\u00c3")  # the byte-level letter of byte 0xC3, a UTF-8 lead byte
        assert lead is not None
        if t is ours:
            with pytest.raises(UnicodeDecodeError):
                t.decode([lead])
            with pytest.raises(UnicodeDecodeError):
                t.decode_batch([[], [lead]])
        else:
            assert t.decode([lead]) == hf.decode([lead]) == "\ufffd"
            assert t.decode_batch([[], [lead, lead]]) == ["", "\ufffd\ufffd"]
        assert t.decode(t.encode("\u00e9")) == "\u00e9"


def test_threads_encoding_and_loading_at_once(small_wordpiece, other_wordpiece, sample_texts):
    (path_a, hf_a), (path_b, hf_b) = small_wordpiece, other_wordpiece
    texts = sample_texts[1000:1400]
    want_a = [e.ids for e in hf_a.encode_batch(texts, add_special_tokens=False)]
    want_b = [e.ids for e in hf_b.encode_batch(texts, add_special_tokens=False)]
    assert want_a != want_b
    t = Tokenizer(str(path_a))
    stop = threading.Event()
    errors = []
    seen = {"a": 0, "b": 0}

    def encoder():
        try:
            while not stop.is_set():
                got = t.encode_batch(texts)
                if got == want_a:
                    seen["a"] += 1
                elif got == want_b:
                    seen["b"] += 1
                else:
                    errors.append("a batch mixed the two models")
                t.encode(texts[0])
                t.decode(got[0])
                # The tensor members hold the interpreter lock while they
                # encode; they must not deadlock with the others.
                lengths = t.encode_batch_to_torch(texts[:3])["lengths"].tolist()
                if lengths not in ([len(r) for r in want_a[:3]], [len(r) for r in want_b[:3]]):
                    errors.append("a tensor batch mixed the two models")
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(repr(e))

    def loader():
        try:
            for i in range(60):
                t.load(str(path_b if i % 2 == 0 else path_a))
                time.sleep(0.002)
        except Exception as e:  # noqa: BLE001
            errors.append(repr(e))

    workers = [threading.Thread(target=encoder) for _ in range(2)]
    load_thread = threading.Thread(target=loader)
    for w in workers:
        w.start()
    load_thread.start()
    load_thread.join()
    stop.set()
    for w in workers:
        w.join()
    assert errors == []
    assert seen["a"] + seen["b"] > 0


LOCK_RELEASED = {
    "encode": lambda t: t.encode("hello world"),
    "encode_batch": lambda t: t.encode_batch(["hello world"]),
    "decode": lambda t: t.decode([1, 2]),
    "decode_batch": lambda t: t.decode_batch([[1, 2]]),
    "id_to_token": lambda t: t.id_to_token(1),
}
LOCK_HELD = {
    "encode_to_torch": lambda t: t.encode_to_torch("hello world"),
    "encode_batch_to_torch": lambda t: t.encode_batch_to_torch(["hello world"]),
    # Any readable input will do: the tokenizer file's one record is its
    # "version" (a field no record held would fail before torch is needed).
    "tokenize_inputs_to_torch": lambda t: t.tokenize_inputs_to_torch([t.tokenizer_path], text_field="version"),
    "token_to_id": lambda t: t.token_to_id("<s>"),
    "vocab_size": lambda t: t.vocab_size,
}


def start_encoding(worker):
    """Starts `worker`, whose encode_batch keeps the object locked, and
    returns once it holds the object: run under a raised switch interval,
    the start returns only when the worker has converted its texts and given
    the interpreter lock up to go into the encoder, and then the worker's
    own processor time shows it encoding (read from its thread clock, so a
    loaded machine only makes the wait longer)."""
    worker.start()
    clock = time.pthread_getcpuclockid(worker.ident)
    start, spent = time.clock_gettime(clock), time.thread_time()
    while time.clock_gettime(clock) - start < 0.01:
        assert time.thread_time() - spent < 30, "the worker stopped encoding"


@pytest.mark.parametrize("name", list(LOCK_RELEASED) + list(LOCK_HELD))
def test_which_members_release_the_interpreter_lock(small_wordpiece, sample_texts, monkeypatch, name):
    """Each member is called while another thread keeps the object busy with
    a long encode_batch (which holds the object's lock without the
    interpreter lock), so the member waits for it. A member that gives up the interpreter lock lets another
    Python thread run during the call; one that holds it lets none. torch is
    hidden, so that the tensor members stop with ImportError right after
    their wait instead of running torch, whose own calls give the
    interpreter lock up."""
    t = Tokenizer(str(small_wordpiece[0]))
    if name in LOCK_HELD:
        monkeypatch.setitem(sys.modules, "torch", None)
    worker = threading.Thread(target=lambda: t.encode_batch(sample_texts * 8, reset_cache=True))
    outcome, ran_beside = runs_beside(lambda: (LOCK_RELEASED.get(name) or LOCK_HELD[name])(t),
                                      lambda: start_encoding(worker))
    worker.join()
    if "torch" in name:
        assert isinstance(outcome, ImportError), outcome
    else:
        assert not isinstance(outcome, Exception), outcome
    assert ran_beside is (name in LOCK_RELEASED)


@pytest.mark.parametrize(
    "call",
    [
        lambda t, p: Tokenizer(p.encode()),
        lambda t, p: t.load(p.encode()),
        lambda t, p: t.encode(b"hello"),
        lambda t, p: t.encode("hello", bos_token=b"<s>"),
        lambda t, p: t.encode_batch(["hello", b"world"]),
        lambda t, p: t.encode_to_torch(b"hello"),
        lambda t, p: t.encode_batch_to_torch([b"hello"]),
        lambda t, p: t.encode_to_torch("hello", dtype=b"int64"),
        lambda t, p: t.tokenize_inputs_to_torch([p.encode()]),
        lambda t, p: t.tokenize_inputs_to_torch([p], text_field=b"text"),
        lambda t, p: t.token_to_id(b"<s>"),
        lambda t, p: t.token_to_id(b"\xff"),
    ],
)
def test_bytes_are_refused_where_text_is_taken(small_wordpiece, call):
    path = str(small_wordpiece[0])
    t = Tokenizer(path)
    with pytest.raises(TypeError):
        call(t, path)
    assert t.tokenizer_path == path


LONE = "ab\ud800c"  # a str with no UTF-8 form: position 2 is half a surrogate pair


@pytest.mark.parametrize(
    "call",
    [
        lambda t, p: Tokenizer(p + LONE),
        lambda t, p: t.load(p + LONE),
        lambda t, p: t.encode(LONE),
        lambda t, p: t.encode("hello", bos_token=LONE),
        lambda t, p: t.encode("hello", eos_token=LONE),
        lambda t, p: t.encode_batch(["hello", LONE]),
        lambda t, p: t.encode_batch(["hello"], bos_token=LONE),
        lambda t, p: t.encode_to_torch(LONE),
        lambda t, p: t.encode_to_torch("hello", dtype=LONE),
        lambda t, p: t.encode_batch_to_torch(["hello", LONE]),
        lambda t, p: t.encode_batch_to_torch(["hello"], eos_token=LONE),
        lambda t, p: t.tokenize_inputs_to_torch([p + LONE]),
        lambda t, p: t.tokenize_inputs_to_torch([p], text_field=LONE),
        lambda t, p: t.token_to_id(LONE),
    ],
)
def test_a_text_holding_a_lone_surrogate_raises_unicode_encode_error(small_wordpiece, call):
    # As str.encode("utf-8") raises it, naming the position, whether the text
    # is given alone, in a list or beside a token; never a TypeError of an
    # argument of the wrong type.
    path = str(small_wordpiece[0])
    t = Tokenizer(path)
    with pytest.raises(UnicodeEncodeError) as raised:
        call(t, path)
    error = raised.value
    assert (error.encoding, error.reason) == ("utf-8", "surrogates not allowed")
    assert error.object[error.start:error.end] == "\ud800"
    assert "position %d" % error.start in str(error)
    assert t.tokenizer_path == path
    assert t.encode("hello") == Tokenizer(path).encode("hello")


@pytest.mark.parametrize("value", [None, 0.0, 1.0, 0, 1, "yes", []])
@pytest.mark.parametrize(
    "call",
    [
        lambda t, v: t.encode("hi", reset_cache=v),
        lambda t, v: t.encode_batch(["hi"], reset_cache=v),
        lambda t, v: t.encode_to_torch("hi", reset_cache=v),
        lambda t, v: t.encode_batch_to_torch(["hi"], reset_cache=v),
        lambda t, v: t.tokenize_inputs_to_torch([], reset_cache=v),
        lambda t, v: t.decode([1], skip_special_tokens=v),
        lambda t, v: t.decode([1], False, v),
        lambda t, v: t.decode_batch([[1]], skip_special_tokens=v),
        lambda t, v: t.decode_batch([[1]], clean_up_tokenization_spaces=v),
    ],
)
def test_flags_refuse_what_is_not_a_bool(small_wordpiece, call, value):
    t = Tokenizer(str(small_wordpiece[0]))
    with pytest.raises(TypeError):
        call(t, value)
    import numpy

    call(t, True)
    call(t, numpy.bool_(False))


def test_only_regular_files_load(tmp_path, small_wordpiece):
    import os

    fifo = tmp_path / "pipe.json"
    os.mkfifo(fifo)
    huge = tmp_path / "huge.json"
    with open(huge, "wb") as f:
        f.truncate((1 << 30) + 1)  # sparse: no disk space
    t = Tokenizer(str(small_wordpiece[0]))
    for path, message in [
        ("/dev/zero", "tokenizer file is not a regular file: /dev/zero"),
        (str(fifo), "tokenizer file is not a regular file: " + str(fifo)),
        (str(tmp_path), "tokenizer file is not a regular file: " + str(tmp_path)),
        (str(huge), "tokenizer file is larger than 1 GiB: " + str(huge)),
    ]:
        with pytest.raises(RuntimeError) as e:
            t.load(path)
        assert str(e.value) == message
    assert t.tokenizer_path == str(small_wordpiece[0])


def test_unigram_score_out_of_range_is_refused_like_the_library(tmp_path):
    from tokenizers import Tokenizer as HfTokenizer

    text = (
        '{"version":"1.0","added_tokens":[],"pre_tokenizer":{"type":"WhitespaceSplit"},"decoder":null,'
        '"model":{"type":"Unigram","unk_id":0,"vocab":[["<unk>",0.0],["a",%s],["b",-1.0]],"byte_fallback":false}}'
    )
    bad = _write(tmp_path, "bad.json", (text % "1e400").encode())
    with pytest.raises(Exception):
        HfTokenizer.from_file(bad)
    with pytest.raises(RuntimeError) as e:
        Tokenizer(bad)
    assert str(e.value) == "failed to parse tokenizer.json: Unigram score out of range at vocabulary position 1: " + bad
    # A score too small for a double reads as 0 in both, keeping every id.
    tiny = _write(tmp_path, "tiny.json", (text % "-1e-400").encode())
    assert Tokenizer(tiny).encode("a b") == HfTokenizer.from_file(tiny).encode("a b").ids == [1, 2]


CACHE_MAX_ENTRIES = 1 << 19  # the bounds the README states
CACHE_MAX_BYTES = 128 << 20


def test_piece_cache_is_bounded_and_ids_do_not_change(small_wordpiece):
    t = Tokenizer(str(small_wordpiece[0]))
    fresh = Tokenizer(str(small_wordpiece[0]))
    words = ["w%dx" % i for i in range(CACHE_MAX_ENTRIES + 50000)]
    texts = [" ".join(words[i : i + 500]) for i in range(0, len(words), 500)]
    before = t.encode_batch(texts[:50])
    t.encode_batch(texts)
    entries, size = t._piece_cache_size
    assert 0 < entries < 100000  # emptied once past the bound, then refilled
    assert size <= CACHE_MAX_BYTES
    assert t.encode_batch(texts[:50]) == before == fresh.encode_batch(texts[:50], reset_cache=True)
    # Long pieces fill memory long before the entry bound: the byte bound
    # empties the cache (counted at least every 32 MiB of text).
    for i in range(12):
        word = "%d%s" % (i, "z" * (16 << 20))
        t.encode(word)
        assert t._piece_cache_size[1] <= CACHE_MAX_BYTES + (48 << 20)
    t.encode("hello", reset_cache=True)
    assert t._piece_cache_size[0] == 1
