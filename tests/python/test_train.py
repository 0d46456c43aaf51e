"""vornix_cpp.train: the training job from Python."""

import json
import os

import pytest
import vornix_cpp
from heartbeat import runs_beside


def _write_jsonl(path, texts):
    with open(path, "w", encoding="utf-8") as f:
        for text in texts:
            f.write(json.dumps({"text": text}) + "\n")
    return str(path)


def _config(tmp_path, **settings):
    config = vornix_cpp.TrainConfig()
    config.chunk_dir = str(tmp_path / "chunks")
    config.output_json = str(tmp_path / "tokenizer.json")
    config.output_vocab = str(tmp_path / "vocab.json")
    config.output_merges = str(tmp_path / "merges.txt")
    config.progress_interval_ms = 1000000
    for name, value in settings.items():
        setattr(config, name, value)
    return config


@pytest.mark.parametrize("trainer, vocab_size", [("byte_bpe", 1200), ("bpe", 1200), ("wordpiece", 1200),
                                                 ("unigram", 800)])
def test_trained_files_load_in_tokenizers_and_encode_alike(tmp_path, sample_texts, trainer, vocab_size):
    from tokenizers import Tokenizer

    corpus = _write_jsonl(tmp_path / "corpus.jsonl", sample_texts[:1500] + sample_texts[-700:])
    config = _config(tmp_path, trainer=getattr(vornix_cpp.TrainerKind, trainer), vocab_size=vocab_size,
                     threads=3, records_per_chunk=200)
    if trainer != "byte_bpe":
        config.special_tokens = ["<|endoftext|>", "<unk>"]
        config.unk_token = "<unk>"
    assert vornix_cpp.train(config, [corpus]) is None

    peer = Tokenizer.from_file(config.output_json)
    ours = vornix_cpp.Tokenizer(config.output_json)
    assert peer.get_vocab_size() == ours.vocab_size
    for text in sample_texts[1500:1560]:
        assert ours.encode(text) == peer.encode(text, add_special_tokens=False).ids


def test_failure_raises_with_the_jobs_message(tmp_path, capfd):
    config = _config(tmp_path)
    missing = str(tmp_path / "absent.jsonl")
    with pytest.raises(RuntimeError) as info:
        vornix_cpp.train(config, [missing])
    assert str(info.value) == "Vornix train failed"
    assert info.value.__notes__ == ["input does not exist: " + missing]
    assert "input does not exist: " + missing in capfd.readouterr().err

    # Entries on the record are not inputs: only the `inputs` argument is.
    config.input_entries = [missing]
    with pytest.raises(RuntimeError) as info:
        vornix_cpp.train(config)
    assert str(info.value) == "Vornix train failed"
    # It names what a Python caller sets, not the keys and options of the program.
    [note] = info.value.__notes__
    assert all(name in note for name in ("inputs", "data_glob", "data_list")), note
    assert "DATA_PATH" not in note and "--data" not in note
    assert note + "\n" in capfd.readouterr().err

    config.trainer = vornix_cpp.TrainerKind(7)
    with pytest.raises(RuntimeError) as info:
        vornix_cpp.train(config, [_write_jsonl(tmp_path / "a.jsonl", ["hello world"])])
    assert info.value.__notes__ == ["unsupported trainer type"]


# A special token with a blank at an end is kept as given (the blank is part
# of it) and a UserWarning names it; made an error, the warning stops the job
# before it writes anything.
def test_a_special_token_with_a_blank_at_an_end_is_warned_of(tmp_path):
    import warnings

    corpus = _write_jsonl(tmp_path / "a.jsonl", ["hello world", "hello there", "world"])
    config = _config(tmp_path, vocab_size=300, special_tokens=["<s>", " </s>", "<pad>\t"], unk_token="<s>")
    with pytest.warns(UserWarning) as caught:
        vornix_cpp.train(config, [corpus])
    messages = [str(w.message) for w in caught]
    assert len(messages) == 2, messages
    assert "special_tokens" in messages[0] and '" </s>"' in messages[0] and "begins" in messages[0]
    assert '"<pad>\t"' in messages[1] and "ends" in messages[1]
    tok = vornix_cpp.Tokenizer(config.output_json)
    assert (tok.token_to_id(" </s>"), tok.token_to_id("</s>")) == (1, None)

    config.output_json = str(tmp_path / "stopped.json")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            vornix_cpp.train(config, [corpus])
    assert not (tmp_path / "stopped.json").exists()


