"""The command-line programs VornixTrain and VornixTokenize end to end on a
small real corpus: settings from options and from ".env" files give the same
files as the Python functions with those settings, the shards hold what the
trained tokenizer makes of each document, and the exit status is 0 for a
finished job or a help request, 1 for a failed job and 2 for a bad command
line, with nothing on standard output.

The programs are those in $VORNIX_PROGRAMS_DIR (a build's "programs"
folder) when it is set, else the installed ones: in the scripts folder of
this Python, else on PATH."""

import gzip
import json
import lzma
import os
import resource
import shutil
import subprocess
import sysconfig

import numpy as np
import pytest
import vornix_cpp

EOS = "<|endoftext|>"


def find_program(name):
    folder = os.environ.get("VORNIX_PROGRAMS_DIR")
    if folder:
        path = os.path.abspath(os.path.join(folder, name))
        if not os.access(path, os.X_OK):
            pytest.fail("VORNIX_PROGRAMS_DIR holds no program %s: %s" % (name, folder))
        return path
    # pip puts them in the scripts folder of the Python it installs into;
    # that one first, so that an older copy elsewhere on PATH is not taken.
    for path in (os.path.join(sysconfig.get_path("scripts"), name), shutil.which(name)):
        if path and os.access(path, os.X_OK):
            return path
    pytest.fail("%s is not installed (pip install . puts it beside python3); to test a build's "
                "programs set VORNIX_PROGRAMS_DIR=<build folder>/programs" % name)


@pytest.fixture(scope="session")
def programs():
    return {name: find_program(name) for name in ("VornixTrain", "VornixTokenize")}


def run(programs, name, args, cwd, preexec_fn=None):
    """Runs a program in `cwd` (so a default ".env" is the one there)."""
    proc = subprocess.run([programs[name]] + [str(a) for a in args], cwd=cwd, capture_output=True,
                          text=True, timeout=300, preexec_fn=preexec_fn)
    assert proc.stdout == "", "%s wrote to standard output" % name
    return proc


@pytest.fixture(scope="session")
def corpus(tmp_path_factory, sample_texts):
    """Three parts of real text: JSON lines gzip and xz, and Parquet."""
    import pyarrow as pa
    import pyarrow.parquet as pq

    folder = tmp_path_factory.mktemp("program-corpus")
    texts = [t[:1500] for t in sample_texts[::6]]
    parts = [texts[0::3], texts[1::3], texts[2::3]]
    lines = ["".join(json.dumps({"text": t}, ensure_ascii=False) + "\n" for t in p).encode() for p in parts]
    (folder / "part-0.jsonl.gz").write_bytes(gzip.compress(lines[0]))
    (folder / "part-1.jsonl.xz").write_bytes(lzma.compress(lines[1]))
    pq.write_table(pa.table({"text": parts[2]}), folder / "part-2.parquet")
    texts_of = {str(folder / n): p for n, p in zip(["part-0.jsonl.gz", "part-1.jsonl.xz", "part-2.parquet"], parts)}
    return str(folder / "part-*"), texts_of


def train_in_python(tmp_path, inputs, **settings):
    """The same job through vornix_cpp.train; the path of its tokenizer.json."""
    config = vornix_cpp.TrainConfig()
    config.chunk_dir = str(tmp_path / "py-chunks")
    config.output_json = str(tmp_path / "py-tokenizer.json")
    config.output_vocab = str(tmp_path / "py-vocab.json")
    config.output_merges = str(tmp_path / "py-merges.txt")
    for name, value in settings.items():
        setattr(config, name, value)
    vornix_cpp.train(config, sorted(inputs))
    return config.output_json


def shard_stream(out_dir):
    """meta.json, and the ids of each input as the shards hold them."""
    meta = json.loads((out_dir / "meta.json").read_text())
    dtype = np.dtype(meta["dtype"]).newbyteorder("<")
    stream = np.concatenate([np.fromfile(out_dir / "shards" / s["file"], dtype=dtype) for s in meta["shards"]])
    per_input, at = {}, 0
    for line in (out_dir / "cache" / "completed.list").read_text().splitlines()[2:]:
        quoted, *numbers = line.split("\t")
        per_input[json.loads(quoted)] = stream[at : at + int(numbers[-1])].tolist()
        at += int(numbers[-1])
    assert at == len(stream) == meta["total_tokens"]
    return meta, per_input


