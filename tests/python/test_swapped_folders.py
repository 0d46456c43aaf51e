"""A folder the job reads from, swapped mid-run for a folder with other data
under the same names: the chunk folder of training (or the folder holding
it) for another run's chunk folder, and the download cache of either job
for one holding other files under the cache names. The job reads what it
wrote and checked, never the substitute, and ends in failure naming the
folder, never in success. Every run swaps: the job is stopped on what it
writes (a chunk, a download) and cannot have got far past it, as its
standard error is paced (paced_job) and the answer to the last download
waits until the swap is made."""

import gzip
import json
import os
import subprocess
import sys

import pytest

from paced_job import run_stopped_on
from test_corpus_tensors import CorpusServer
from test_programs import find_program
from test_tokenize_job import job_tokenizer  # noqa: F401 (a fixture)

MOVED = "job folder was moved or replaced during the run: %s"


def write_jsonl(path, texts):
    path.write_bytes("".join(json.dumps({"text": t}) + "\n" for t in texts).encode())
    return str(path)


def swap_folders(name, substitute):
    """Moves the folder `name` aside and puts `substitute` in its place."""
    name.rename(name.with_name(name.name + ".moved"))
    substitute.rename(name)


def train_args(inputs_option, chunk_dir, output):
    return inputs_option + ["--vocab-size", "800", "--threads", "1", "--records-per-chunk", "100",
                            "--chunk-dir", str(chunk_dir), "--output", str(output), "--no-vocab",
                            "--no-merges"]


@pytest.mark.parametrize("swapped", ["chunk folder", "folder holding it"])
def test_training_over_a_swapped_chunk_folder_fails(tmp_path, sample_texts, swapped):
    train = find_program("VornixTrain")
    texts = sample_texts[:2000]
    data = write_jsonl(tmp_path / "data.jsonl", texts)
    # Another run's chunk folder: as many chunks, of other words.
    other_data = write_jsonl(tmp_path / "other.jsonl", [t.upper()[::-1] for t in texts])
    other = tmp_path / "other" / "run"
    done = subprocess.run([train] + train_args(["--data", other_data], other / "chunks", tmp_path / "other.json"),
                          cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr

    chunk_dir = tmp_path / "run" / "chunks"
    output = tmp_path / "tokenizer.json"
    if swapped == "chunk folder":
        name, substitute = chunk_dir, other / "chunks"
    else:
        name, substitute = chunk_dir.parent, other
    # A progress line after every chunk: the job waits at the next one.
    command = [train] + train_args(["--data", data], chunk_dir, output) + ["--progress-interval", "0"]
    rc, err, ended = run_stopped_on(command, lambda: (chunk_dir / "chunk_00000001.cbk").exists(),
                                    lambda: swap_folders(name, substitute), tmp_path)
    assert not ended, err
    assert rc == 1, err
    assert err.strip().splitlines()[-1] == MOVED % chunk_dir
    assert "Saved tokenizer" not in err
    assert not output.exists()


@pytest.fixture
def served(tmp_path, sample_texts):
    """Two gzip JSON-lines parts on a loopback server, the answer to the
    second held until release()."""
    served = tmp_path / "served"
    served.mkdir()
    parts = [sample_texts[0:600], sample_texts[600:1200]]
    for i, part in enumerate(parts):
        (served / ("part-%d.jsonl.gz" % i)).write_bytes(
            gzip.compress("".join(json.dumps({"text": t}) + "\n" for t in part).encode()))
    server = CorpusServer(served, tmp_path / "requests.log", held="/part-1.jsonl.gz")
    server.urls = [server.url("/part-%d.jsonl.gz" % i) for i in range(len(parts))]
    yield server
    server.close()


def substitute_of(cache, tmp_path):
    """A folder with the cache's file names, each holding one other record."""
    substitute = tmp_path / "substitute"
    substitute.mkdir()
    for p in cache.iterdir():
        (substitute / p.name).write_bytes(gzip.compress(b'{"text": "not the download"}\n'))
    return substitute


def downloaded(cache, count):
    """True once `count` downloads stand under their cache names."""
    return cache.is_dir() and sum(p.name.startswith("remote_") for p in cache.iterdir()) == count


def first_download_in(served, cache):
    """True once the first part is in the cache and the job has asked for
    the second, whose answer waits: the job can get no further."""
    return downloaded(cache, 1) and served.requests()[-1:] == ["/part-1.jsonl.gz"]


def swap_and_release(served, cache, tmp_path):
    swap_folders(cache, substitute_of(cache, tmp_path))
    served.release()


@pytest.mark.parametrize("name", ["VornixTrain", "VornixTokenize"])
def test_a_job_over_a_swapped_download_folder_fails(tmp_path, served, job_tokenizer, name):
    program = find_program(name)
    data_list = tmp_path / "inputs.txt"
    data_list.write_text("\n".join(served.urls) + "\n")
    if name == "VornixTrain":
        cache = tmp_path / "chunks" / "remote_inputs"
        output = tmp_path / "tokenizer.json"
        command = [program] + train_args(["--data-list", str(data_list)], tmp_path / "chunks", output)
    else:
        cache = tmp_path / "out" / "cache" / "remote_inputs"
        output = tmp_path / "out" / "meta.json"
        command = [program, "--tokenizer", job_tokenizer, "--data-list", str(data_list), "--out-dir",
                   str(tmp_path / "out"), "--threads", "1"]
    rc, err, ended = run_stopped_on(command, lambda: first_download_in(served, cache),
                                    lambda: swap_and_release(served, cache, tmp_path), tmp_path)
    assert not ended, err
    assert rc == 1, err
    assert err.strip().splitlines()[-1] == MOVED % cache
    assert not output.exists()


TORCH_CHILD = """
import sys
from vornix_cpp import Tokenizer
try:
    out = Tokenizer(sys.argv[1]).tokenize_inputs_to_torch(sys.argv[2:])
    print("docs", int(out["num_docs"]))
except RuntimeError as e:
    sys.stderr.write(str(e) + "\\n")
    sys.exit(1)
"""


def test_tokenize_inputs_to_torch_over_a_swapped_download_folder_fails(tmp_path, served, job_tokenizer):
    temp = tmp_path / "temp"
    temp.mkdir()
    cache = temp / ("vornix_cpp-%d" % os.geteuid()) / "remote_inputs"
    env = dict(os.environ, TMPDIR=str(temp), PYTHONPATH=os.pathsep.join(sys.path))
    rc, err, ended = run_stopped_on([sys.executable, "-c", TORCH_CHILD, job_tokenizer] + served.urls,
                                    lambda: first_download_in(served, cache),
                                    lambda: swap_and_release(served, cache, tmp_path), tmp_path, env)
    assert not ended, err
    assert rc == 1, err
    assert err.strip().splitlines()[-1] == MOVED % cache
