"""Files trained by the Hugging Face `tokenizers` library load here and
encode to the same ids, text by text, for all four model kinds."""

import pytest
from hf_models import save_for_us, train_byte_level
from tokenizers import models, pre_tokenizers, trainers
from tokenizers import Tokenizer as HfTokenizer
from vornix_cpp import Tokenizer

SPECIALS = ["<unk>", "<|endoftext|>"]


def _kept(texts):
    """The texts on which both libraries must agree: the library does not
    split at U+180E and cuts spelled-out added tokens first; both are kept
    out here and shown apart below."""
    return [t for t in texts if "\u180e" not in t and not any(s in t for s in SPECIALS)]


def _whitespace_model(model, trainer, texts):
    tok = HfTokenizer(model)
    tok.pre_tokenizer = pre_tokenizers.WhitespaceSplit()
    tok.train_from_iterator(texts, trainer)
    return tok


def _train(kind, texts):
    if kind == "wordpiece":
        return _whitespace_model(
            models.WordPiece(unk_token="<unk>"),
            trainers.WordPieceTrainer(vocab_size=4000, special_tokens=SPECIALS),
            texts,
        )
    if kind == "unigram":
        return _whitespace_model(
            models.Unigram(),
            trainers.UnigramTrainer(vocab_size=4000, special_tokens=SPECIALS, unk_token="<unk>"),
            texts,
        )
    if kind == "char_bpe":
        # A small alphabet leaves many characters of the sample unknown.
        return _whitespace_model(
            models.BPE(unk_token="<unk>"),
            trainers.BpeTrainer(vocab_size=4000, special_tokens=SPECIALS, limit_alphabet=150),
            texts,
        )
    return train_byte_level(texts, 4000, SPECIALS)


KINDS = {"wordpiece": "WordPiece", "unigram": "Unigram", "char_bpe": "BPE", "byte_bpe": "BPE"}


@pytest.fixture(scope="module", params=list(KINDS))
def trained(request, sample_texts, tmp_path_factory):
    kind = request.param
    # Train on every other text, so half the compared texts were never seen.
    hf = _train(kind, sample_texts[::2])
    path = save_for_us(hf, tmp_path_factory.mktemp("compat") / (kind + ".json"))
    return kind, hf, Tokenizer(str(path))


def test_library_file_loads_as_saved(trained, tmp_path):
    kind, hf, _ = trained
    path = tmp_path / "saved.json"
    hf.save(str(path))
    loaded = Tokenizer(str(path))
    assert loaded.vocab_size == hf.get_vocab_size()


def test_same_ids_text_by_text(trained, sample_texts):
    kind, hf, ours = trained
    assert ours.model_name == KINDS[kind]
    assert ours.vocab_size == hf.get_vocab_size()
    texts = _kept(sample_texts)
    assert len(texts) > 3000
    want = [e.ids for e in hf.encode_batch(texts, add_special_tokens=False)]
    got = ours.encode_batch(texts)
    differing = [i for i in range(len(texts)) if got[i] != want[i]]
    assert not differing, "%d of %d texts differ, first: %r" % (len(differing), len(texts), texts[differing[0]][:200])
    if kind != "byte_bpe":
        unk = hf.token_to_id("<unk>")
        assert any(unk in ids for ids in want), "the sample shows no unknown text"


def test_vocabulary_agrees(trained):
    _, hf, ours = trained
    for token, id_ in hf.get_vocab().items():
        assert ours.token_to_id(token) == id_
        assert ours.id_to_token(id_) == token


def test_byte_level_round_trip(trained, sample_texts):
    kind, _, ours = trained
    if kind != "byte_bpe":
        pytest.skip("byte-level models only")
    decoded = ours.decode_batch(ours.encode_batch(sample_texts), clean_up_tokenization_spaces=False)
    assert [i for i in range(len(sample_texts)) if decoded[i] != sample_texts[i]] == []


def test_known_divergences(trained):
    """Where we differ from the library on purpose."""
    kind, hf, ours = trained
    text = "alpha\u180ebeta"
    if kind == "byte_bpe":
        # Our Split expression counts U+180E as white space, so the library
        # cuts there too and both agree.
        assert ours.encode(text) == hf.encode(text, add_special_tokens=False).ids
    else:
        # WhitespaceSplit there does not count U+180E as white space; we do.
        assert ours.encode(text) == ours.encode("alpha beta")
        assert hf.encode(text, add_special_tokens=False).ids != ours.encode(text)
    # A text spelling an added token: the library cuts it out first and
    # gives its id; we run it through the model like any other text, where
    # byte-level merges never reach it.
    spelled = "see <|endoftext|> here"
    eot = hf.token_to_id("<|endoftext|>")
    assert eot in hf.encode(spelled, add_special_tokens=False).ids
    if kind == "byte_bpe":
        assert eot not in ours.encode(spelled)
