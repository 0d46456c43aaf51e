"""Whole corpora to tensors: filtering by code points, framing, offsets and
sources, failures that leave no partial result, and web inputs cached in a
folder private to the user under the temporary folder."""

import gzip
import json
import lzma
import os
import subprocess
import sys
import warnings

import pytest
import torch
from vornix_cpp import Tokenizer

KEYS = ["token_ids", "doc_offsets", "doc_lengths", "num_docs", "num_skipped", "sources"]


@pytest.fixture(scope="module")
def tok(small_wordpiece):
    return Tokenizer(str(small_wordpiece[0]))


def write_jsonl(path, texts, opener=open):
    with opener(path, "wt", encoding="utf-8") as f:
        for t in texts:
            f.write(json.dumps({"text": t}) + "\n")
    return str(path)


def documents(out):
    """The result cut back into one id list per document."""
    ids = out["token_ids"].tolist()
    offsets = out["doc_offsets"].tolist()
    return [ids[a:b] for a, b in zip(offsets, offsets[1:])]


def check_layout(out):
    assert list(out) == KEYS
    offsets = out["doc_offsets"]
    assert offsets.dtype == torch.int64 and out["doc_lengths"].dtype == torch.int64
    assert offsets[0] == 0 and offsets[-1] == out["token_ids"].numel()
    assert torch.equal(offsets[1:] - offsets[:-1], out["doc_lengths"])
    assert out["num_docs"] == len(out["doc_lengths"]) == len(out["sources"]) == len(offsets) - 1


def test_real_corpus_in_three_formats(tmp_path, tok, sample_texts):
    """Every kept document is what encode gives for its text cut to
    max_chars, in file order and input order, whatever the format."""
    import pyarrow as pa
    import pyarrow.parquet as pq

    groups = [sample_texts[i : i + 150] for i in (0, 2000, 3000)]
    gz = write_jsonl(tmp_path / "en.jsonl.gz", groups[0], gzip.open)
    parquet = str(tmp_path / "multi.parquet")
    pq.write_table(pa.table({"text": groups[1]}), parquet, row_group_size=40)
    xz = write_jsonl(tmp_path / "more.jsonl.xz", groups[2], lzma.open)

    out = tok.tokenize_inputs_to_torch([xz, gz, parquet, gz], min_chars=40, max_chars=300, eos_token="</s>",
                                       dtype="int32")
    check_layout(out)
    assert out["token_ids"].dtype == torch.int32
    want_docs, want_sources, skipped = [], [], 0
    for path, texts in ((xz, groups[2]), (gz, groups[0]), (parquet, groups[1])):
        for text in texts:
            if len(text) < 40:
                skipped += 1
                continue
            want_docs.append(tok.encode(text[:300], eos_token="</s>"))
            want_sources.append(path)
    assert 0 < skipped < len(want_docs)
    assert documents(out) == want_docs
    assert out["sources"] == want_sources  # the second gz entry is a duplicate
    assert out["num_skipped"] == skipped


def test_lengths_are_counted_in_code_points(tmp_path, tok):
    base = "ab " * 6666 + "ab"  # 20000 code points
    texts = ["ééé", "éé", "hello", base, base + "c", "   "]
    path = write_jsonl(tmp_path / "docs.jsonl", texts)
    cases = [
        # min_chars, max_chars, the texts as encoded (None: skipped)
        (3, 20000, ["ééé", None, "hello", base, base, "   "]),
        (4, 20000, [None, None, "hello", base, base, None]),
        (0, 2, ["éé", "éé", "he", "ab", "ab", "  "]),
        (1, 0, texts),
    ]
    for min_chars, max_chars, encoded in cases:
        out = tok.tokenize_inputs_to_torch([path], min_chars=min_chars, max_chars=max_chars)
        check_layout(out)
        kept = [t for t in encoded if t is not None]
        assert documents(out) == [tok.encode(t) for t in kept], (min_chars, max_chars)
        assert out["num_skipped"] == len(encoded) - len(kept)
    # The longest document was cut before encoding, not after.
    assert tok.encode(base + "c") != tok.encode(base)


