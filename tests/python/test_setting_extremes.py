"""Every count setting of both jobs at 0 and at 2**64 - 1, from Python and
from both programs: a working run, or the job's own clear failure before
anything is written (no chunk folder, no tokenizer file, no output folder).
Never an abort, a length error from the standard library, or a Python
ValueError."""

import json
import warnings

import pytest
import vornix_cpp
from test_programs import programs, run  # noqa: F401 (a fixture)

MAX = 2**64 - 1

# setting, option of VornixTrain, trainer, failure at 0, failure at MAX (None: the run works).
TRAIN = [
    ("vocab_size", "--vocab-size", "byte_bpe", None, "vocab_size is too large for 32-bit symbol ids: %d" % MAX),
    ("min_freq", "--min-freq", "byte_bpe", None, None),
    ("min_pair_freq", "--min-pair-freq", "bpe", None, None),
    ("chunk_files", "--chunk-files", "byte_bpe", None, None),
    ("chunk_docs", "--chunk-docs", "wordpiece", None, None),
    ("top_k", "--top-k", "byte_bpe", None, None),
    ("max_chars_per_doc", "--max-chars", "byte_bpe", None, None),
    ("threads", "--threads", "byte_bpe", None, "threads must be at most 4096: %d" % MAX),
    ("progress_interval_ms", "--progress-interval", "byte_bpe", None, None),
    ("max_memory_mb", "--max-memory-mb", "bpe", None, None),
    ("pair_max_entries", "--pair-max-entries", "byte_bpe", None, None),
    ("records_per_chunk", "--records-per-chunk", "byte_bpe", None, None),
    ("queue_capacity", "--queue-capacity", "byte_bpe", None, None),
    ("max_token_length", "--max-token-length", "unigram", None, None),
    ("unigram_em_iters", "--unigram-iters", "unigram", None, "unigram_em_iters must be at most 1000: %d" % MAX),
    ("unigram_seed_multiplier", "--unigram-seed-mult", "unigram", None, None),
]

# setting, option of VornixTokenize, inputs, failure at 0 (Python, program), failure at MAX.
TOKENIZE = [
    ("max_tokens_per_shard", "--max-tokens-per-shard", 1,
     ("max_tokens_per_shard must be at least 1: 0", "Invalid --max-tokens-per-shard: 0"), None),
    ("encode_batch_size", "--encode-batch-size", 1, None, None),
    ("min_chars", "--min-chars", 1, None, None),
    ("max_chars", "--max-chars", 2, None, None),
    ("max_docs", "--max-docs", 1, None, None),
    ("progress_every", "--progress-every", 1, None, None),
    ("threads", "--threads", 1, None, "threads must be at most 4096: %d" % MAX),
    ("threads", "--threads", 2, None, "threads must be at most 4096: %d" % MAX),
    ("cache_max_entries", "--cache-max-entries", 2, None, None),
    ("max_memory_mb", "--max-memory-mb", 1, None, None),
]


def extremes(table):
    """(row, value, expected failure) for 0 and MAX of every row."""
    return [pytest.param(row, value, failure, id="%s=%s-%s" % (row[0], "max" if value else 0, row[2]))
            for row in table for value, failure in ((0, row[3]), (MAX, row[4]))]


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("extremes")
    paths = []
    for n in range(2):
        path = folder / ("part-%d.jsonl" % n)
        path.write_text("".join(json.dumps({"text": "the quick brown fox %d jumps over the lazy dog %d" % (i % 7, i)})
                                + "\n" for i in range(n * 150, n * 150 + 150)))
        paths.append(str(path))
    return paths


@pytest.fixture(scope="module")
def tokenizer_file(tmp_path_factory, inputs):
    folder = tmp_path_factory.mktemp("extremes-tokenizer")
    config = vornix_cpp.TrainConfig()
    config.chunk_dir, config.output_json = str(folder / "chunks"), str(folder / "tokenizer.json")
    config.write_vocab = config.write_merges = False
    config.vocab_size = 300
    vornix_cpp.train(config, inputs)
    return config.output_json


def check_outcome(ok, printed, failure, front, written, absent):
    """A working run wrote its files; a failure printed its message and wrote nothing."""
    if failure is None:
        assert ok, printed
        assert all(p.exists() for p in written), printed
        return
    message = failure[front == "program"] if isinstance(failure, tuple) else failure
    assert not ok
    assert message in printed.splitlines(), printed
    assert not any(p.exists() for p in absent), printed


