"""Shared fixtures: a real-text sample and tokenizer files trained at test
time by the Hugging Face `tokenizers` library."""

import json

import pytest

from corpora import REPO, corpus_folder

SAMPLE_PER_FILE = 2000
MAX_CHARS = 3000


def corpus_dir(code=False):
    """The corpus folder, with code.jsonl too when `code`: $VORNIX_CORPUS,
    else one made under build/ (as scripts/test.sh does up front). A folder
    without the files fails, as does a failure to make one."""
    try:
        return corpus_folder(REPO / "build", code=code)
    except (FileNotFoundError, RuntimeError) as e:
        pytest.fail(str(e))


def _sample(path, count):
    """Every n-th record of the file, so that all its sources are in it."""
    with open(path, "rb") as f:
        lines = f.readlines()
    step = max(1, len(lines) // count)
    texts = []
    for line in lines[::step][:count]:
        text = json.loads(line).get("text")
        if isinstance(text, str) and text:
            texts.append(text[:MAX_CHARS])
    return texts


@pytest.fixture(scope="session")
def sample_texts():
    """A few thousand texts of English and 40+ other languages."""
    d = corpus_dir()
    return _sample(d / "en.jsonl", SAMPLE_PER_FILE) + _sample(d / "multi.jsonl", SAMPLE_PER_FILE)


@pytest.fixture(scope="session")
def model_dir(tmp_path_factory):
    return tmp_path_factory.mktemp("models")


def _train_wordpiece(texts, path, vocab_size=3000, special=("[UNK]", "<s>", "</s>")):
    from tokenizers import Tokenizer, decoders, models, pre_tokenizers, trainers

    tok = Tokenizer(models.WordPiece(unk_token="[UNK]"))
    tok.pre_tokenizer = pre_tokenizers.WhitespaceSplit()
    tok.decoder = decoders.WordPiece()  # as our WordPiece files declare
    tok.train_from_iterator(texts, trainers.WordPieceTrainer(vocab_size=vocab_size, special_tokens=list(special)))
    tok.save(str(path))
    return tok


@pytest.fixture(scope="session")
def small_wordpiece(model_dir, sample_texts):
    """A WordPiece model whose vocabulary holds "[UNK]" (0), "<s>" (1) and
    "</s>" (2)."""
    path = model_dir / "small-wordpiece.json"
    return path, _train_wordpiece(sample_texts[:500], path, vocab_size=800)


@pytest.fixture(scope="session")
def other_wordpiece(model_dir, sample_texts):
    """A second model, trained on other texts, whose ids differ."""
    path = model_dir / "other-wordpiece.json"
    return path, _train_wordpiece(sample_texts[-500:], path, vocab_size=1200, special=("[UNK]",))