def test_train_by_options_then_tokenize_with_the_trained_file(tmp_path, programs, corpus):
    glob, texts_of = corpus
    (tmp_path / "tok").mkdir()
    train = run(programs, "VornixTrain",
                ["--data", glob, "--trainer", "byte_bpe", "--vocab-size", 700, "--threads", 2,
                 "--records-per-chunk", 50, "--chunk-dir", "chunks", "--special-tokens", EOS + ",<s>",
                 "--output", "tok/tokenizer.json", "--vocab", "tok/vocab.json", "--merges", "tok/merges.txt"],
                tmp_path)
    assert train.returncode == 0, train.stderr
    assert "Saved tokenizer: tok/tokenizer.json\nSaved vocab: tok/vocab.json\nSaved merges: tok/merges.txt\n" \
        in train.stderr
    same = train_in_python(tmp_path, texts_of, vocab_size=700, threads=2, records_per_chunk=50,
                           special_tokens=[EOS, "<s>"])
    assert (tmp_path / "tok" / "tokenizer.json").read_bytes() == open(same, "rb").read()

    tokenize = run(programs, "VornixTokenize",
                   ["--tokenizer", "tok/tokenizer.json", "--data-glob", glob, "--out-dir", "tokens",
                    "--threads", 3, "--min-chars", 200, "--max-chars", 900, "--bos-token", "<s>",
                    "--max-tokens-per-shard", 4000], tmp_path)
    assert tokenize.returncode == 0, tokenize.stderr
    assert "done. docs=" in tokenize.stderr
    meta, per_input = shard_stream(tmp_path / "tokens")
    tok = vornix_cpp.Tokenizer(str(tmp_path / "tok" / "tokenizer.json"))
    assert sorted(per_input) == sorted(texts_of) and meta["dtype"] == "uint16"
    assert len(meta["shards"]) > 2
    for path, texts in texts_of.items():
        kept = [t[:900] for t in texts if len(t) >= 200]
        expected = [i for ids in tok.encode_batch(kept, bos_token="<s>", eos_token=EOS) for i in ids]
        assert per_input[path] == expected, path


def test_env_files_give_settings_that_options_override(tmp_path, programs, corpus):
    glob, texts_of = corpus
    (tmp_path / ".env").write_text(
        "\ufeffDATA_PATH=%s\nTRAINER=WordPiece\nVOCAB_SIZE=900\nOUTPUT_JSON='wp/tokenizer.json'\n"
        "OUTPUT_VOCAB=wp/vocab.json\nCHUNK_DIR=wp-chunks\nUNK_TOKEN=[UNK]\nSPECIAL_TOKENS=\"[UNK] , %s\"\n"
        "THREADS=2\n" % (glob, EOS), encoding="utf-8")
    (tmp_path / "wp").mkdir()
    # The default ".env" of the working folder; --vocab-size wins over VOCAB_SIZE.
    train = run(programs, "VornixTrain", ["--vocab-size", 600, "--no-vocab"], tmp_path)
    assert train.returncode == 0, train.stderr
    assert "Trainer: wordpiece\n" in train.stderr and not (tmp_path / "wp" / "vocab.json").exists()
    same = train_in_python(tmp_path, texts_of, trainer=vornix_cpp.TrainerKind.wordpiece, vocab_size=600,
                           threads=2, unk_token="[UNK]", special_tokens=["[UNK]", EOS])
    assert (tmp_path / "wp" / "tokenizer.json").read_bytes() == open(same, "rb").read()

    # Files named by --env (train) and --env-file (tokenize), away from the working folder.
    (tmp_path / "conf").mkdir()
    (tmp_path / "conf" / "unigram.env").write_text(
        "DATA_PATH=%s\nTRAINER=unigram\nVOCAB_SIZE=500\nOUTPUT_JSON=ug.json\nUNK_TOKEN=%s\n" % (glob, EOS))
    (tmp_path / "conf" / "tokenize.env").write_text("DATA_PATH=%s\n" % glob)
    train = run(programs, "VornixTrain", ["--env", "conf/unigram.env", "--chunk-dir", "ug-chunks"], tmp_path)
    assert train.returncode == 0, train.stderr
    assert "Trainer: unigram\n" in train.stderr
    tokenize = run(programs, "VornixTokenize",
                   ["--env-file", "conf/tokenize.env", "--tokenizer", "ug.json", "--out-dir", "ug-tokens"],
                   tmp_path)
    assert tokenize.returncode == 0, tokenize.stderr
    meta, per_input = shard_stream(tmp_path / "ug-tokens")
    assert sorted(meta["input_files"]) == sorted(texts_of)
    tok = vornix_cpp.Tokenizer(str(tmp_path / "ug.json"))
    assert tok.model_name == "Unigram"
    for path, texts in texts_of.items():
        assert per_input[path] == [i for ids in tok.encode_batch(texts, eos_token=EOS) for i in ids], path


