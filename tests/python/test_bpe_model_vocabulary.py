"""What a BPE model of a file written by the `tokenizers` library holds in
its own vocabulary, as the library reads it: a whole word looked up under
"ignore_merges" is found among the model's tokens, never among the added
ones; and a byte-level model whose vocabulary lacks some byte characters
(its trainer kept only the bytes it saw) drops them, so that the symbols on
either side of the gap meet and merge.

Each file is made by the library at test time and compared, ids and
decodes, on short texts that show the case and on the real sample. The
library is asked as test_foreign_files.py asks it: a special token spelled
in text is ordinary text, and no framing ids are added."""

import pytest
from tokenizers import AddedToken, decoders, models, normalizers, pre_tokenizers, trainers
from tokenizers import Tokenizer as HfTokenizer
from vornix_cpp import Tokenizer

P = pre_tokenizers

# Words that train "endoftext", "wor" and "ab" into the vocabularies, but
# not "world".
TRAINING_WORDS = ["endoftext the end of text", "wor worn a l d", "ab abc abab a b"] * 20


def _assert_as_library(path, texts):
    """Our ids of every text equal the library's, and so do the decodes of
    its ids."""
    hf = HfTokenizer.from_file(str(path))
    hf.encode_special_tokens = True
    ours = Tokenizer(str(path))
    want = [e.ids for e in hf.encode_batch(texts, add_special_tokens=False)]
    got = ours.encode_batch(texts)
    differing = [i for i in range(len(texts)) if got[i] != want[i]]
    assert not differing, "%s: %d of %d texts differ, first %r: ours %r, library %r" % (
        path.name, len(differing), len(texts), texts[differing[0]][:80],
        [hf.id_to_token(i) for i in got[differing[0]][:20]], [hf.id_to_token(i) for i in want[differing[0]][:20]])
    assert ours.decode_batch(want, skip_special_tokens=False, clean_up_tokenization_spaces=False) == \
        hf.decode_batch(want, skip_special_tokens=False)


def _train(model, pre_tokenizer, texts, normalizer=None, decoder=None, **trainer_options):
    hf = HfTokenizer(model)
    hf.pre_tokenizer = pre_tokenizer
    if normalizer is not None:
        hf.normalizer = normalizer
    if decoder is not None:
        hf.decoder = decoder
    trainer_options.setdefault("vocab_size", 600)
    hf.train_from_iterator(texts, trainers.BpeTrainer(show_progress=False, **trainer_options))
    return hf


# --- "ignore_merges": the whole word among the model's own tokens ---------

def _special_after_training(hf):
    hf.add_special_tokens(["<|endoftext|>"])


def _normalized_behind_prepend(hf):
    hf.add_tokens([AddedToken("world", normalized=True)])


# name -> (pre-tokenizer, normalizer, decoder, added tokens, texts spelling them)
WHOLE_WORD_FILES = {
    "special token, WhitespaceSplit": (
        lambda: P.WhitespaceSplit(), None, None, _special_after_training,
        ["<|endoftext|>", "a <|endoftext|> b", "endoftext"]),
    "special token, byte-level words": (
        lambda: P.Sequence([P.WhitespaceSplit(), P.ByteLevel(add_prefix_space=False, use_regex=False)]),
        None, decoders.ByteLevel(), _special_after_training,
        ["<|endoftext|>", "x <|endoftext|>", "endoftext"]),
    "normalized token behind Prepend": (
        lambda: P.WhitespaceSplit(), normalizers.Prepend("x"), None, _normalized_behind_prepend,
        ["a world", "world", "worlds xworld"]),
}


@pytest.mark.parametrize("name", list(WHOLE_WORD_FILES))
def test_ignore_merges_looks_words_up_in_the_models_vocabulary(name, sample_texts, tmp_path):
    """A word that spells an added token the model lacks is merged as any
    other word, as the library merges it."""
    make_pre, normalizer, decoder, add, spelled = WHOLE_WORD_FILES[name]
    hf = _train(models.BPE(ignore_merges=True), make_pre(), TRAINING_WORDS + sample_texts[::20],
                normalizer=normalizer, decoder=decoder)
    add(hf)
    path = tmp_path / "ignore_merges.json"
    hf.save(str(path))
    _assert_as_library(path, spelled + sample_texts)


# --- Byte-level vocabularies with bytes missing ---------------------------

GAP_TEXTS = ["a\u00e4b", "a\u65e5b", "a~b", " a~b ", "ab", "a b", "~", "\u00e4", "\u65e5\u672c", "x~~y", "", "a\u00e4"]


def _byte_level(use_regex):
    return lambda: P.ByteLevel(add_prefix_space=False, use_regex=use_regex)


def _english(texts):
    return texts[: len(texts) // 2 : 4]


# name -> (model, pre-tokenizer, decoder, training texts of the sample, trainer options)
GAP_FILES = {
    # The trainer keeps only the bytes it saw: "~" and every non-ASCII byte
    # are missing.
    "byte-level regex, few bytes": (
        lambda: models.BPE(), _byte_level(True), decoders.ByteLevel(), lambda texts: [], {}),
    "byte-level no regex, few bytes": (
        lambda: models.BPE(), _byte_level(False), decoders.ByteLevel(), lambda texts: [], {}),
    "byte-level regex, English bytes": (
        lambda: models.BPE(), _byte_level(True), decoders.ByteLevel(), _english, {}),
    "byte-level no regex, limited alphabet": (
        lambda: models.BPE(), _byte_level(False), decoders.ByteLevel(), lambda texts: texts[::10],
        {"limit_alphabet": 120}),
    # Shapes that already match, which the gaps' handling must leave alone.
    "byte-level, full alphabet": (
        lambda: models.BPE(), _byte_level(True), decoders.ByteLevel(), _english,
        {"initial_alphabet": P.ByteLevel.alphabet()}),
    "byte-level with unk_token, few bytes": (
        lambda: models.BPE(unk_token="<unk>"), _byte_level(False), decoders.ByteLevel(), _english,
        {"special_tokens": ["<unk>"]}),
    "characters without ByteLevel, few": (
        lambda: models.BPE(), lambda: P.Whitespace(), None, _english, {}),
}


@pytest.mark.parametrize("name", list(GAP_FILES))
def test_byte_level_vocabularies_with_bytes_missing(name, sample_texts, tmp_path):
    """The library drops a byte its vocabulary lacks (without an unknown
    token) before merging, so "aäb" is "ab" where that is a token."""
    make_model, make_pre, decoder, training, options = GAP_FILES[name]
    hf = _train(make_model(), make_pre(), TRAINING_WORDS + training(sample_texts), decoder=decoder,
                **options)
    path = tmp_path / "gaps.json"
    hf.save(str(path))
    _assert_as_library(path, GAP_TEXTS + sample_texts)
