"""Tensor outputs: dtypes, shapes, padding, lengths, and a module that works
without torch."""

import subprocess
import sys

import pytest
import torch
from vornix_cpp import Tokenizer


@pytest.fixture(scope="module")
def tok(small_wordpiece):
    return Tokenizer(str(small_wordpiece[0]))


def _text_with_length(tok, sample_texts, want):
    """A run of sample words that encodes to exactly `want` ids."""
    words = " ".join(sample_texts[:50]).split()
    for i in range(len(words)):
        for j in range(i + 1, min(i + 6, len(words)) + 1):
            text = " ".join(words[i:j])
            if len(tok.encode(text)) == want:
                return text
    pytest.fail("no sample text of %d ids" % want)


def test_encode_to_torch(tok):
    empty = tok.encode_to_torch("")
    assert empty.dtype == torch.int64 and empty.shape == (0,)
    assert torch.equal(empty, torch.tensor([], dtype=torch.int64))
    t = tok.encode_to_torch("hello world", bos_token="<s>", eos_token="</s>")
    assert t.dtype == torch.int64 and t.tolist() == tok.encode("hello world", "<s>", "</s>")


@pytest.mark.parametrize(
    "name, dtype",
    [
        ("int64", torch.int64),
        ("Long", torch.int64),
        ("INT32", torch.int32),
        ("int16", torch.int16),
        ("Short", torch.int16),
        ("uint8", torch.uint8),
    ],
)
def test_accepted_dtype_names(tok, name, dtype):
    # Ids 1 and 2 only, so that every dtype can hold them.
    assert tok.encode_to_torch("", "<s>", "</s>", dtype=name).dtype == dtype
    out = tok.encode_batch_to_torch(["", ""], "<s>", "</s>", dtype=name)
    assert out["input_ids"].dtype == dtype and out["lengths"].dtype == torch.int64


@pytest.mark.parametrize("name", ["int8", "float32", "int", "uint16", "torch.int64", " int64", "int64 ", ""])
def test_refused_dtype_names(tok, name):
    for call in (lambda: tok.encode_to_torch("hi", dtype=name), lambda: tok.encode_batch_to_torch(["hi"], dtype=name)):
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == "unsupported torch dtype: " + name


def test_batch_padding_and_lengths(tok, sample_texts):
    long_text = _text_with_length(tok, sample_texts, 5)
    short_text = _text_with_length(tok, sample_texts, 3)
    out = tok.encode_batch_to_torch([long_text, short_text], pad_id=-1, dtype="int32")
    assert list(out) == ["input_ids", "lengths"]
    ids = out["input_ids"]
    assert ids.shape == (2, 5) and ids.dtype == torch.int32
    assert ids[0].tolist() == tok.encode(long_text)
    assert ids[1].tolist() == tok.encode(short_text) + [-1, -1]
    assert out["lengths"].tolist() == [5, 3] and out["lengths"].dtype == torch.int64

    framed = tok.encode_batch_to_torch([short_text, "", long_text], bos_token="<s>", eos_token="</s>", pad_id=7)
    assert framed["lengths"].tolist() == [5, 2, 7]
    assert framed["input_ids"][1].tolist() == [1, 2, 7, 7, 7, 7, 7]


def test_empty_batch(tok):
    out = tok.encode_batch_to_torch([], dtype="int16")
    assert torch.equal(out["input_ids"], torch.tensor([], dtype=torch.int16))
    assert torch.equal(out["lengths"], torch.tensor([], dtype=torch.int64))


def test_token_errors_come_before_the_dtype_check(tok):
    with pytest.raises(RuntimeError, match="^bos token not found in tokenizer: <x>$"):
        tok.encode_batch_to_torch(["hi"], bos_token="<x>", dtype="bad")
    with pytest.raises(RuntimeError, match="^eos token not found in tokenizer: <y>$"):
        tok.encode_to_torch("hi", eos_token="<y>", dtype="bad")