TRAIN_USAGE_FIRST = "Tokenizer trainer (byte_bpe / bpe / wordpiece / unigram)\n"
TOKENIZE_USAGE_FIRST = "VornixTokenize: tokenize json/jsonl/json.gz/jsonl.gz/json.xz/jsonl.xz/parquet to train shards\n"


@pytest.mark.parametrize("name, args, usage_first, lines", [
    ("VornixTrain", ["--help"], TRAIN_USAGE_FIRST, 37),
    ("VornixTrain", ["--vocab-size", "300", "-h", "--bogus"], TRAIN_USAGE_FIRST, 37),
    ("VornixTrain", ["--env", "absent.env", "--help"], TRAIN_USAGE_FIRST, 37),
    ("VornixTokenize", ["--help"], TOKENIZE_USAGE_FIRST, 27),
    ("VornixTokenize", ["--threads", "2", "-h", "--bogus"], TOKENIZE_USAGE_FIRST, 27),
])
def test_help_goes_to_standard_error_and_exits_0(tmp_path, programs, name, args, usage_first, lines):
    proc = run(programs, name, args, tmp_path)
    assert proc.returncode == 0
    assert proc.stderr.startswith(usage_first) and proc.stderr.endswith(" Show this help\n")
    assert proc.stderr.count("\n") == lines


@pytest.mark.parametrize("name, args, status, message", [
    # A bad command line: 2, with the parser's message.
    ("VornixTrain", ["--vocab-size", "-1"], 2, "invalid --vocab-size\n"),
    ("VornixTrain", ["--threads", "4x"], 2, "invalid --threads\n"),
    ("VornixTrain", ["--output"], 2, "missing value for --output\n"),
    ("VornixTrain", ["--trainer", "sentencepiece"], 2, "invalid --trainer: sentencepiece\n"),
    ("VornixTrain", ["--unigram-prune-ratio", "1.5"], 2, "--unigram-prune-ratio must be in (0, 1]\n"),
    ("VornixTrain", ["--bogus"], 2, "unknown argument: --bogus\n"),
    ("VornixTrain", ["--env", "absent.env"], 2, "failed to open env file: absent.env\n"),
    ("VornixTokenize", ["--threads", "-1"], 2, "Invalid --threads: -1\n"),
    ("VornixTokenize", ["--max-tokens-per-shard", "0"], 2, "Invalid --max-tokens-per-shard: 0\n"),
    ("VornixTokenize", ["--out-dir"], 2, "Missing value for --out-dir\n"),
    ("VornixTokenize", ["--bogus"], 2, "Unknown argument: --bogus\n" + TOKENIZE_USAGE_FIRST),
    # A job that fails: 1, with the job's message.
    ("VornixTrain", [], 1, "DATA_PATH / DATA_LIST not set and no input was provided.\n"),
    ("VornixTrain", ["--data", "nothing-*.jsonl"], 1,
     "No files matched input settings: no file matches the glob pattern nothing-*.jsonl\n"),
    ("VornixTokenize", ["--env-file", "nope.env"], 2, "failed to open env file: nope.env\n"),
    ("VornixTokenize", [], 1,
     "DATA_PATH / DATA_LIST is missing. Set it in .env or pass --data-glob/--data-list.\n"),
    ("VornixTokenize", ["--data-glob", "{corpus}", "--tokenizer", "absent.json"], 1,
     "failed to read tokenizer file: absent.json\n"),
])
def test_exit_status_and_message(tmp_path, programs, corpus, name, args, status, message):
    proc = run(programs, name, [a.format(corpus=corpus[0]) for a in args], tmp_path)
    assert proc.returncode == status, proc.stderr
    # Only the one line (the unknown option is followed by the usage text).
    assert proc.stderr == message if not message.startswith("Unknown") else proc.stderr.startswith(message)


