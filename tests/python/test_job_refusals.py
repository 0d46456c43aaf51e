"""A setting that would make a job read its own files, write over its
settings file, download before a refusal or count a corpus whose tokenizer
cannot be written: refused before anything is read or made, from Python and
from both programs, with every file as it was (bytes, mtime and inode)."""

import json
import os

import pytest
import vornix_cpp
from test_corpus_tensors import CorpusServer
from test_programs import programs, run  # noqa: F401 (a fixture)

REACH = "data_glob reaches into %s: the pattern %s matches %s; set %s outside the pattern's folder or narrow the pattern"


def state(folder):
    """Every file below `folder` with its bytes, mtime and inode; every folder by name."""
    found = {}
    for p in sorted(folder.rglob("*")):
        st = p.lstat()
        found[str(p)] = (p.read_bytes(), st.st_mtime_ns, st.st_ino) if p.is_file() and not p.is_symlink() else None
    return found


def write_corpus(path, n=40):
    path.write_text("".join(json.dumps({"text": "alpha beta gamma %d" % i}) + "\n" for i in range(n)))


def train(front, programs, cwd, capfd, settings):  # noqa: F811
    """Runs training with the program's options; (ok, standard error)."""
    if front == "program":
        args = [a for option, value in settings.items() for a in ([option, value] if value != "" else [option])]
        proc = run(programs, "VornixTrain", args, cwd)
        return proc.returncode == 0, proc.stderr
    fields = {"--data": "data_glob", "--data-list": "data_list", "--chunk-dir": "chunk_dir",
              "--output": "output_json", "--vocab": "output_vocab", "--merges": "output_merges",
              "--vocab-size": "vocab_size", "--min-freq": "min_freq"}
    config = vornix_cpp.TrainConfig()
    config.resume = "--no-resume" not in settings
    for option, value in settings.items():
        if option in fields:
            setattr(config, fields[option], int(value) if option.startswith(("--vocab-s", "--min")) else str(value))
    try:
        vornix_cpp.train(config)
        return True, capfd.readouterr().err
    except RuntimeError as e:
        assert e.__notes__[-1] in capfd.readouterr().err
        return False, e.__notes__[-1]


def outputs(folder):
    return {"--output": folder / "tokenizer.json", "--vocab": folder / "vocab.json", "--merges": folder / "merges.txt",
            "--vocab-size": "300", "--min-freq": "1"}


# What the run is given over a chunk folder "own" of a finished run, and the refusal.
OWN_FILES = [
    ("glob-of-chunks", {"--data": "own/*.cbk"},
     REACH % ("chunk_dir", "%sown/*.cbk", "%sown/chunk_00000000.cbk", "chunk_dir")),
    ("glob-through-link", {"--data": "link/*"},
     REACH % ("chunk_dir", "%slink/*", "%sown/chunks.manifest", "chunk_dir")),
    ("manifest-in-list", {"--data-list": "list.txt"},
     "an input in data_list and chunk_dir/chunks.manifest name the same file: %sown/chunks.manifest"),
]


@pytest.mark.parametrize("front", ["python", "program"])
@pytest.mark.parametrize("name, given, failure", OWN_FILES, ids=[c[0] for c in OWN_FILES])
def test_train_refuses_to_read_its_own_chunk_folder(tmp_path, capfd, programs, front, name, given, failure):  # noqa: F811
    folder = str(tmp_path) + "/"
    write_corpus(tmp_path / "in.jsonl")
    (tmp_path / "list.txt").write_text("in.jsonl\nown/chunks.manifest\n")
    (tmp_path / "link").symlink_to(tmp_path / "own")
    settings = dict(outputs(tmp_path), **{"--chunk-dir": tmp_path / "own"})
    ok, printed = train("program", programs, tmp_path, capfd, dict(settings, **{"--data": tmp_path / "in.jsonl"}))
    assert ok, printed
    before = state(tmp_path)
    given = {k: folder + v for k, v in given.items()}
    ok, printed = train(front, programs, tmp_path, capfd, dict(settings, **given, **{"--no-resume": ""}))
    assert not ok
    assert printed.splitlines()[-1] == failure.replace("%s", folder)
    assert "Trainer:" not in printed
    assert state(tmp_path) == before


def test_train_refuses_an_output_over_the_settings_file_it_read(tmp_path, programs):  # noqa: F811
    write_corpus(tmp_path / "in.jsonl")
    (tmp_path / "my.env").write_text("DATA_PATH=in.jsonl\nVOCAB_SIZE=300\n")
    (tmp_path / ".env").write_text("DATA_PATH=in.jsonl\nVOCAB_SIZE=300\n")
    before = state(tmp_path)
    for options, failure in [(["--env", "my.env", "--output", "my.env"], "output_json and env_path name the same file: my.env"),
                             (["--vocab", "./.env"], "output_vocab and env_path name the same file: ./.env"),
                             (["--env", "own/chunks.manifest", "--chunk-dir", "own"],
                              "env_path and chunk_dir/chunks.manifest name the same file: own/chunks.manifest")]:
        if "own" in options:
            (tmp_path / "own").mkdir()
            (tmp_path / "own" / "chunks.manifest").write_text("DATA_PATH=in.jsonl\n")
            before = state(tmp_path)
        proc = run(programs, "VornixTrain", options, tmp_path)
        assert proc.returncode == 1, proc.stderr
        assert proc.stderr.splitlines()[-1] == failure
        assert state(tmp_path) == before