def test_torch_errors_pass_through(tok):
    # Ids and pads are handed over unchecked; what torch makes of them is its own.
    with pytest.raises(Exception) as ours:
        tok.encode_batch_to_torch(["hi", "hello world and more"], pad_id=2**40, dtype="int16")
    with pytest.raises(Exception) as theirs:
        torch.tensor([[2**40]], dtype=torch.int16)
    assert type(ours.value) is type(theirs.value)


def test_module_works_without_torch(small_wordpiece):
    script = f"""
import sys
sys.modules["torch"] = None  # makes "import torch" fail
import vornix_cpp
t = vornix_cpp.Tokenizer({str(small_wordpiece[0])!r})
ids = t.encode("hello world", "<s>", "</s>")
assert t.encode_batch(["hello"]) == [t.encode("hello")]
assert t.decode(ids, True) and t.decode_batch([ids]) and t.id_to_token(1) == "<s>"
assert "torch" not in [m for m in sys.modules if sys.modules[m] is not None]
for call in (lambda: t.encode_to_torch("x"), lambda: t.encode_batch_to_torch(["x"])):
    try:
        call()
    except ImportError:
        pass
    else:
        raise SystemExit("tensor member worked without torch")
print("ok")
"""
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


@pytest.mark.parametrize("dtype", ["int64", "int32", "int16", "uint8"])
@pytest.mark.parametrize("pad_id", [0, -1, 255, 256, -129, 40000, 2**31, -(2**63)])
def test_batch_tensor_is_what_torch_tensor_makes_of_the_lists(tok, dtype, pad_id):
    """Values the dtype cannot hold fare as torch.tensor has them fare: the
    same error, or the same stored value (uint8 keeps -1 as 255)."""
    texts = ["", "hello", "hello world and more words"]
    rows = tok.encode_batch(texts)
    width = max(len(r) for r in rows)
    lists = [r + [pad_id] * (width - len(r)) for r in rows]
    torch_dtype = getattr(torch, dtype)
    try:
        want = torch.tensor(lists, dtype=torch_dtype)
    except Exception as e:  # noqa: BLE001 - compared below
        with pytest.raises(type(e)) as ours:
            tok.encode_batch_to_torch(texts, pad_id=pad_id, dtype=dtype)
        assert str(ours.value) == str(e)
        return
    got = tok.encode_batch_to_torch(texts, pad_id=pad_id, dtype=dtype)["input_ids"]
    assert got.dtype == want.dtype and got.shape == want.shape and torch.equal(got, want)
    assert got.is_contiguous() and got.device == want.device and not got.requires_grad
    one = tok.encode_to_torch("hello world", dtype=dtype)
    assert torch.equal(one, torch.tensor(tok.encode("hello world"), dtype=torch_dtype))


def test_batch_of_empty_rows_keeps_its_shape(tok):
    out = tok.encode_batch_to_torch(["", "", ""], dtype="int32")
    assert out["input_ids"].shape == (3, 0) and out["input_ids"].dtype == torch.int32
    assert out["lengths"].tolist() == [0, 0, 0]


def test_batch_is_built_without_python_lists(tok):
    """The padded matrix used to be built as lists of Python ints (about 17
    bytes an element); now the tensor is filled in place."""
    import tracemalloc

    long_text = " ".join(["hello world"] * 10000)
    texts = [long_text] + ["x"] * 99
    tracemalloc.start()
    out = tok.encode_batch_to_torch(texts)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    rows, width = out["input_ids"].shape
    assert rows == 100 and width >= 20000
    assert peak < 2 << 20, peak  # the row lists alone would take 16 MB


def test_tensors_follow_the_default_device(tok):
    # Filled on the CPU, then placed where torch.tensor would place them.
    with torch.device("meta"):
        want = torch.tensor([[1, 2]], dtype=torch.int32).device
        out = tok.encode_batch_to_torch(["hello", "hello world"], dtype="int32")
        one = tok.encode_to_torch("hello")
    assert want.type == "meta"
    assert out["input_ids"].device == want and out["lengths"].device == want and one.device == want
