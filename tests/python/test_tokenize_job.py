"""vornix_cpp.tokenize on real text: the shards hold exactly what the
Tokenizer class makes of every kept document, in JSON lines gzip, JSON and
Parquet inputs, in both encode modes; the Python surface of the function;
and a job killed by SIGKILL that resumes to the same output."""

import gzip
import json
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest
import vornix_cpp

from hf_models import save_for_us, train_byte_level
from heartbeat import runs_beside
from paced_job import run_stopped_on

SPECIALS = ["<|endoftext|>", "<s>"]


@pytest.fixture(scope="session")
def job_tokenizer(model_dir, sample_texts):
    """A byte-level BPE of the library, saved as the library saves it."""
    hf = train_byte_level(sample_texts[::3], 3000, SPECIALS)
    return str(save_for_us(hf, model_dir / "job-byte-level.json"))


def write_jsonl_gz(path, texts):
    with gzip.open(path, "wt", encoding="utf-8") as f:
        for t in texts:
            f.write(json.dumps({"id": len(t), "text": t}, ensure_ascii=False) + "\n")
    return str(path)


def write_json(path, texts):
    with open(path, "w", encoding="utf-8") as f:
        json.dump([{"text": t, "n": i} for i, t in enumerate(texts)], f, ensure_ascii=False, indent=2)
    return str(path)


