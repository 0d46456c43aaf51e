"""Files trained by the Hugging Face `tokenizers` library load here and
encode to the same ids, text by text, for all four model kinds."""

import pytest
from hf_models import save_for_us, train_library_model
from tokenizers import Tokenizer as HfTokenizer
from vornix_cpp import Tokenizer

SPECIALS = ["<unk>", "<|endoftext|>"]


def _kept(texts):
    """The texts on which both libraries must agree: the library's
    WhitespaceSplit does not split at U+180E where our WordPiece layout does,
    and the library cuts spelled-out added tokens first; both are kept out
    here and shown apart below."""
    return [t for t in texts if "\u180e" not in t and not any(s in t for s in SPECIALS)]


def _train(kind, texts):
    # A small alphabet leaves many characters of the sample unknown.
    return train_library_model(kind, texts, 4000, SPECIALS, limit_alphabet=150 if kind == "char_bpe" else None)


KINDS = {"wordpiece": "WordPiece", "unigram": "Unigram", "char_bpe": "BPE", "byte_bpe": "BPE"}


@pytest.fixture(scope="module", params=list(KINDS))
def trained(request, sample_texts, tmp_path_factory):
    kind = request.param
    # Train on every other text, so half the compared texts were never seen.
    hf = _train(kind, sample_texts[::2])
    path = save_for_us(hf, tmp_path_factory.mktemp("compat") / (kind + ".json"))
    # The library is compared as it reads the same file: a Unigram model it
    # has just trained breaks ties between segmentations of equal score
    # ("000" as "00" "0" or "0" "00") otherwise than that model read back.
    return kind, HfTokenizer.from_file(str(path)), Tokenizer(str(path))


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


def test_decode_agrees_with_library(trained, sample_texts):
    """Every kind decodes as the library does, special tokens kept or
    skipped: by its decoder (WordPiece, byte-level BPE), or, without one,
    with the tokens joined by spaces."""
    kind, hf, ours = trained
    eot = hf.token_to_id("<|endoftext|>")
    rows = [e.ids for e in hf.encode_batch(_kept(sample_texts), add_special_tokens=False)]
    rows = [[eot] + row + [eot] + row for row in rows]
    for skip in (False, True):
        want = hf.decode_batch(rows, skip_special_tokens=skip)
        # Our clean-up collapses white space, which the byte-level decoder keeps.
        got = ours.decode_batch(rows, skip_special_tokens=skip, clean_up_tokenization_spaces=kind == "wordpiece")
        differing = [i for i in range(len(rows)) if got[i] != want[i]]
        assert not differing, "%d of %d differ, first: %r / %r" % (
            len(differing), len(rows), got[differing[0]][:200], want[differing[0]][:200])
    if kind == "wordpiece":
        text = "Hello , world . It 's done ! Isn't it ?"
        assert ours.decode(ours.encode(text)) == hf.decode(hf.encode(text, add_special_tokens=False).ids)


@pytest.mark.parametrize("cleanup", [True, False])
def test_wordpiece_decoder_rules_match_library(tmp_path, cleanup):
    """Random sequences of tokens made for the decoder's rules (prefixed
    pieces, punctuation, contractions, tokens holding spaces)."""
    import json
    import random

    tokens = ["[UNK]", "hello", "world", ".", ",", "?", "!", "'", "n't", "'m", "'s", "'ve", "'re", "do", "not",
              "##ing", "##.", "##s", "##", " .", "do not", " do not", "x ' y", "a", "##n't", "#", "##'s"]
    data = {
        "version": "1.0", "truncation": None, "padding": None,
        "added_tokens": [{"id": 0, "content": "[UNK]", "single_word": False, "lstrip": False, "rstrip": False,
                          "normalized": False, "special": True}],
        "normalizer": None, "pre_tokenizer": {"type": "WhitespaceSplit"}, "post_processor": None,
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": cleanup},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100, "vocab": {t: i for i, t in enumerate(tokens)}},
    }
    path = tmp_path / "rules.json"
    path.write_text(json.dumps(data), encoding="utf-8")
    hf = HfTokenizer.from_file(str(path))
    ours = Tokenizer(str(path))
    rng = random.Random(5)
    rows = [[rng.randrange(len(tokens)) for _ in range(rng.randrange(1, 9))] for _ in range(3000)]
    for skip in (False, True):
        want = hf.decode_batch(rows, skip_special_tokens=skip)
        got = ours.decode_batch(rows, skip_special_tokens=skip, clean_up_tokenization_spaces=False)
        differing = [i for i in range(len(rows)) if got[i] != want[i]]
        assert not differing, [(rows[i], got[i], want[i]) for i in differing[:3]]


def test_known_divergences(trained):
    """Where we differ from the library on purpose."""
    kind, hf, ours = trained
    text = "alpha\u180ebeta"
    if kind == "wordpiece":
        # This file has the very form of our own WordPiece layout, whose
        # white space holds U+180E; the library's WhitespaceSplit does not.
        assert ours.encode(text) == ours.encode("alpha beta")
        assert hf.encode(text, add_special_tokens=False).ids != ours.encode(text)
    else:
        # Our byte-level Split names U+180E, so the library cuts there too;
        # the other files tell themselves apart from our layouts and split
        # at the library's white space.
        assert ours.encode(text) == hf.encode(text, add_special_tokens=False).ids
    # A text spelling an added token: the library cuts it out first and
    # gives its id; we run it through the model like any other text, where
    # byte-level merges never reach it.
    spelled = "see <|endoftext|> here"
    eot = hf.token_to_id("<|endoftext|>")
    assert eot in hf.encode(spelled, add_special_tokens=False).ids
    if kind == "byte_bpe":
        assert eot not in ours.encode(spelled)
