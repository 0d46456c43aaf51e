"""Running out of memory in the jobs, from Python and from the programs: one
record larger than the memory left ends the job as any failure does (a
RuntimeError from Python, exit status 1 from the programs, the message on
standard error), never by a signal that takes the interpreter with it; a
rerun with room finishes with the output of an uninterrupted run.

The jobs run in child processes under an address-space limit that leaves
room for normal work (the interpreter, thread stacks, read blocks) but not
for the one long record."""

import json
import os
import pathlib
import resource
import subprocess
import sys

import pytest
import vornix_cpp

from conftest import corpus_dir
from hf_models import save_for_us, train_byte_level
from test_programs import find_program

RECORD_BYTES = 128 << 20
# What a capped Python child may add to its address space once started.
CHILD_EXTRA = 64 << 20
# The whole address space of a capped program: the small input runs within
# it, the long record cannot.
PROGRAM_LIMIT = 100 << 20
THREAD_STACK = 8 << 20
# The programs alone run with one malloc arena: a thread's own arena reserves
# 64 MiB of address space wherever it happens to fit, which would make the
# room their fixed limit leaves depend on chance. The programs load the C++
# runtime at start, so each thread gets its share of the runtime's data as
# it is made; the Python children, whose module is loaded at run time, run
# with the allocator as users have it.
PROGRAM_ENV = dict(os.environ, MALLOC_ARENA_MAX="1")

CHILD = r"""
import json, os, resource, sys
import vornix_cpp

job, settings, inputs = sys.argv[1], json.loads(sys.argv[2]), sys.argv[3:]
record = vornix_cpp.TrainConfig() if job == "train" else vornix_cpp.TokenizeArgs()
for name, value in settings.items():
    setattr(record, name, value)
with open("/proc/self/statm") as f:
    limit = int(f.read().split()[0]) * resource.getpagesize() + int(os.environ["CHILD_EXTRA"])
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    getattr(vornix_cpp, job)(record, inputs)
except RuntimeError as e:
    print(json.dumps([str(e)] + getattr(e, "__notes__", [])))
    sys.exit(0)
sys.exit(3)
"""


def write_jsonl(path, texts):
    with open(path, "w", encoding="utf-8") as f:
        for t in texts:
            f.write(json.dumps({"text": t}, ensure_ascii=False) + "\n")
    return str(path)


@pytest.fixture(scope="module")
def inputs(tmp_path_factory, sample_texts):
    """A small input, and one whose real-text records surround one record of
    RECORD_BYTES."""
    folder = tmp_path_factory.mktemp("oom-inputs")
    small = write_jsonl(folder / "small.jsonl", sample_texts[:200])
    huge = folder / "huge.jsonl"
    write_jsonl(huge, sample_texts[200:230])
    unit = json.dumps(" ".join(sample_texts[230:240]), ensure_ascii=False)[1:-1] + " "
    with open(huge, "a", encoding="utf-8") as f:
        f.write('{"text": "')
        written = 0
        while written < RECORD_BYTES:
            f.write(unit * 1000)
            written += len(unit.encode()) * 1000
        f.write('"}\n')
        for t in sample_texts[240:250]:
            f.write(json.dumps({"text": t}, ensure_ascii=False) + "\n")
    return small, str(huge)


@pytest.fixture(scope="module")
def tokenizer(tmp_path_factory, sample_texts):
    hf = train_byte_level(sample_texts[:400], 600, ["<|endoftext|>"])
    return str(save_for_us(hf, tmp_path_factory.mktemp("oom-model") / "tokenizer.json"))


def usual_thread_stacks():
    """Thread stacks of 8 MiB, as by default, so that the limits leave the
    same room wherever the tests run (an unlimited stack size gives larger
    ones)."""
    soft, hard = resource.getrlimit(resource.RLIMIT_STACK)
    if soft == resource.RLIM_INFINITY or soft > THREAD_STACK:
        resource.setrlimit(resource.RLIMIT_STACK, (THREAD_STACK, hard))