# A min_chars above a max_chars that is not 0 keeps only long documents, each
# cut shorter than the shortest one kept: the result stands, with a
# UserWarning naming both bounds.
def test_a_min_chars_above_max_chars_is_warned_of(tmp_path, tok):
    import warnings

    path = write_jsonl(tmp_path / "docs.jsonl", ["a" * 10, "b" * 3])
    for min_chars, max_chars, warned in ((5, 2, True), (5, 0, False), (2, 2, False)):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            out = tok.tokenize_inputs_to_torch([path], min_chars=min_chars, max_chars=max_chars)
        messages = [str(w.message) for w in caught if w.category is UserWarning]
        assert len(messages) == warned, messages
        if warned:
            assert "min_chars=5" in messages[0] and "max_chars=2" in messages[0]
            assert documents(out) == [tok.encode("aa")] and out["num_skipped"] == 1


def test_framing_and_documents_without_ids(tmp_path, tok):
    path = write_jsonl(tmp_path / "d.jsonl", ["hello world", "   ", "a"])
    out = tok.tokenize_inputs_to_torch([path], bos_token="<s>", eos_token="</s>")
    check_layout(out)
    assert documents(out) == [tok.encode("hello world", "<s>", "</s>"), [1, 2], tok.encode("a", "<s>", "</s>")]
    assert all(d[0] == 1 and d[-1] == 2 for d in documents(out))
    # Without framing a text that gives no ids is still a document, of length 0.
    plain = tok.tokenize_inputs_to_torch([path])
    assert plain["doc_lengths"].tolist()[1] == 0 and plain["num_docs"] == 3
    assert plain["doc_offsets"].tolist()[1] == plain["doc_offsets"].tolist()[2]


def test_no_kept_documents(tmp_path, tok):
    path = write_jsonl(tmp_path / "short.jsonl", ["a", "bb"])
    out = tok.tokenize_inputs_to_torch([path], min_chars=5, dtype="uint8")
    check_layout(out)
    assert torch.equal(out["token_ids"], torch.tensor([], dtype=torch.uint8))
    assert out["doc_offsets"].tolist() == [0] and out["doc_lengths"].tolist() == []
    assert (out["num_docs"], out["num_skipped"], out["sources"]) == (0, 2, [])


def test_failures_raise_without_a_partial_result(tmp_path, tok, sample_texts):
    good = write_jsonl(tmp_path / "good.jsonl", ["hello world"] * 50)
    whole = write_jsonl(tmp_path / "whole.jsonl.gz", sample_texts[:200], gzip.open)
    cut = tmp_path / "cut.jsonl.gz"
    cut.write_bytes(open(whole, "rb").read()[:20000])
    with pytest.raises(RuntimeError) as e:
        tok.tokenize_inputs_to_torch([good, str(cut)])
    assert str(cut) in str(e.value)
    with pytest.raises(RuntimeError, match="^input does not exist: " + str(tmp_path / "none.jsonl") + "$"):
        tok.tokenize_inputs_to_torch([good, str(tmp_path / "none.jsonl")])
    with pytest.raises(RuntimeError, match="^eos token not found in tokenizer: <nope>$"):
        tok.tokenize_inputs_to_torch([str(tmp_path / "none.jsonl")], eos_token="<nope>")
    # A read failure comes before the dtype check.
    with pytest.raises(RuntimeError) as e:
        tok.tokenize_inputs_to_torch([str(cut)], dtype="float32")
    assert str(cut) in str(e.value)