def write_parquet(path, texts):
    import pyarrow as pa
    import pyarrow.parquet as pq

    table = pa.table({"n": list(range(len(texts))), "text": texts})
    pq.write_table(table, str(path), row_group_size=max(1, len(texts) // 3))
    return str(path)


def job_args(tokenizer, out_dir, **settings):
    args = vornix_cpp.TokenizeArgs()
    args.tokenizer_path = tokenizer
    args.out_dir = str(out_dir)
    args.env_file = str(out_dir) + ".absent.env"
    for name, value in settings.items():
        setattr(args, name, value)
    return args


def shard_ids_per_input(out_dir):
    """The shard stream cut by the completion list's records: id -> ids."""
    meta = json.loads((out_dir / "meta.json").read_text())
    dtype = np.uint16 if meta["dtype"] == "uint16" else np.uint32
    stream = np.concatenate(
        [np.fromfile(out_dir / "shards" / s["file"], dtype=dtype) for s in meta["shards"]]
    )
    assert len(stream) == meta["total_tokens"] == sum(s["num_tokens"] for s in meta["shards"])
    per_input, at = {}, 0
    for line in (out_dir / "cache" / "completed.list").read_text().splitlines()[2:]:
        quoted, *numbers = line.split("\t")
        tokens = int(numbers[-1])
        per_input[json.loads(quoted)] = stream[at : at + tokens].tolist()
        at += tokens
    assert at == len(stream)
    return meta, per_input


def expected_ids(tok, texts, min_chars, max_chars, bos="", eos="<|endoftext|>"):
    ids = []
    for t in texts:
        if t and len(t) >= min_chars:
            ids += tok.encode(t[:max_chars] if max_chars else t, bos_token=bos, eos_token=eos)
    return ids


def test_shards_hold_what_the_tokenizer_makes_of_each_kept_document(
    tmp_path, job_tokenizer, sample_texts
):
    texts = sample_texts[:1800]
    inputs = [
        write_jsonl_gz(tmp_path / "part.jsonl.gz", texts[:600]),
        write_json(tmp_path / "part.json", texts[600:1200]),
        write_parquet(tmp_path / "part.parquet", texts[1200:]),
    ]
    out = tmp_path / "out"
    settings = dict(threads=3, min_chars=40, max_chars=700, bos_token="<s>", max_tokens_per_shard=60000)
    vornix_cpp.tokenize(job_args(job_tokenizer, out, **settings), inputs)

    meta, per_input = shard_ids_per_input(out)
    tok = vornix_cpp.Tokenizer(job_tokenizer)
    parts = [texts[:600], texts[600:1200], texts[1200:]]
    for path, part in zip(inputs, parts):
        assert per_input[path] == expected_ids(tok, part, 40, 700, bos="<s>"), path
    kept = [t for t in texts if len(t) >= 40]
    assert meta["num_docs"] == len(kept)
    assert meta["num_skipped"] == len(texts) - len(kept)
    assert len(meta["shards"]) > 2 and all(s["num_tokens"] == 60000 for s in meta["shards"][:-1])
    assert meta["input_files"] == inputs and meta["bos_id"] == tok.token_to_id("<s>")


def test_one_large_input_gives_the_same_ids_on_four_encode_threads(tmp_path, job_tokenizer, sample_texts):
    path = write_jsonl_gz(tmp_path / "large.jsonl.gz", sample_texts * 3)
    outs = {}
    for threads in (1, 4):
        outs[threads] = tmp_path / ("out%d" % threads)
        vornix_cpp.tokenize(job_args(job_tokenizer, outs[threads], threads=threads, encode_batch_size=32), [path])
    one, four = shard_ids_per_input(outs[1]), shard_ids_per_input(outs[4])
    assert four[1] == one[1]
    assert four[0]["total_tokens"] == one[0]["total_tokens"] > 0


def test_signature_and_inputs_default(tmp_path, job_tokenizer, sample_texts, capfd):
    line = vornix_cpp.tokenize.__doc__.splitlines()[0]
    assert line == "tokenize(args: vornix_cpp.TokenizeArgs, inputs: collections.abc.Sequence[str] = []) -> None"
    write_jsonl_gz(tmp_path / "a.jsonl.gz", sample_texts[:50])
    args = job_args(job_tokenizer, tmp_path / "out", data_glob=str(tmp_path / "*.jsonl.gz"))
    args.input_entries = ["ignored: inputs replace it"]
    vornix_cpp.tokenize(args)
    assert "Input mode: glob\n" in capfd.readouterr().err
    assert args.input_entries == ["ignored: inputs replace it"]  # the caller's record is not changed
    with pytest.raises(TypeError):
        vornix_cpp.tokenize(vornix_cpp.TrainConfig())
    with pytest.raises(TypeError):
        vornix_cpp.tokenize(args, "a.jsonl")


def test_a_failing_job_raises_with_its_message_as_the_note(tmp_path, job_tokenizer, capfd):
    missing = str(tmp_path / "missing.jsonl")
    cases = [([missing], {}, "input does not exist: " + missing),
             ([], {"env_file": str(tmp_path / "absent.env")}, None),
             ([missing], {"max_tokens_per_shard": 0}, "max_tokens_per_shard must be at least 1: 0")]
    for inputs, settings, message in cases:
        args = job_args(job_tokenizer, tmp_path / "out", **settings)
        with pytest.raises(RuntimeError) as info:
            vornix_cpp.tokenize(args, inputs)
        assert str(info.value) == "Vornix tokenize failed"
        [note] = info.value.__notes__
        if message is not None:
            assert note == message
        assert note + "\n" in capfd.readouterr().err


# Settings the job passes over or that keep few documents as they were: the
# shards are those of the settings as given, and a UserWarning names each
# setting with its value; a warning made an error stops the job before it
# writes anything.
@pytest.mark.parametrize("settings, warned", [
    (dict(max_docs=5), [["max_docs=5"]]),
    (dict(min_chars=500, max_chars=100), [["min_chars=500", "max_chars=100"]]),
    (dict(max_docs=3, min_chars=9, max_chars=4), [["max_docs=3"], ["min_chars=9", "max_chars=4"]]),
    (dict(min_chars=500, max_chars=0), []),
], ids=["max_docs", "bounds", "both", "no-cut"])
def test_settings_that_are_not_applied_as_written_are_warned_of(tmp_path, job_tokenizer, sample_texts,
                                                                settings, warned):
    import warnings

    texts = sample_texts[:200]
    path = write_jsonl_gz(tmp_path / "a.jsonl.gz", texts)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        vornix_cpp.tokenize(job_args(job_tokenizer, tmp_path / "out", **settings), [path])
    messages = [str(w.message) for w in caught if w.category is UserWarning]
    assert len(messages) == len(warned), messages
    for message, parts in zip(messages, warned):
        assert all(part in message for part in parts), message
    meta, per_input = shard_ids_per_input(tmp_path / "out")
    min_chars, max_chars = settings.get("min_chars", 1), settings.get("max_chars", 20000)
    assert per_input[path] == expected_ids(vornix_cpp.Tokenizer(job_tokenizer), texts, min_chars, max_chars)
    assert meta["num_docs"] + meta["num_skipped"] == len([t for t in texts if t])

    if warned:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(UserWarning):
                vornix_cpp.tokenize(job_args(job_tokenizer, tmp_path / "stopped", **settings), [path])
        assert not (tmp_path / "stopped").exists()


def test_a_resume_over_a_lost_shard_names_it_and_how_to_start_afresh(tmp_path, job_tokenizer, sample_texts):
    from test_programs import find_program
    write_jsonl_gz(tmp_path / "a.jsonl.gz", sample_texts[:300])
    pattern = str(tmp_path / "*.jsonl.gz")
    out = tmp_path / "out"
    env = tmp_path / "empty.env"  # the program reads a named one, which must exist
    env.write_text("")
    settings = dict(data_glob=pattern, max_tokens_per_shard=1000, env_file=str(env))
    vornix_cpp.tokenize(job_args(job_tokenizer, out, **settings))
    meta = json.loads((out / "meta.json").read_text())
    shards = [s["file"] for s in meta["shards"]]
    assert len(shards) > 2 and meta["shards"][-2]["num_tokens"] == 1000
    (out / "shards" / shards[-1]).unlink()
    kept = meta["total_tokens"] - meta["shards"][-1]["num_tokens"]
    lost = str(out / "shards" / shards[-1])

    def python():
        with pytest.raises(RuntimeError) as info:
            vornix_cpp.tokenize(job_args(job_tokenizer, out, **settings))
        return info.value.__notes__[0]

    def program():
        proc = subprocess.run([find_program("VornixTokenize"), "--data-glob", pattern, "--tokenizer", job_tokenizer,
                               "--out-dir", str(out), "--env-file", str(env),
                               "--max-tokens-per-shard", "1000"], capture_output=True, text=True, timeout=300)
        assert proc.returncode == 1, proc.stderr
        return proc.stderr.strip().splitlines()[-1]

    for run, remedy in [(python, "resume = False"), (program, "--no-resume")]:
        assert run() == ("resume state mismatch: completed.list tokens=%d, existing shards tokens=%d; "
                         "shard file missing: %s. Please run with %s or clean output dir."
                         % (meta["total_tokens"], kept, lost, remedy)), remedy
    assert sorted(p.name for p in (out / "shards").iterdir()) == shards[:-1]


def test_one_file_under_several_spellings_is_tokenized_once(tmp_path, job_tokenizer, sample_texts, capfd,
                                                            monkeypatch):
    monkeypatch.chdir(tmp_path)
    os.mkdir("c")
    write_jsonl_gz(tmp_path / "c" / "a.jsonl.gz", sample_texts[:40])
    spellings = ["c/a.jsonl.gz", "./c/a.jsonl.gz", str(tmp_path / "c" / "a.jsonl.gz")]
    vornix_cpp.tokenize(job_args(job_tokenizer, tmp_path / "out"), spellings)
    meta, per_input = shard_ids_per_input(tmp_path / "out")
    assert list(per_input) == ["c/a.jsonl.gz"] and meta["num_docs"] == 40
    assert [line for line in capfd.readouterr().err.splitlines() if line.startswith("warning: input")] == [
        "warning: input %s is the file that c/a.jsonl.gz names: read once, as c/a.jsonl.gz" % s for s in spellings[1:]]


# A run resumed with a glob where the first had a list finds its files
# under other spellings: the resume still stops (records match inputs by
# spelling) but says so, naming both, and leaves the folder as it was.
def test_a_resume_over_the_same_files_spelt_otherwise_says_so(tmp_path, job_tokenizer, sample_texts, monkeypatch):
    monkeypatch.chdir(tmp_path)
    os.mkdir("data")
    for i in range(2):
        write_jsonl_gz(tmp_path / "data" / ("%d.jsonl.gz" % i), sample_texts[i * 20 : i * 20 + 20])
    (tmp_path / "data" / "list.txt").write_text("0.jsonl.gz\n1.jsonl.gz\n")
    vornix_cpp.tokenize(job_args(job_tokenizer, tmp_path / "out", data_list="data/list.txt"))
    before = {p: p.read_bytes() for p in (tmp_path / "out").rglob("*") if p.is_file()}
    with pytest.raises(RuntimeError) as info:
        vornix_cpp.tokenize(job_args(job_tokenizer, tmp_path / "out", data_glob="data/*.jsonl.gz"))
    assert info.value.__notes__ == [
        "input recorded in the completion list as %s is among the inputs as data/0.jsonl.gz: records match inputs "
        "by their spelling, so name the inputs as the earlier run did (its list file or glob pattern), or a run "
        "without resume starts afresh" % (tmp_path / "data" / "0.jsonl.gz")]
    assert {p: p.read_bytes() for p in (tmp_path / "out").rglob("*") if p.is_file()} == before


def test_other_python_threads_run_during_the_job(tmp_path, job_tokenizer, sample_texts):
    path = write_jsonl_gz(tmp_path / "large.jsonl.gz", sample_texts * 4)
    outcome, ran_beside = runs_beside(
        lambda: vornix_cpp.tokenize(job_args(job_tokenizer, tmp_path / "out", threads=1), [path]))
    assert not isinstance(outcome, Exception), outcome
    assert ran_beside


CHILD = """
import sys, vornix_cpp
a = vornix_cpp.TokenizeArgs()
a.tokenizer_path, a.out_dir, a.env_file = sys.argv[1], sys.argv[2], sys.argv[2] + ".absent.env"
a.threads, a.max_tokens_per_shard = int(sys.argv[3]), 70000
vornix_cpp.tokenize(a, sys.argv[4:])
"""


def recorded_tokens(out):
    try:
        lines = (out / "cache" / "completed.list").read_text().split("\n")[2:-1]
    except (FileNotFoundError, IndexError):
        return 0, 0
    return len(lines), sum(int(l.rsplit("\t", 1)[-1]) for l in lines if l.count("\t") == 5)


def ids_in_shards(out):
    try:
        return sum(f.stat().st_size for f in (out / "shards").iterdir()) // 2
    except FileNotFoundError:
        return 0


@pytest.mark.parametrize(
    "threads, files, kill_when",
    [
        (1, 4, lambda out: ids_in_shards(out) > recorded_tokens(out)[1] and recorded_tokens(out)[0] >= 1),
        (3, 4, lambda out: recorded_tokens(out)[0] >= 2),
        (4, 1, lambda out: ids_in_shards(out) > 30000),
    ],
    ids=["one-worker-mid-file", "three-workers-between-files", "one-file-four-threads-mid-file"],
)
def test_a_killed_job_resumes_to_the_output_of_an_uninterrupted_run(
    tmp_path, job_tokenizer, sample_texts, threads, files, kill_when
):
    texts = sample_texts
    step = len(texts) // files
    inputs = [write_jsonl_gz(tmp_path / ("p%d.jsonl.gz" % i), texts[i * step : (i + 1) * step]) for i in range(files)]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    reference, out = tmp_path / "reference", tmp_path / "out"
    subprocess.run([sys.executable, "-c", CHILD, job_tokenizer, str(reference), str(threads)] + inputs,
                   env=env, check=True, stderr=subprocess.DEVNULL)

    child = subprocess.Popen([sys.executable, "-c", CHILD, job_tokenizer, str(out), str(threads)] + inputs,
                             env=env, stderr=subprocess.DEVNULL)
    while child.poll() is None and not kill_when(out):
        time.sleep(0.0005)
    killed = child.poll() is None
    child.send_signal(signal.SIGKILL)
    child.wait()
    assert killed, "the job ended before the kill point"
    assert not (out / "meta.json").exists()

    subprocess.run([sys.executable, "-c", CHILD, job_tokenizer, str(out), str(threads)] + inputs,
                   env=env, check=True, stderr=subprocess.DEVNULL)
    meta, per_input = shard_ids_per_input(out)
    ref_meta, ref_per_input = shard_ids_per_input(reference)
    assert per_input == ref_per_input
    for key in ("created_at", "num_reused_files"):
        meta.pop(key), ref_meta.pop(key)
    assert meta == ref_meta


SWAP_CHILD = """
import sys, vornix_cpp
a = vornix_cpp.TokenizeArgs()
a.tokenizer_path, a.out_dir, a.env_file = sys.argv[1], sys.argv[2], sys.argv[2] + ".absent.env"
a.threads, a.max_tokens_per_shard = 1, 2000
vornix_cpp.tokenize(a, sys.argv[3:])
"""


@pytest.mark.parametrize("folder", ["shards", "cache"])
def test_a_job_folder_swapped_for_a_link_mid_run_is_not_written_through(
    tmp_path, job_tokenizer, sample_texts, folder
):
    inputs = [write_jsonl_gz(tmp_path / ("p%d.jsonl.gz" % i), sample_texts[i::4]) for i in range(4)]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out, outside = tmp_path / "out", tmp_path / "outside"
    outside.mkdir()
    command = [sys.executable, "-c", SWAP_CHILD, job_tokenizer, str(out)] + inputs

    second_shard = out / "shards" / "train_000001.bin"

    def swap():
        (out / folder).rename(out / "moved")
        (out / folder).symlink_to(outside, target_is_directory=True)

    # Paced, the job can get no further than its next message (at the
    # latest the progress line that ends the tokenizing), so every run swaps.
    rc, message, ended = run_stopped_on(command, second_shard.exists, swap, env=env)
    assert not ended, message
    assert list(outside.iterdir()) == []
    assert rc != 0
    assert "job folder was moved or replaced during the run: %s" % (out / folder) in message
    assert not (out / "meta.json").exists()

    rerun = subprocess.run(command, env=env, stderr=subprocess.PIPE, text=True)
    assert rerun.returncode != 0
    assert "symbolic link in place of a job folder, not followed: %s" % (out / folder) in rerun.stderr
    assert list(outside.iterdir()) == []