@pytest.mark.parametrize("front", ["python", "program"])
@pytest.mark.parametrize("row, value, failure", extremes(TRAIN))
def test_train_counts_at_their_extremes(tmp_path, capfd, programs, inputs, front, row, value, failure):  # noqa: F811
    setting, option, trainer = row[:3]
    chunks, output = tmp_path / "chunks", tmp_path / "tokenizer.json"
    if front == "python":
        config = vornix_cpp.TrainConfig()
        config.trainer = getattr(vornix_cpp.TrainerKind, trainer)
        config.chunk_dir, config.output_json = str(chunks), str(output)
        config.write_vocab = config.write_merges = False
        config.vocab_size = 300
        setattr(config, setting, value)
        try:
            vornix_cpp.train(config, inputs)
            ok = True
        except RuntimeError:
            ok = False
        printed = capfd.readouterr().err
    else:
        proc = run(programs, "VornixTrain",
                   ["--data", inputs[0].replace("part-0", "part-*"), "--trainer", trainer, "--chunk-dir", chunks,
                    "--output", output, "--no-vocab", "--no-merges", "--vocab-size", 300, option, value], tmp_path)
        assert proc.returncode in (0, 1), proc.stderr
        ok, printed = proc.returncode == 0, proc.stderr
    check_outcome(ok, printed, failure, front, [output], [chunks, output])


@pytest.mark.parametrize("front", ["python", "program"])
@pytest.mark.parametrize("row, value, failure", extremes(TOKENIZE))
def test_tokenize_counts_at_their_extremes(tmp_path, capfd, programs, inputs, tokenizer_file, front, row, value,  # noqa: F811
                                           failure):
    setting, option, count = row[:3]
    out = tmp_path / "out"
    if front == "python":
        args = vornix_cpp.TokenizeArgs()
        args.tokenizer_path, args.out_dir = tokenizer_file, str(out)
        setattr(args, setting, value)
        try:
            # Extremes of max_docs and min_chars are warned of; the warnings'
            # words are tested with the settings, the outcome here.
            with warnings.catch_warnings(record=True):
                warnings.simplefilter("always")
                vornix_cpp.tokenize(args, inputs[:count])
            ok = True
        except RuntimeError:
            ok = False
        printed = capfd.readouterr().err
    else:
        glob = inputs[0] if count == 1 else inputs[0].replace("part-0", "part-*")
        proc = run(programs, "VornixTokenize",
                   ["--data-glob", glob, "--tokenizer", tokenizer_file, "--out-dir", out, option, value], tmp_path)
        assert proc.returncode in (0, 1, 2), proc.stderr
        ok, printed = proc.returncode == 0, proc.stderr
    check_outcome(ok, printed, failure, front, [out / "meta.json"], [out])


# outputs (json, vocab, merges) relative to the run folder, trainer, specials, the refusal.
CLASHES = [
    (("t.json", "t.json", "m.txt"), "byte_bpe", None, "output_json and output_vocab name the same file: %st.json"),
    (("t.json", "v.json", "./t.json"), "bpe", None, "output_json and output_merges name the same file: %st.json"),
    (("t.json", "v.json", "m.txt"), "wordpiece", ["<s>", "<s>"], "special_tokens lists a token twice: <s>"),
]


@pytest.mark.parametrize("front", ["python", "program"])
@pytest.mark.parametrize("outputs, trainer, specials, failure", CLASHES,
                         ids=["vocab-over-tokenizer", "merges-through-dot", "special-twice"])