# Far below what the jobs write (chunk files, tokenizer files, shards) and
# above what they read is of no matter: the limit is on writing.
@pytest.fixture(scope="session")
def default_tokenizers(tmp_path_factory, sample_texts):
    """A WordPiece and a byte-level BPE tokenizer trained with the default
    special and unknown tokens (both "<|endoftext|>"), by file name."""
    folder = tmp_path_factory.mktemp("default-tokenizers")
    corpus = folder / "corpus.jsonl"
    corpus.write_text("".join(json.dumps({"text": t}) + "\n" for t in sample_texts[:300]))
    made = {}
    for kind in (vornix_cpp.TrainerKind.wordpiece, vornix_cpp.TrainerKind.byte_bpe):
        config = vornix_cpp.TrainConfig()
        config.trainer, config.vocab_size, config.threads = kind, 400, 2
        config.chunk_dir = str(folder / ("chunks-" + kind.name))
        config.output_json = str(folder / (kind.name + ".json"))
        config.write_vocab = config.write_merges = False
        vornix_cpp.train(config, [str(corpus)])
        made[kind.name] = config.output_json
    return made


def limit_open_files():
    resource.setrlimit(resource.RLIMIT_NOFILE, (8, 8))


# What a new user gets wrong first: each message names what to fix (the
# pattern searched, the folder, the text field and a file whose records
# lack it, the reason a file could not be opened).
@pytest.mark.parametrize("name, args, last_line, limit", [
    ("VornixTrain", ["--data", "c"], "input is a folder, not a file (name its files or a glob pattern): c", None),
    ("VornixTokenize", ["--data-glob", "c"], "input is a folder, not a file (name its files or a glob pattern): c",
     None),
    ("VornixTokenize", ["--data-glob", "nothing-*.jsonl"],
     "No files matched input settings: no file matches the glob pattern nothing-*.jsonl", None),
    ("VornixTrain", ["--data", "content.jsonl"], "no text records found from inputs: no record has the text field "
     "\"text\" (3 records without it, the first in content.jsonl)", None),
    ("VornixTokenize", ["--data-glob", "content.jsonl"], "no text records found from inputs: no record has the "
     "text field \"text\" (3 records without it, the first in content.jsonl)", None),
    ("VornixTrain", ["--data", "content.jsonl", "--text-field", "body"],
     "no text records found from inputs: no record has the text field \"body\" (3 records without it, the "
     "first in content.jsonl)", None),
    ("VornixTokenize", ["--data-glob", "text.jsonl", "--threads", 1],
     "failed to read text lines: text.jsonl (Too many open files)", limit_open_files),
    # A quoted "~" reaches the job as written: only the shell expands it.
    ("VornixTrain", ["--data", "~/corpus-*.jsonl"], "No files matched input settings: no file matches the glob "
     "pattern ~/corpus-*.jsonl (\"~\" is not expanded to the home folder here: write the folder's path out)", None),
    ("VornixTokenize", ["--data-list", "~/list.txt"], "failed to open list file: ~/list.txt (No such file or "
     "directory) (\"~\" is not expanded to the home folder here: write the folder's path out)", None),
], ids=["train-folder", "tokenize-folder", "tokenize-glob", "train-field", "tokenize-field", "train-named-field",
        "tokenize-open-files", "train-home", "tokenize-home"])