def run_capped(job, settings, inputs):
    """The job in a Python child under the limit: the RuntimeError's text and
    notes, and the last line the job printed."""
    proc = subprocess.run([sys.executable, "-c", CHILD, job, json.dumps(settings)] + inputs,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), CHILD_EXTRA=str(CHILD_EXTRA)),
                          capture_output=True, text=True, timeout=300, preexec_fn=usual_thread_stacks)
    assert proc.returncode == 0, "the child ended with %d: %s" % (proc.returncode, proc.stderr[-3000:])
    return json.loads(proc.stdout), proc.stderr.strip().splitlines()[-1]


def train_settings(folder, **more):
    return dict(chunk_dir=str(folder / "chunks"), output_json=str(folder / "tokenizer.json"),
                output_vocab=str(folder / "vocab.json"), output_merges=str(folder / "merges.txt"),
                vocab_size=500, threads=2, records_per_chunk=4, progress_interval_ms=1000000, **more)


def train_outputs(settings):
    return [open(settings[k], "rb").read() for k in ("output_json", "output_vocab", "output_merges")]


def train_in_process(settings, inputs):
    config = vornix_cpp.TrainConfig()
    for name, value in settings.items():
        setattr(config, name, value)
    vornix_cpp.train(config, inputs)
    return train_outputs(settings)


def tokenize_outputs(out):
    shards = sorted((out / "shards").iterdir())
    meta = json.loads((out / "meta.json").read_text())
    for key in ("created_at", "num_reused_files"):
        meta.pop(key)
    return [p.name for p in shards], [p.read_bytes() for p in shards], meta, \
        (out / "cache" / "completed.list").read_text()


def tokenize_in_process(settings, inputs):
    args = vornix_cpp.TokenizeArgs()
    for name, value in settings.items():
        setattr(args, name, value)
    vornix_cpp.tokenize(args, inputs)
    return tokenize_outputs(pathlib.Path(args.out_dir))


def test_training_raises_and_its_chunk_folder_resumes(tmp_path, inputs):
    small, huge = inputs
    settings = train_settings(tmp_path / "capped")
    error, last = run_capped("train", settings, [small, huge])
    message = "out of memory while reading input file: " + huge
    assert error == ["Vornix train failed", message]
    assert last == message

    assert train_in_process(settings, [small, huge]) == \
        train_in_process(train_settings(tmp_path / "uninterrupted"), [small, huge])


@pytest.mark.parametrize("threads, both", [(1, True), (2, False)], ids=["one-worker", "in-file-threads"])
def test_tokenizing_raises_and_its_output_folder_resumes(tmp_path, inputs, tokenizer, threads, both):
    small, huge = inputs
    files = [small, huge] if both else [huge]

    def settings(name):
        return dict(tokenizer_path=tokenizer, out_dir=str(tmp_path / name), env_file=str(tmp_path / "absent.env"),
                    threads=threads, max_tokens_per_shard=20000)

    error, last = run_capped("tokenize", settings("capped"), files)
    assert error == ["Vornix tokenize failed", last]
    assert last.startswith("out of memory while ") and last.endswith(" input file: " + huge), last

    assert tokenize_in_process(settings("capped"), files) == tokenize_in_process(settings("uninterrupted"), files)


def limit_address_space():
    usual_thread_stacks()
    resource.setrlimit(resource.RLIMIT_AS, (PROGRAM_LIMIT, PROGRAM_LIMIT))


@pytest.mark.parametrize("name", ["VornixTrain", "VornixTokenize"])
def test_the_programs_exit_1_with_the_message(tmp_path, inputs, tokenizer, name):
    small, huge = inputs
    program = find_program(name)
    # No settings file of the working folder is read; a named one must exist.
    empty_env = str(tmp_path / "empty.env")
    open(empty_env, "w").close()

    def args(data, out):
        if name == "VornixTrain":
            return ["--data", data, "--chunk-dir", out + "/chunks", "--output", out + "/tokenizer.json",
                    "--vocab", out + "/vocab.json", "--merges", out + "/merges.txt", "--vocab-size", "500",
                    "--threads", "2", "--records-per-chunk", "4"]
        return ["--data-glob", data, "--tokenizer", tokenizer, "--out-dir", out, "--threads", "2",
                "--env-file", empty_env]

    def run(data, out, capped):
        return subprocess.run([program] + args(data, str(tmp_path / out)), capture_output=True, text=True,
                              timeout=300, env=PROGRAM_ENV if capped else None,
                              preexec_fn=limit_address_space if capped else None)

    room = run(small, "small", True)
    assert room.returncode == 0, "the limit leaves no room for a small job: " + room.stderr[-2000:]
    capped = run(huge, "huge", True)
    assert capped.returncode == 1, capped.stderr[-3000:]
    last = capped.stderr.strip().splitlines()[-1]
    assert last.startswith("out of memory while ") and last.endswith(" input file: " + huge), last
    rerun = run(huge, "huge", False)
    assert rerun.returncode == 0, rerun.stderr[-3000:]