def test_train_refuses_outputs_that_clash(tmp_path, capfd, programs, inputs, front, outputs,  # noqa: F811
                                          trainer, specials, failure):
    """Refused before any input is read: no chunk folder, the file already
    at the tokenizer's name left as it was."""
    chunks, folder = tmp_path / "chunks", str(tmp_path) + "/"
    json_path, vocab_path, merges_path = (folder + name for name in outputs)
    failure = failure.replace("%s", folder)
    (tmp_path / "t.json").write_bytes(b"earlier\n")
    if front == "python":
        config = vornix_cpp.TrainConfig()
        config.trainer = getattr(vornix_cpp.TrainerKind, trainer)
        config.chunk_dir = str(chunks)
        config.output_json, config.output_vocab, config.output_merges = json_path, vocab_path, merges_path
        if specials:
            config.special_tokens = specials
        with pytest.raises(RuntimeError) as raised:
            vornix_cpp.train(config, inputs)
        assert raised.value.__notes__ == [failure]
        printed = capfd.readouterr().err
    else:
        args = ["--data", inputs[0], "--trainer", trainer, "--chunk-dir", chunks, "--output", json_path,
                "--vocab", vocab_path, "--merges", merges_path]
        if specials:
            args += ["--special-tokens", ",".join(specials)]
        proc = run(programs, "VornixTrain", args, tmp_path)
        assert proc.returncode == 1, proc.stderr
        printed = proc.stderr
    assert printed.splitlines()[-1] == failure
    assert "[processing]" not in printed
    assert not chunks.exists()
    assert (tmp_path / "t.json").read_bytes() == b"earlier\n"


# The input's place (a glob or the list), which output names what, the refusal.
OVER_INPUTS = [
    ("glob", "--output", "in.jsonl.gz", "output_json and data_glob name the same file: %sin.jsonl.gz"),
    ("list", "--vocab", "list.txt", "output_vocab and data_list name the same file: %slist.txt"),
    ("list", "--merges", "in.jsonl.gz", "output_merges and an input in data_list name the same file: %sin.jsonl.gz"),
    ("glob", "--output", "chunks/chunks.manifest",
     "output_json and chunk_dir/chunks.manifest name the same file: %schunks/chunks.manifest"),
    ("glob", "--vocab", "chunks/vornix.lock",
     "output_vocab and chunk_dir/vornix.lock name the same file: %schunks/vornix.lock"),
]


@pytest.mark.parametrize("front", ["python", "program"])
@pytest.mark.parametrize("given, option, name, failure", OVER_INPUTS,
                         ids=["tokenizer-over-input", "vocab-over-list", "merges-over-listed-input",
                              "tokenizer-over-manifest", "vocab-over-lock"])
def test_train_refuses_an_output_over_what_it_reads_or_keeps(tmp_path, capfd, programs, front, given,  # noqa: F811
                                                             option, name, failure):
    """The user's corpus, the list and the chunk folder's files stay byte for
    byte: refused before any input is read, also after a finished run."""
    import gzip
    import hashlib

    folder, chunks = str(tmp_path) + "/", tmp_path / "chunks"
    texts = "".join(json.dumps({"text": "alpha beta gamma %d" % i}) + "\n" for i in range(40))
    (tmp_path / "in.jsonl.gz").write_bytes(gzip.compress(texts.encode()))
    (tmp_path / "list.txt").write_text("in.jsonl.gz\n")
    outputs = {"--output": folder + "tokenizer.json", "--vocab": folder + "vocab.json",
               "--merges": folder + "merges.txt"}
    first = run(programs, "VornixTrain", ["--data", folder + "in.jsonl.gz", "--chunk-dir", chunks,
                                          "--vocab-size", "300"] + [a for kv in outputs.items() for a in kv],
                tmp_path)
    assert first.returncode == 0, first.stderr

    def hashes():
        return {str(p): hashlib.sha256(p.read_bytes()).hexdigest() for p in tmp_path.rglob("*") if p.is_file()}

    before = hashes()
    outputs[option] = folder + name
    data = ["--data-list", folder + "list.txt"] if given == "list" else ["--data", folder + "in.jsonl.gz"]
    failure = failure.replace("%s", folder)
    if front == "python":
        config = vornix_cpp.TrainConfig()
        config.chunk_dir, config.vocab_size = str(chunks), 300
        config.output_json, config.output_vocab, config.output_merges = outputs.values()
        if given == "list":
            config.data_list = data[1]
        else:
            config.data_glob = data[1]
        with pytest.raises(RuntimeError) as raised:
            vornix_cpp.train(config)
        assert raised.value.__notes__ == [failure]
        printed = capfd.readouterr().err
    else:
        proc = run(programs, "VornixTrain", data + ["--chunk-dir", chunks, "--vocab-size", "300"]
                   + [a for kv in outputs.items() for a in kv], tmp_path)
        assert proc.returncode == 1, proc.stderr
        printed = proc.stderr
    assert printed.splitlines()[-1] == failure
    assert "[processing]" not in printed
    assert hashes() == before