def test_failures_name_what_to_fix(tmp_path, programs, default_tokenizers, name, args, last_line, limit):
    (tmp_path / "c").mkdir()
    (tmp_path / "content.jsonl").write_text("".join(json.dumps({"content": t}) + "\n" for t in ("a", "b", "c")))
    (tmp_path / "text.jsonl").write_text(json.dumps({"text": "some text"}) + "\n")
    if name == "VornixTrain":
        more = ["--chunk-dir", "chunks", "--output", "tokenizer.json", "--vocab", "vocab.json", "--merges", "m.txt"]
    else:
        more = ["--tokenizer", default_tokenizers["byte_bpe"], "--out-dir", "tokens"]
    proc = run(programs, name, args + more, tmp_path, preexec_fn=limit)
    assert proc.returncode == 1, proc.stderr[-2000:]
    assert proc.stderr.strip().splitlines()[-1] == last_line


# Mistakes the run takes in its stride are said on standard error: a file
# that a list names under a second spelling is read once, by its first, and
# the lines that give no record (not JSON, not an object, without the text
# field) are counted, naming the first file and line; a line holding a JSON
# array gives all of its objects.
@pytest.mark.parametrize("name", ["VornixTrain", "VornixTokenize"])
def test_twice_named_inputs_and_skipped_lines_are_warned_of(tmp_path, programs, default_tokenizers, name):
    (tmp_path / "c").mkdir()
    array = [{"text": "record %d of the array" % i} for i in range(50)]
    lines = [json.dumps({"text": "the first line"}), json.dumps(array), "not json", "[1, 2]", json.dumps({"body": "x"})]
    (tmp_path / "c" / "a.jsonl").write_text("\n".join(lines) + "\n")
    (tmp_path / "c" / "b.jsonl").write_text(json.dumps({"text": "the other file"}) + "\n")
    (tmp_path / "list.txt").write_text("c/a.jsonl\n./c/a.jsonl\nc/../c/a.jsonl\nc/b.jsonl\n")
    if name == "VornixTrain":
        more = ["--data-list", "list.txt", "--chunk-dir", "chunks", "--output", "tokenizer.json", "--vocab",
                "vocab.json", "--merges", "m.txt", "--vocab-size", 300]
    else:
        more = ["--data-list", "list.txt", "--tokenizer", default_tokenizers["byte_bpe"], "--out-dir", "tokens"]
    proc = run(programs, name, more, tmp_path)
    assert proc.returncode == 0, proc.stderr[-2000:]
    first, second = str(tmp_path / "c" / "a.jsonl"), str(tmp_path / "c" / "b.jsonl")
    warnings = [line for line in proc.stderr.splitlines() if line.startswith("warning: ")]
    assert warnings == [
        "warning: input %s is the file that %s names: read once, as %s" % (os.path.join(tmp_path, spelling), first,
                                                                           first)
        for spelling in ("./c/a.jsonl", "c/../c/a.jsonl")] + [
        "warning: skipped 3 records that hold no string value of the text field \"text\" (lines that are not a "
        "JSON object count too), the first in %s at line 3" % first]
    if name == "VornixTrain":
        assert "Docs: 52\n" in proc.stderr
    else:
        meta, per_input = shard_stream(tmp_path / "tokens")
        assert sorted(per_input) == [first, second] and meta["num_docs"] == 52


# The trainers' default unknown token is also the default end-of-document
# token: the tokenization job warns when the tokenizer can give that id for
# text it cannot encode (not for a byte-level BPE, which encodes any text).
@pytest.mark.parametrize("kind, warned", [("wordpiece", True), ("byte_bpe", False)])
def test_an_eos_id_that_is_also_the_unknown_id_is_warned_of(tmp_path, programs, default_tokenizers, kind, warned):
    (tmp_path / "text.jsonl").write_text(json.dumps({"text": "some text \U0001F600"}) + "\n")
    proc = run(programs, "VornixTokenize", ["--data-glob", "text.jsonl", "--tokenizer", default_tokenizers[kind],
                                            "--out-dir", "tokens"], tmp_path)
    assert proc.returncode == 0, proc.stderr[-2000:]
    warning = ("warning: the eos token \"<|endoftext|>\" (id 0) is also the tokenizer's unknown token, so text "
               "it cannot encode is written as document ends; train the tokenizer with an unknown token of its "
               "own (unk_token, UNK_TOKEN in .env) or set another eos_token")
    assert (warning in proc.stderr.splitlines()) == warned, proc.stderr