# Memory running out as it does in real use: no record is too long, the
# tables, queued batches and ids of a corpus simply outgrow the room, at a
# point that differs with the cap, on whichever thread allocates then. The
# children run with the allocator as users have it (each thread may take an
# arena of its own), and every cap must end in the exception, never in the
# process dying.
SWEEP_CORPUS_BYTES = 40 << 20
SWEEP_EXTRA_MB = [40, 70, 100, 130]

SWEEP_CHILD = r"""
import json, os, resource, sys
import vornix_cpp

mode, corpus, folder, tokenizer = sys.argv[1:5]
if mode == "encode_batch":
    tok = vornix_cpp.Tokenizer(tokenizer)
    with open(corpus, encoding="utf-8") as f:
        texts = [json.loads(line)["text"] for line in f]
elif mode.startswith("train"):
    record = vornix_cpp.TrainConfig()
    if mode == "train_unigram":
        record.trainer = vornix_cpp.TrainerKind.unigram
    record.chunk_dir, record.output_json = folder + "/chunks", folder + "/tokenizer.json"
    record.output_vocab, record.output_merges = folder + "/vocab.json", folder + "/merges.txt"
    record.vocab_size, record.threads, record.progress_interval_ms = 8000, 2, 1000000
else:
    record = vornix_cpp.TokenizeArgs()
    record.tokenizer_path, record.out_dir, record.threads = tokenizer, folder, 2
    record.env_file = folder + ".absent.env"
with open("/proc/self/statm") as f:
    limit = int(f.read().split()[0]) * resource.getpagesize() + int(os.environ["CHILD_EXTRA"])
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    if mode == "encode_batch":
        kept = []
        while True:
            kept.append(tok.encode_batch(texts))
    getattr(vornix_cpp, mode.partition("_")[0])(record, [corpus])
    print(json.dumps(["finished"]))
except (RuntimeError, MemoryError) as e:
    print(json.dumps([type(e).__name__] + getattr(e, "__notes__", [])))
"""


@pytest.fixture(scope="module")
def sweep_corpus(tmp_path_factory):
    """About 40 MB of real JSON lines, English and many scripts."""
    path = tmp_path_factory.mktemp("oom-sweep") / "corpus.jsonl"
    folder = corpus_dir()
    with open(path, "wb") as out:
        for half, name in enumerate(("en.jsonl", "multi.jsonl"), start=1):
            with open(folder / name, "rb") as f:
                for line in f:
                    if out.tell() >= SWEEP_CORPUS_BYTES * half // 2:
                        break
                    out.write(line)
    return str(path)


@pytest.mark.parametrize("extra_mb", SWEEP_EXTRA_MB)
@pytest.mark.parametrize("mode, outcomes", [
    # The corpus's tables outgrow every cap.
    ("train", {"RuntimeError"}),
    # The job bounds its memory by design, so a cap may leave it room enough.
    ("tokenize", {"RuntimeError", "finished"}),
    # The child keeps every batch's ids.
    ("encode_batch", {"MemoryError"}),
], ids=["train", "tokenize", "encode_batch"])
def test_running_out_under_default_allocator_settings_raises(tmp_path, sweep_corpus, tokenizer, mode, outcomes,
                                                             extra_mb):
    proc = subprocess.run([sys.executable, "-c", SWEEP_CHILD, mode, sweep_corpus, str(tmp_path / "job"), tokenizer],
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), CHILD_EXTRA=str(extra_mb << 20)),
                          capture_output=True, text=True, timeout=600, preexec_fn=usual_thread_stacks)
    assert proc.returncode == 0, "the child ended with %d: %s" % (proc.returncode, proc.stderr[-3000:])
    outcome = json.loads(proc.stdout)
    assert outcome[0] in outcomes, outcome
    if outcome[0] == "RuntimeError":
        # The job's reason comes with it: memory, or a thread the system
        # could not start for want of it.
        assert len(outcome) == 2 and outcome[1].startswith(("out of memory while ", "failed to start ")), outcome