def test_tokenize_refuses_a_settings_file_in_its_output_folder(tmp_path, capfd, programs):  # noqa: F811
    write_corpus(tmp_path / "in.jsonl")
    config = vornix_cpp.TrainConfig()
    config.chunk_dir, config.output_json, config.vocab_size = str(tmp_path / "chunks"), str(tmp_path / "t.json"), 300
    config.write_vocab = config.write_merges = False
    vornix_cpp.train(config, [str(tmp_path / "in.jsonl")])
    out = tmp_path / "out"
    proc = run(programs, "VornixTokenize", ["--tokenizer", "t.json", "--out-dir", "out", "--data-glob", "in.jsonl"], tmp_path)
    assert proc.returncode == 0, proc.stderr
    before = state(tmp_path)
    proc = run(programs, "VornixTokenize", ["--tokenizer", "t.json", "--out-dir", "out", "--data-glob", "in.jsonl",
                                            "--env-file", "out/meta.json"], tmp_path)
    assert proc.returncode == 1
    assert proc.stderr.splitlines()[-1] == "env_file and out_dir/meta.json name the same file: out/meta.json"
    args = vornix_cpp.TokenizeArgs()
    args.tokenizer_path, args.out_dir, args.env_file = config.output_json, str(out), str(out / "cache" / "completed.list")
    with pytest.raises(RuntimeError) as raised:
        vornix_cpp.tokenize(args, [str(tmp_path / "in.jsonl")])
    assert raised.value.__notes__ == ["env_file and out_dir/cache/completed.list name the same file: %s" % args.env_file]
    assert state(tmp_path) == before


@pytest.fixture
def server(tmp_path):
    served = tmp_path / "served"
    served.mkdir()
    write_corpus(served / "web.jsonl")
    web = CorpusServer(served, tmp_path / "requests.log")
    yield web
    web.close()


@pytest.mark.parametrize("front", ["python", "program"])
def test_a_refusal_by_a_listed_file_downloads_nothing(tmp_path, capfd, programs, server, front):  # noqa: F811
    work = tmp_path / "work"
    work.mkdir()
    write_corpus(work / "in.jsonl")
    (work / "list.txt").write_text(server.url("/web.jsonl") + "\nin.jsonl\n")
    before = state(work)
    settings = dict(outputs(work), **{"--chunk-dir": work / "ch", "--data-list": work / "list.txt",
                                      "--output": work / "in.jsonl"})
    ok, printed = train(front, programs, work, capfd, settings)
    assert not ok
    assert printed.splitlines()[-1] == "output_json and an input in data_list name the same file: %s/in.jsonl" % work
    assert server.requests() == []
    assert not (work / "ch").exists()
    assert state(work) == before


# Where the output goes, and the refusal ("" for a run that works).
PLACES = [
    ("missing-folder", {"--output": "missing/t.json"},
     "failed to write tokenizer.json: %smissing/t.json: the folder %smissing does not exist"),
    ("a-folder", {"--vocab": "sub"}, "failed to write vocab.json: %ssub: it is a folder"),
    ("below-a-file", {"--merges": "in.jsonl/merges.txt"},
     "failed to write merges.txt: %sin.jsonl/merges.txt: %sin.jsonl is not a folder"),
    ("beside-the-new-chunk-folder", {"--output": "new/t.json", "--chunk-dir": "new/chunks"}, ""),
]


@pytest.mark.parametrize("front", ["python", "program"])
@pytest.mark.parametrize("name, given, failure", PLACES, ids=[c[0] for c in PLACES])
def test_train_refuses_an_output_it_cannot_make_before_counting(tmp_path, capfd, programs, front, name, given,  # noqa: F811
                                                                 failure):
    folder = str(tmp_path) + "/"
    write_corpus(tmp_path / "in.jsonl")
    (tmp_path / "sub").mkdir()
    settings = dict(outputs(tmp_path), **{"--chunk-dir": tmp_path / "ch", "--data": tmp_path / "in.jsonl"})
    settings.update({k: folder + v for k, v in given.items()})
    before = state(tmp_path)
    ok, printed = train(front, programs, tmp_path, capfd, settings)
    if not failure:
        assert ok, printed
        assert (tmp_path / "new" / "t.json").exists()
        return
    assert not ok
    assert printed.splitlines()[-1] == failure.replace("%s", folder)
    assert "Trainer:" not in printed
    assert state(tmp_path) == before


@pytest.mark.parametrize("front", ["python", "program"])
def test_tokenize_refuses_a_glob_that_reaches_into_out_dir(tmp_path, capfd, programs, front):  # noqa: F811
    (tmp_path / "data").mkdir()
    write_corpus(tmp_path / "data" / "in.jsonl")
    config = vornix_cpp.TrainConfig()
    config.chunk_dir, config.output_json, config.vocab_size = str(tmp_path / "chunks"), str(tmp_path / "t.json"), 300
    config.write_vocab = config.write_merges = False
    vornix_cpp.train(config, [str(tmp_path / "data" / "in.jsonl")])
    capfd.readouterr()
    before = state(tmp_path)
    failure = REACH % ("out_dir", "data/*", "data/tokens/meta.json", "out_dir")
    if front == "program":
        proc = run(programs, "VornixTokenize", ["--tokenizer", "t.json", "--data-glob", "data/*",
                                                "--out-dir", "data/tokens"], tmp_path)
        assert proc.returncode == 1
        printed = proc.stderr
    else:
        args = vornix_cpp.TokenizeArgs()
        args.tokenizer_path, args.data_glob, args.out_dir = "t.json", "data/*", "data/tokens"
        cwd = os.getcwd()
        os.chdir(tmp_path)
        try:
            with pytest.raises(RuntimeError):
                vornix_cpp.tokenize(args)
        finally:
            os.chdir(cwd)
        printed = capfd.readouterr().err
    assert printed.splitlines()[-1] == failure
    assert not (tmp_path / "data" / "tokens").exists()
    assert state(tmp_path) == before