FILE_SIZE_LIMIT = 4096


def limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


def job_outputs(folder):
    """Every file a job left in `folder` but the run's own report and lock."""
    skipped = {"meta.json", ".lock"}
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*"))
            if p.is_file() and p.name not in skipped}


def job_result(name, folder):
    """What a job made: every file of a training run; each input's ids of a
    tokenization run, whose several workers commit files in the order they
    finish them, so that shards and completion list differ in order."""
    if name == "VornixTrain":
        return job_outputs(folder)
    return shard_stream(folder)[1]


@pytest.mark.parametrize("name", ["VornixTrain", "VornixTokenize"])
def test_a_file_size_limit_fails_the_job_with_its_reason_and_the_rerun_resumes(
        tmp_path, programs, corpus, name):
    glob, texts_of = corpus
    tokenizer = train_in_python(tmp_path, texts_of, vocab_size=700, threads=2, records_per_chunk=50)

    def args(out):
        if name == "VornixTrain":
            return ["--data", glob, "--vocab-size", 700, "--threads", 2, "--records-per-chunk", 200,
                    "--chunk-dir", out + "/chunks", "--output", out + "/tokenizer.json",
                    "--vocab", out + "/vocab.json", "--merges", out + "/merges.txt"]
        return ["--data-glob", glob, "--tokenizer", tokenizer, "--out-dir", out, "--threads", 2]

    capped = run(programs, name, args("capped"), tmp_path, preexec_fn=limit_file_size)
    assert capped.returncode == 1, "ended with %d: %s" % (capped.returncode, capped.stderr[-2000:])
    assert "File too large" in capped.stderr.strip().splitlines()[-1], capped.stderr[-2000:]

    rerun = run(programs, name, args("capped"), tmp_path)
    assert rerun.returncode == 0, rerun.stderr[-2000:]
    assert run(programs, name, args("whole"), tmp_path).returncode == 0
    assert job_result(name, tmp_path / "capped") == job_result(name, tmp_path / "whole")


def one_cpu():
    """Pins the process to one of the CPUs it may use."""
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})


@pytest.mark.parametrize("name, banner_line", [("VornixTrain", "Threads: "),
                                               ("VornixTokenize", "Threads(file-level): ")])
def test_automatic_threads_count_the_cpus_the_process_may_use(tmp_path, programs, corpus, name, banner_line):
    glob, texts_of = corpus
    tokenizer = train_in_python(tmp_path, texts_of, vocab_size=700, threads=2, records_per_chunk=50)

    def args(out, threads):
        if name == "VornixTrain":
            return ["--data", glob, "--vocab-size", 700, "--threads", threads, "--records-per-chunk", 200,
                    "--chunk-dir", out + "/chunks", "--output", out + "/tokenizer.json",
                    "--vocab", out + "/vocab.json", "--merges", out + "/merges.txt"]
        return ["--data-glob", glob, "--tokenizer", tokenizer, "--out-dir", out, "--threads", threads]

    pinned = run(programs, name, args("pinned", 0), tmp_path, preexec_fn=one_cpu)
    assert pinned.returncode == 0, pinned.stderr[-2000:]
    assert "\n%s1\n" % banner_line in "\n" + pinned.stderr, pinned.stderr[-2000:]
    # The count changes how the work is spread, never what it gives.
    spread = run(programs, name, args("spread", 3), tmp_path)
    assert spread.returncode == 0, spread.stderr[-2000:]
    assert "\n%s3\n" % banner_line in "\n" + spread.stderr, spread.stderr[-2000:]
    assert job_result(name, tmp_path / "pinned") == job_result(name, tmp_path / "spread")