def test_one_file_under_several_spellings_is_read_once(tmp_path, tok, capfd, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "c").mkdir()
    write_jsonl(tmp_path / "c" / "a.jsonl", ["one", "two", "three"])
    os.link(tmp_path / "c" / "a.jsonl", tmp_path / "hard.jsonl")
    capfd.readouterr()
    spellings = ["c/a.jsonl", "./c/a.jsonl", str(tmp_path / "c" / "a.jsonl"), "hard.jsonl"]
    out = tok.tokenize_inputs_to_torch(spellings)
    assert out["num_docs"] == 3 and out["sources"] == ["c/a.jsonl"] * 3
    assert capfd.readouterr().err.splitlines() == [
        "warning: input %s is the file that c/a.jsonl names: read once, as c/a.jsonl" % s for s in spellings[1:]]


# A line of a lines file holding a JSON array gives every object of it; the
# lines that give no record are counted in one warning naming the first
# file and line; a field that no record holds fails as the jobs fail.
def test_records_of_lines_files_are_not_lost_without_a_word(tmp_path, tok):
    array = tmp_path / "array.jsonl"
    array.write_text(json.dumps([{"text": "record %d" % i} for i in range(50)]) + "\n")
    mixed = tmp_path / "mixed.jsonl"
    mixed.write_text("\n".join([json.dumps({"text": "kept"}), "", "not json", json.dumps({"body": "x"}),
                                 json.dumps(["text", "x"])]) + "\n")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert tok.tokenize_inputs_to_torch([str(array)])["num_docs"] == 50
    with pytest.warns(UserWarning) as caught:
        out = tok.tokenize_inputs_to_torch([str(array), str(mixed)])
    assert out["num_docs"] == 51
    assert [str(w.message) for w in caught] == [
        "skipped 3 records that hold no string value of the text field \"text\" (lines that are not a JSON object "
        "count too), the first in %s at line 3" % mixed]
    with pytest.raises(RuntimeError) as failure:
        tok.tokenize_inputs_to_torch([str(array), str(mixed)], text_field="title")
    assert str(failure.value) == ('no text records found from inputs: no record has the text field "title" (54 '
                                  'records without it, the first in %s)' % array)


def test_refused_dtype_is_reported_after_reading(tmp_path, small_wordpiece):
    t = Tokenizer(str(small_wordpiece[0]))
    path = write_jsonl(tmp_path / "d.jsonl", ["some words to encode", "and some more"])
    assert t._piece_cache_size[0] == 0
    with pytest.raises(RuntimeError, match="^unsupported torch dtype: Float$"):
        t.tokenize_inputs_to_torch([path], dtype="Float", reset_cache=True)
    assert t._piece_cache_size[0] > 0  # the corpus was encoded first


@pytest.mark.parametrize(
    "call",
    [
        lambda t, p: t.tokenize_inputs_to_torch(),
        lambda t, p: t.tokenize_inputs_to_torch(p),
        lambda t, p: t.tokenize_inputs_to_torch([p.encode()]),
        lambda t, p: t.tokenize_inputs_to_torch([p], min_chars=-1),
        lambda t, p: t.tokenize_inputs_to_torch([p], max_chars=1.5),
        lambda t, p: t.tokenize_inputs_to_torch([p], reset_cache=1),
    ],
)
def test_wrong_arguments_raise_type_error(tmp_path, tok, call):
    with pytest.raises(TypeError):
        call(tok, write_jsonl(tmp_path / "d.jsonl", ["x"]))


# The server runs in a process of its own: the call holds the interpreter
# lock while it downloads, so a server thread of this interpreter could not
# answer.
SERVER = r"""
import http.server, os, sys
root, log = sys.argv[1], sys.argv[2]
held, gate = (sys.argv[3], sys.argv[4]) if len(sys.argv) > 4 else (None, None)
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(log, "a") as f:
            f.write(self.path + "\n")
        if self.path == held:
            open(gate).read()  # a FIFO: waits until the test opens and closes it
        path = os.path.join(root, self.path.lstrip("/"))
        body = open(path, "rb").read() if os.path.isfile(path) else None
        self.send_response(404 if body is None else 200)
        self.send_header("Content-Length", str(len(body or b"")))
        self.end_headers()
        self.wfile.write(body or b"")
    def log_message(self, *args):
        pass
httpd = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(httpd.server_address[1], flush=True)
httpd.serve_forever()
"""