# The Tokenizer's own calls: a result the interpreter has no room for, or
# C++ work that runs out, raises MemoryError (what `except MemoryError`
# catches), never a TypeError or RuntimeError that holds it only as its
# cause, and never ends the interpreter. The child keeps every result until
# memory runs out, at a point that differs with the cap; decode_batch runs
# on a main thread that no other call has touched, as in a program that
# only decodes.
CALL_CHILD = r"""
import json, os, resource, sys, threading
import vornix_cpp

mode, tokenizer, text_path = sys.argv[1:4]
tok = vornix_cpp.Tokenizer(tokenizer)
with open(text_path, encoding="utf-8") as f:
    text = f.read()
if mode == "decode_batch":
    # The ids come from another thread, so that this one is as it was.
    ids = []
    worker = threading.Thread(target=lambda: ids.extend(tok.encode(text[:1 << 20])))
    worker.start()
    worker.join()
    call = lambda: tok.decode_batch([ids] * 8)
elif mode == "encode_batch":
    texts = [text[i:i + (1 << 16)] for i in range(0, len(text), 1 << 16)]
    call = lambda: tok.encode_batch(texts)
else:
    call = lambda: tok.encode(text)
with open("/proc/self/statm") as f:
    limit = int(f.read().split()[0]) * resource.getpagesize() + int(os.environ["CHILD_EXTRA"])
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
kept = []
try:
    while True:
        kept.append(call())
except Exception as e:
    kept.clear()
    print(json.dumps([type(e).__name__, str(e)]))
"""
CALL_TEXT_BYTES = 8 << 20


@pytest.fixture(scope="module")
def eight_mb_text(tmp_path_factory, sample_texts):
    path = tmp_path_factory.mktemp("oom-call") / "text.txt"
    with open(path, "w", encoding="utf-8") as f:
        written = 0
        while written < CALL_TEXT_BYTES:
            for t in sample_texts:
                f.write(t + "\n")
                written += len(t.encode()) + 1
    return str(path)


# Caps where memory runs out in the C++ work and where it runs out in
# making the Python result.
@pytest.mark.parametrize("mode, extra_mb", [
    ("encode", 40), ("encode", 130), ("encode_batch", 30), ("encode_batch", 90),
    ("decode_batch", 20), ("decode_batch", 60),
])
def test_tokenizer_calls_raise_memory_error(tokenizer, eight_mb_text, mode, extra_mb):
    proc = subprocess.run([sys.executable, "-c", CALL_CHILD, mode, tokenizer, eight_mb_text],
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), CHILD_EXTRA=str(extra_mb << 20)),
                          capture_output=True, text=True, timeout=600, preexec_fn=usual_thread_stacks)
    assert proc.returncode == 0, "the child ended with %d: %s" % (proc.returncode, proc.stderr[-3000:])
    assert json.loads(proc.stdout)[0] == "MemoryError", proc.stdout


# The tensor calls: a tensor torch cannot allocate (its CPU allocator says
# so with a RuntimeError) and an xz input whose decoder cannot get its
# window raise MemoryError, with the reason as its text. Each cap leaves
# room for everything but that one allocation: set at the start, for a
# padded batch of 4,001 rows as wide as a 2 MiB text (about 16 GB of int64)
# and for an xz window of 192 MiB; set as torch makes the first tensor, 8 MiB
# beyond what the process holds then, for a corpus's ids (over 2 million).
TENSOR_CHILD = r"""
import json, os, resource, sys
import torch, vornix_cpp

mode, capped, tokenizer, path = sys.argv[1:5]
tok = vornix_cpp.Tokenizer(tokenizer)
if mode == "encode_batch_to_torch":
    long = open(path, encoding="utf-8").read()[:1 << 21]
    call = lambda: tok.encode_batch_to_torch([long] + ["a"] * 4000)
else:
    call = lambda: tok.tokenize_inputs_to_torch([path])

def cap(extra):
    with open("/proc/self/statm") as f:
        limit = int(f.read().split()[0]) * resource.getpagesize() + extra
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

if capped == "at the start":
    cap(64 << 20)
else:
    empty = torch.empty
    def capped_empty(*args, **kwargs):
        cap(8 << 20)
        return empty(*args, **kwargs)
    torch.empty = capped_empty
try:
    call()
    print(json.dumps(["finished"]))
except Exception as e:
    print(json.dumps([type(e).__name__, str(e)]))
"""