# Settings a program takes other than their writer likely meant: the job runs
# on them as written, and each gets one "warning: " line naming it with its
# value, a ".env" line with the file and line number. Each entry of `warned`
# holds the parts of one warning line, in order.
@pytest.mark.parametrize("name, env, args, warned, status", [
    ("VornixTrain", "TRAINER=wordpeice\n", [],
     [["s.env:1: ", "TRAINER=wordpeice", "byte_bpe"]], 0),
    ("VornixTrain", "TOP_K=9000\nTRAINER=bpe # comment\n", [],
     [["s.env:2: ", "bpe # comment", "comment"], ["s.env:2: ", "TRAINER=bpe # comment", "byte_bpe"]], 0),
    ("VornixTrain", "TRAINER=\"bpe\n", [],
     [["s.env:1: ", "TRAINER", "quote"], ["s.env:1: ", "TRAINER=\"bpe", "byte_bpe"]], 0),
    ("VornixTrain", "THREADS=two\n", [], [["s.env:1: ", "THREADS=two", "stays 0"]], 0),
    ("VornixTrain", "\nVOCAB_SIZE=32k\n", ["--trainer", "bpe"],
     [["s.env:2: ", "VOCAB_SIZE=32k", "read as 32"], ["vocab_size 32 ", "bpe"]], 0),
    ("VornixTrain", "export DATA_PATH={corpus}\n", ["--no-data"],
     [["s.env:1: ", "export DATA_PATH", "without \"export\""]], 1),
    ("VornixTrain", "", ["--special-tokens", EOS + ", <s>"], [["--special-tokens", "\" <s>\"", "blank"]], 0),
    ("VornixTrain", "", ["--vocab-size", 100], [["vocab_size 100 ", "byte_bpe", "257 tokens"]], 0),
    ("VornixTrain", "", ["--trainer", "wordpiece", "--vocab-size", 10], [["vocab_size 10 ", "wordpiece"]], 0),
    ("VornixTokenize", "export DATA_PATH={corpus}\n", ["--no-data"],
     [["s.env:1: ", "export DATA_PATH", "without \"export\""]], 1),
    ("VornixTokenize", "", ["--max-docs", 5], [["--max-docs 5", "not applied"]], 0),
    ("VornixTokenize", "", ["--min-chars", 500, "--max-chars", 100], [["--min-chars 500", "--max-chars 100"]], 0),
    ("VornixTokenize", "DATA_PATH={corpus}\nTRAINER=wordpeice\n", ["--no-data"], [], 0),
], ids=["trainer-name", "inline-comment", "open-quote", "threads-word", "vocab-32k", "train-export",
        "special-blank", "byte-bpe-floor", "wordpiece-floor", "tokenize-export", "max-docs", "min-above-max",
        "tokenize-reads-its-keys-only"])
def test_settings_read_other_than_written_are_warned_of(tmp_path, programs, corpus, default_tokenizers,
                                                        name, env, args, warned, status):
    glob, texts_of = corpus
    (tmp_path / "s.env").write_text(env.format(corpus=glob))
    if name == "VornixTrain":
        given = ["--env", "s.env", "--chunk-dir", "chunks", "--output", "t.json", "--no-vocab", "--no-merges"]
        if "--vocab-size" not in args and "VOCAB_SIZE" not in env:
            given += ["--vocab-size", 300]
        data = ["--data", glob]
    else:
        given = ["--env-file", "s.env", "--tokenizer", default_tokenizers["byte_bpe"], "--out-dir", "tokens"]
        data = ["--data-glob", glob]
    proc = run(programs, name, given + (args[1:] if args[:1] == ["--no-data"] else data + args), tmp_path)
    assert proc.returncode == status, proc.stderr[-2000:]
    lines = [l for l in proc.stderr.splitlines() if l.startswith("warning: ")]
    assert len(lines) == len(warned), lines
    for line, parts in zip(lines, warned):
        at = 0
        for part in parts:
            assert line.find(part, at) >= 0, (line, part)
            at = line.find(part, at)
    if name == "VornixTokenize" and status == 0:
        meta = json.loads((tmp_path / "tokens" / "meta.json").read_text())
        kept = [t for texts in texts_of.values() for t in texts if len(t) >= int(args[args.index("--min-chars") + 1])] \
            if "--min-chars" in args else [t for texts in texts_of.values() for t in texts if t]
        assert meta["num_docs"] == len(kept)