# No trainer goes below its alphabet and the special tokens: the job writes
# what it trained and says, on standard error, the size asked and the size
# the file holds.
@pytest.mark.parametrize("trainer, vocab_size", [("byte_bpe", 0), ("byte_bpe", 100), ("wordpiece", 10)])
def test_a_vocab_size_below_what_the_trainer_reaches_is_warned_of(tmp_path, sample_texts, capfd, trainer,
                                                                   vocab_size):
    corpus = _write_jsonl(tmp_path / "a.jsonl", sample_texts[:200])
    config = _config(tmp_path, trainer=getattr(vornix_cpp.TrainerKind, trainer), vocab_size=vocab_size)
    vornix_cpp.train(config, [corpus])
    reached = vornix_cpp.Tokenizer(config.output_json).vocab_size
    assert reached > vocab_size
    [line] = [l for l in capfd.readouterr().err.splitlines() if l.startswith("warning: vocab_size ")]
    assert line.startswith("warning: vocab_size %d " % vocab_size) and trainer in line
    assert line.endswith(" holds %d tokens" % reached)


# One file under several spellings is counted once, by its first; lines
# that give no record are said in one warning, and an array line gives all
# of its objects.
def test_inputs_are_read_once_and_skipped_lines_are_warned_of(tmp_path, capfd, monkeypatch):
    monkeypatch.chdir(tmp_path)
    os.mkdir("c")
    lines = [json.dumps([{"text": "word%d here" % i} for i in range(20)]), "not json", json.dumps({"text": "last"})]
    (tmp_path / "c" / "a.jsonl").write_text("\n".join(lines) + "\n")
    vornix_cpp.train(_config(tmp_path, vocab_size=300), ["c/a.jsonl", "./c/a.jsonl", str(tmp_path / "c" / "a.jsonl")])
    err = capfd.readouterr().err
    assert [line for line in err.splitlines() if line.startswith("warning: ")] == [
        "warning: input ./c/a.jsonl is the file that c/a.jsonl names: read once, as c/a.jsonl",
        "warning: input %s is the file that c/a.jsonl names: read once, as c/a.jsonl" % (tmp_path / "c" / "a.jsonl"),
        "warning: skipped 1 record that holds no string value of the text field \"text\" (lines that are not a "
        "JSON object count too), the first in c/a.jsonl at line 2"]
    assert "Docs: 21\n" in err


def test_arguments_are_checked_and_the_record_is_left_alone(tmp_path):
    corpus = _write_jsonl(tmp_path / "a.jsonl", ["hello world", "hello there", "world"])
    config = _config(tmp_path, vocab_size=270)
    config.input_entries = ["kept.jsonl"]
    vornix_cpp.train(config, (corpus,))
    assert config.input_entries == ["kept.jsonl"]
    assert (config.threads, config.records_per_chunk, config.pair_max_entries) == (0, 5000, 0)
    with pytest.raises(TypeError):
        vornix_cpp.train(None, [corpus])
    with pytest.raises(TypeError):
        vornix_cpp.train(vornix_cpp.TokenizeArgs(), [corpus])
    with pytest.raises(TypeError):
        vornix_cpp.train(config, corpus)  # a string is not a list of inputs
    vornix_cpp.train(config=config, inputs=[corpus])


def test_other_python_threads_run_while_it_trains(tmp_path, sample_texts):
    corpus = _write_jsonl(tmp_path / "corpus.jsonl", sample_texts * 3)
    config = _config(tmp_path, vocab_size=3000, threads=2, records_per_chunk=50)
    outcome, ran_beside = runs_beside(lambda: vornix_cpp.train(config, [corpus]))
    assert outcome is None
    assert ran_beside
