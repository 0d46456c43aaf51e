"""A folder the job reads from, swapped mid-run for a folder with other data
under the same names: the chunk folder of training (or the folder holding
it) for another run's chunk folder, and the download cache of either job
for one holding other files under the cache names. The job reads what it
wrote and checked, never the substitute, and ends in failure naming the
folder, never in success. The swap waits on what the job writes (a chunk,
the last download), with the job stopped while it is made."""

import gzip
import json
import os
import signal
import subprocess
import sys
import time

import pytest

from test_corpus_tensors import CorpusServer
from test_programs import find_program
from test_tokenize_job import job_tokenizer  # noqa: F401 (a fixture)

MOVED = "job folder was moved or replaced during the run: %s"


def write_jsonl(path, texts):
    path.write_bytes("".join(json.dumps({"text": t}) + "\n" for t in texts).encode())
    return str(path)


def run_swapping(command, ready, swap, cwd, env=None, output=None):
    """Runs `command`, stops it once `ready()`, calls `swap()`, lets it go
    on; (return code, standard error, whether it had ended, or written
    `output`, before the stop)."""
    with open(cwd / "job.err", "w+") as err:
        child = subprocess.Popen(command, cwd=cwd, env=env, stderr=err, stdout=subprocess.DEVNULL)
        while child.poll() is None and not ready():
            time.sleep(0.0005)
        ended = child.poll() is not None
        if not ended:
            child.send_signal(signal.SIGSTOP)
            os.waitpid(child.pid, os.WUNTRACED)  # stopped, not yet reaped
        ended = ended or (output is not None and output.exists())
        swap()
        child.send_signal(signal.SIGCONT)
        rc = child.wait()
        err.seek(0)
        return rc, err.read(), ended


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
    rc, err, ended = run_swapping([train] + train_args(["--data", data], chunk_dir, output),
                                  lambda: (chunk_dir / "chunk_00000001.cbk").exists(),
                                  lambda: swap_folders(name, substitute), tmp_path, output=output)
    if ended:  # only on a machine so busy that the rest of the run fit in one poll
        assert rc == 0, err
        return
    assert rc == 1, err
    assert err.strip().splitlines()[-1] == MOVED % chunk_dir
    assert "Saved tokenizer" not in err
    assert not output.exists()


@pytest.fixture
def served(tmp_path, sample_texts):
    """Two gzip JSON-lines parts on a loopback server, and a substitute of
    each under the same name with other records."""
    served = tmp_path / "served"
    served.mkdir()
    parts = [sample_texts[0:600], sample_texts[600:1200]]
    for i, part in enumerate(parts):
        (served / ("part-%d.jsonl.gz" % i)).write_bytes(
            gzip.compress("".join(json.dumps({"text": t}) + "\n" for t in part).encode()))
    server = CorpusServer(served, tmp_path / "requests.log")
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
    rc, err, ended = run_swapping(command, lambda: downloaded(cache, len(served.urls)),
                                  lambda: swap_folders(cache, substitute_of(cache, tmp_path)), tmp_path,
                                  output=output)
    if ended:
        assert rc == 0, err
        return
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
    rc, err, ended = run_swapping([sys.executable, "-c", TORCH_CHILD, job_tokenizer] + served.urls,
                                  lambda: downloaded(cache, len(served.urls)),
                                  lambda: swap_folders(cache, substitute_of(cache, tmp_path)), tmp_path, env)
    if ended:
        assert rc == 0, err
        return
    assert rc == 1, err
    assert err.strip().splitlines()[-1] == MOVED % cache