class CorpusServer:
    """Serves the files of a folder on 127.0.0.1 and logs the requests. With
    `held` (a URL path), the answer to it waits for release()."""

    def __init__(self, root, log, held=None):
        self.log = log
        self.gate = None
        hold = []
        if held is not None:
            self.gate = str(log) + ".gate"
            os.mkfifo(self.gate)
            hold = [held, self.gate]
        self.process = subprocess.Popen([sys.executable, "-c", SERVER, str(root), str(log)] + hold,
                                        stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())

    def release(self):
        """Lets the held answer go (once its request has come)."""
        open(self.gate, "w").close()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def requests(self):
        return self.log.read_text().split() if self.log.exists() else []

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


@pytest.fixture
def web(tmp_path, monkeypatch, sample_texts):
    """A corpus server, and a temporary folder of the test's own."""
    temp = tmp_path / "temp"
    (tmp_path / "served" / "c").mkdir(parents=True)
    temp.mkdir()
    monkeypatch.setenv("TMPDIR", str(temp))
    texts = sample_texts[:40]
    write_jsonl(tmp_path / "served" / "c" / "part.jsonl.gz", texts, gzip.open)
    server = CorpusServer(tmp_path / "served", tmp_path / "requests.log")
    server.texts = texts
    server.private = temp / ("vornix_cpp-%d" % os.geteuid())
    yield server
    server.close()


def test_web_input_is_cached_privately_and_reused(tmp_path, monkeypatch, tok, web):
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    url = web.url("/c/part.jsonl.gz")
    first = tok.tokenize_inputs_to_torch([url])
    assert documents(first) == [tok.encode(t[:20000]) for t in web.texts]
    assert first["sources"] == [url] * len(web.texts)
    cache = web.private / "remote_inputs"
    assert (web.private.stat().st_mode & 0o777) == 0o700 and (cache.stat().st_mode & 0o777) == 0o700
    cached = list(cache.iterdir())
    assert len(cached) == 1 and cached[0].name.startswith("remote_") and cached[0].name.endswith(".jsonl.gz")
    assert list(work.iterdir()) == []  # nothing in the working folder

    second = Tokenizer(tok.tokenizer_path).tokenize_inputs_to_torch([url])
    assert web.requests() == ["/c/part.jsonl.gz"]
    assert torch.equal(first["token_ids"], second["token_ids"])


def test_unsafe_cache_folders_are_refused(tmp_path, tok, web):
    url = web.url("/c/part.jsonl.gz")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    web.private.symlink_to(elsewhere, target_is_directory=True)
    with pytest.raises(RuntimeError, match="^remote cache dir is a symbolic link: %s$" % web.private):
        tok.tokenize_inputs_to_torch([url])
    web.private.unlink()
    web.private.mkdir(mode=0o700)
    os.chmod(web.private, 0o777)
    with pytest.raises(RuntimeError, match="^remote cache dir is writable by other users: %s$" % web.private):
        tok.tokenize_inputs_to_torch([url])
    if os.geteuid() == 0:
        os.chmod(web.private, 0o700)
        os.chown(web.private, 65534, 65534)
        with pytest.raises(RuntimeError, match="^remote cache dir belongs to another user: %s$" % web.private):
            tok.tokenize_inputs_to_torch([url])
    assert web.requests() == [] and list(elsewhere.iterdir()) == []


def test_no_temporary_folder_is_an_error(tmp_path, monkeypatch, tok):
    path = write_jsonl(tmp_path / "d.jsonl", ["x"])
    monkeypatch.setenv("TMPDIR", str(tmp_path / "missing"))
    with pytest.raises(RuntimeError, match="temp_directory_path"):
        tok.tokenize_inputs_to_torch([path])