@pytest.fixture(scope="module")
def tensor_inputs(tmp_path_factory, sample_texts, eight_mb_text):
    """The 8 MiB text; its lines as a corpus; 50 records in xz with a 192 MiB
    window."""
    import lzma
    folder = tmp_path_factory.mktemp("oom-tensors")
    corpus = folder / "corpus.jsonl"
    with open(eight_mb_text, encoding="utf-8") as f:
        corpus.write_text("".join(json.dumps({"text": line}) + "\n" for line in f if line.strip()))
    xz = folder / "corpus.jsonl.xz"
    lines = "".join(json.dumps({"text": t}) + "\n" for t in sample_texts[:50]).encode()
    filters = [{"id": lzma.FILTER_LZMA2, "preset": 6, "dict_size": 192 << 20}]
    xz.write_bytes(lzma.compress(lines, format=lzma.FORMAT_XZ, filters=filters))
    return {"text": eight_mb_text, "corpus": str(corpus), "xz": str(xz)}


@pytest.mark.parametrize("mode, capped, input, reason", [
    ("encode_batch_to_torch", "at the start", "text", "can't allocate memory"),
    ("tokenize_inputs_to_torch", "at the tensor", "corpus", "can't allocate memory"),
    ("tokenize_inputs_to_torch", "at the start", "xz", "out of memory while reading input file: "),
], ids=["padded-batch", "corpus-ids", "xz-window"])
def test_tensor_calls_raise_memory_error(tokenizer, tensor_inputs, mode, capped, input, reason):
    pytest.importorskip("torch")
    path = tensor_inputs[input]
    proc = subprocess.run([sys.executable, "-c", TENSOR_CHILD, mode, capped, tokenizer, path],
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
                          capture_output=True, text=True, timeout=600, preexec_fn=usual_thread_stacks)
    assert proc.returncode == 0, "the child ended with %d: %s" % (proc.returncode, proc.stderr[-3000:])
    outcome = json.loads(proc.stdout)
    assert outcome[0] == "MemoryError" and reason in outcome[1], outcome
    # With room, the same call succeeds.
    if mode == "tokenize_inputs_to_torch":
        out = vornix_cpp.Tokenizer(tokenizer).tokenize_inputs_to_torch([path])
        assert out["num_docs"] == 50 if input == "xz" else out["token_ids"].numel() > 2 << 20


# Caps at which memory tends to run out just as the jobs start their threads
# (Unigram training on 2 threads, one input encoded by 2 threads): a thread
# that finds no memory left for its share of the C++ runtime's data ends the
# job with the exception like any other, never the interpreter with "cannot
# allocate memory for thread-local data" (exit 127). Whether a run meets
# that moment is chance, so this is a guard only; the thread-runtime test of
# the C++ suite shows the claim itself, over a module loaded after start.
SMALL_EXTRA_MB = [42, 47, 52]


@pytest.mark.parametrize("extra_mb", SMALL_EXTRA_MB)
@pytest.mark.parametrize("mode, outcomes", [
    ("train_unigram", {"RuntimeError"}),
    ("tokenize", {"RuntimeError", "finished"}),
])
def test_threads_started_as_memory_runs_out_raise(tmp_path, sweep_corpus, tokenizer, mode, outcomes, extra_mb):
    test_running_out_under_default_allocator_settings_raises(tmp_path, sweep_corpus, tokenizer, mode, outcomes,
                                                             extra_mb)
