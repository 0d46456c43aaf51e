"""Files that the Hugging Face `tokenizers` library writes, for its
pre-tokenizers, normalizers and models: each either loads and encodes every
text of the real sample to the library's ids, or is refused with a message
naming the part we cannot reproduce. No third outcome.

The library is asked with encode_special_tokens=True and
add_special_tokens=False: we never read a special token out of a text (a
text that spells "<|endoftext|>" is ordinary text), and we add no framing
ids unless bos_token/eos_token ask (the post-processor's [CLS]/[SEP] are the
caller's, see test_post_processor_framing_is_the_callers)."""

import json
import os
import random
import re
import subprocess
import warnings

import pytest
import vornix_cpp
from conftest import MAX_CHARS, corpus_dir
from hf_models import BYTE_LEVEL_SPLIT
from tokenizers import AddedToken, Regex, decoders, models, normalizers, pre_tokenizers, processors, trainers
from tokenizers import Tokenizer as HfTokenizer
from vornix_cpp import Tokenizer

SPECIALS = ["<unk>", "<|endoftext|>"]
VOCAB = 800

P = pre_tokenizers
N = normalizers

# name -> (library pre-tokenizer or None, supported, maps bytes)
PRE_TOKENIZERS = {
    "null": (lambda: None, True, False),
    "Whitespace": (lambda: P.Whitespace(), True, False),
    "WhitespaceSplit": (lambda: P.WhitespaceSplit(), True, False),
    "ByteLevel-regex": (lambda: P.ByteLevel(add_prefix_space=False, use_regex=True), True, True),
    "ByteLevel-regex-prefix": (lambda: P.ByteLevel(add_prefix_space=True, use_regex=True), True, True),
    "ByteLevel-no-regex": (lambda: P.ByteLevel(add_prefix_space=False, use_regex=False), True, True),
    "Metaspace": (lambda: P.Metaspace(), True, False),
    "Metaspace-first-nosplit": (lambda: P.Metaspace(prepend_scheme="first", split=False), True, False),
    "BertPreTokenizer": (lambda: P.BertPreTokenizer(), True, False),
    "Punctuation": (lambda: P.Punctuation(), True, False),
    "Punctuation-contiguous": (lambda: P.Punctuation("contiguous"), True, False),
    "Digits": (lambda: P.Digits(individual_digits=False), True, False),
    "Digits-individual": (lambda: P.Digits(individual_digits=True), True, False),
    "Split-string": (lambda: P.Split(" ", behavior="merged_with_next"), True, False),
    "Split-regex": (lambda: P.Split(Regex(r"\d+"), behavior="isolated"), False, False),
    "CharDelimiterSplit": (lambda: P.CharDelimiterSplit("e"), True, False),
    "UnicodeScripts": (lambda: P.UnicodeScripts(), False, False),
    "Sequence": (lambda: P.Sequence([P.WhitespaceSplit(), P.Punctuation(), P.Digits(individual_digits=True)]), True, False),
    "Sequence-Metaspace": (lambda: P.Sequence([P.Whitespace(), P.Metaspace(prepend_scheme="first")]), True, False),
    "Sequence-ByteLevel": (lambda: P.Sequence([P.Digits(individual_digits=True), P.ByteLevel(use_regex=True)]), True, True),
    "Sequence-ByteLevel-first": (lambda: P.Sequence([P.ByteLevel(use_regex=False), P.Digits()]), False, True),
}

# name -> (library normalizer or None, supported, a word the refusal names)
NORMALIZERS = {
    "null": (lambda: None, True, None),
    "Lowercase": (lambda: N.Lowercase(), True, None),
    "Strip": (lambda: N.Strip(), True, None),
    "Replace": (lambda: N.Replace("e", "3"), True, None),
    "Prepend": (lambda: N.Prepend("\u2581"), True, None),
    "BertNormalizer-cased": (lambda: N.BertNormalizer(lowercase=False), True, None),
    "BertNormalizer-no-accents": (lambda: N.BertNormalizer(strip_accents=False), True, None),
    "Sequence": (lambda: N.Sequence([N.Strip(), N.Lowercase(), N.Replace(" ", "  ")]), True, None),
    "NFC": (lambda: N.NFC(), False, "NFC"),
    "NFKC": (lambda: N.NFKC(), False, "NFKC"),
    "NFD": (lambda: N.NFD(), False, "NFD"),
    "StripAccents": (lambda: N.StripAccents(), False, "StripAccents"),
    "BertNormalizer": (lambda: N.BertNormalizer(), False, "strip_accents"),
    "Replace-regex": (lambda: N.Replace(Regex(r"\s+"), " "), False, "Replace"),
    "Sequence-NFKC": (lambda: N.Sequence([N.Lowercase(), N.NFKC()]), False, "NFKC"),
}

MODELS = ["BPE", "WordPiece", "Unigram"]

# Every pre-tokenizer is compared on the whole sample without a normalizer,
# every normalizer on the whole sample with these; the other pairs on every
# sixteenth text, which keeps the table quick.
WHOLE_SAMPLE_PRE = {"Whitespace", "ByteLevel-regex"}


def _sample_by_seeking(path, count):
    """`count` records spread over a large file, without reading it whole."""
    size = os.path.getsize(path)
    texts = []
    with open(path, "rb") as f:
        for k in range(count):
            f.seek(size * k // count)
            f.readline()
            line = f.readline()
            if not line:
                continue
            text = json.loads(line).get("text")
            if isinstance(text, str) and text:
                texts.append(text[:MAX_CHARS])
    return texts


@pytest.fixture(scope="module")
def texts(sample_texts):
    """About 2,400 texts: English, 40+ languages, and source code."""
    code = corpus_dir(code=True) / "code.jsonl"
    half = len(sample_texts) // 2
    return sample_texts[:half:2] + sample_texts[half::2] + _sample_by_seeking(code, 400)


def _model_and_trainer(model, byte_level):
    # A byte-level alphabet has every byte; a character alphabet is cut
    # short, so that unknown characters are in the sample.
    common = dict(vocab_size=VOCAB, special_tokens=SPECIALS, show_progress=False)
    if byte_level:
        common["initial_alphabet"] = P.ByteLevel.alphabet()
    elif model != "Unigram":
        common["limit_alphabet"] = 200
    if model == "BPE":
        return models.BPE(unk_token=None if byte_level else "<unk>"), trainers.BpeTrainer(**common)
    if model == "WordPiece":
        return models.WordPiece(unk_token="<unk>"), trainers.WordPieceTrainer(**common)
    return models.Unigram(), trainers.UnigramTrainer(unk_token="<unk>", **common)


@pytest.fixture(scope="module")
def trained(texts, tmp_path_factory):
    """The trained file of a model and pre-tokenizer, made once (on the
    starts of every fifth text) and shared by all normalizers."""
    folder = tmp_path_factory.mktemp("foreign")
    made = {}

    def get(model, pre_name):
        key = (model, pre_name)
        if key not in made:
            make_pre, supported, byte_level = PRE_TOKENIZERS[pre_name]
            pre = make_pre()
            if supported:
                model_obj, trainer = _model_and_trainer(model, byte_level)
                hf = HfTokenizer(model_obj)
                # With no pre-tokenizer every text would be one word; train on words.
                hf.pre_tokenizer = pre if pre is not None else P.WhitespaceSplit()
                # Short training texts: a tokenizer that keeps a whole text as
                # one word would train slowly on long ones.
                hf.train_from_iterator([t[:400] for t in texts[::5]], trainer)
            else:
                # Only its refusal is looked at: any vocabulary serves.
                hf = HfTokenizer.from_file(str(get(model, "WhitespaceSplit")))
            hf.pre_tokenizer = pre
            path = folder / ("%s-%s.json" % key)
            hf.save(str(path))
            made[key] = path
        return made[key]

    return get, folder


def _library_ids(hf, texts):
    hf.encode_special_tokens = True
    return [e.ids for e in hf.encode_batch(texts, add_special_tokens=False)]


def _assert_same_ids(ours, hf, texts, label=""):
    want = _library_ids(hf, texts)
    got = ours.encode_batch(texts)
    differing = [i for i in range(len(texts)) if got[i] != want[i]]
    assert not differing, "%s: %d of %d texts differ, first %r: ours %r, library %r" % (
        label, len(differing), len(texts), texts[differing[0]][:120], got[differing[0]][:20], want[differing[0]][:20])


@pytest.mark.parametrize("model", MODELS)
@pytest.mark.parametrize("pre_name", list(PRE_TOKENIZERS))
def test_loads_and_agrees_or_is_refused(model, pre_name, trained, texts):
    get, folder = trained
    base = get(model, pre_name)
    _, pre_supported, _ = PRE_TOKENIZERS[pre_name]
    for norm_name, (make_norm, norm_supported, norm_word) in NORMALIZERS.items():
        hf = HfTokenizer.from_file(str(base))
        norm = make_norm()
        if norm is not None:
            hf.normalizer = norm
        path = folder / ("%s-%s-%s.json" % (model, pre_name, norm_name))
        hf.save(str(path))
        hf = HfTokenizer.from_file(str(path))  # exactly what the file says
        label = "%s / %s / %s" % (model, pre_name, norm_name)
        if norm_supported and pre_supported:
            ours = Tokenizer(str(path))
            assert ours.vocab_size == hf.get_vocab_size(), label
            whole = norm_name == "null" or pre_name in WHOLE_SAMPLE_PRE
            _assert_same_ids(ours, hf, texts if whole else texts[::16], label)
            continue
        with pytest.raises(RuntimeError) as refused:
            Tokenizer(str(path))
        message = str(refused.value)
        assert message.startswith("unsupported ") and message.endswith(" in " + str(path)), label
        if not norm_supported:
            assert "normalizer" in message and norm_word in message, (label, message)
        else:
            assert "pre_tokenizer" in message, (label, message)


def test_refused_load_leaves_the_object(trained, texts):
    get, folder = trained
    good = get("WordPiece", "Whitespace")
    hf = HfTokenizer.from_file(str(good))
    hf.normalizer = N.NFKC()
    bad = folder / "refused.json"
    hf.save(str(bad))
    ours = Tokenizer(str(good))
    before = ours.encode_batch(texts[:50])
    with pytest.raises(RuntimeError, match="unsupported normalizer: NFKC in "):
        ours.load(str(bad))
    assert ours.tokenizer_path == str(good)
    assert ours.encode_batch(texts[:50]) == before


# Model options that change the ids and that we do not reproduce, each as
# the library writes it.
# name -> (model, trainer options, what the refusal names)
REFUSED_MODELS = {
    "dropout": (lambda: models.BPE(dropout=0.5, unk_token="<unk>"), {}, "unsupported model option: dropout"),
    "byte_fallback": (lambda: models.BPE(byte_fallback=True, unk_token="<unk>"), {}, "byte_fallback"),
    "fuse_unk": (lambda: models.BPE(fuse_unk=True, unk_token="<unk>"), {}, "fuse_unk"),
    "prefix": (lambda: models.BPE(unk_token="<unk>"), {"continuing_subword_prefix": "##"},
               "continuing_subword_prefix"),
    "suffix": (lambda: models.BPE(unk_token="<unk>"), {"end_of_word_suffix": "</w>"}, "end_of_word_suffix"),
    "WordLevel": (lambda: models.WordLevel(unk_token="<unk>"), {}, "unsupported model type: WordLevel"),
}


@pytest.mark.parametrize("name", list(REFUSED_MODELS))
def test_model_options_we_do_not_reproduce_are_refused(name, texts, tmp_path):
    make, options, words = REFUSED_MODELS[name]
    hf = HfTokenizer(make())
    hf.pre_tokenizer = P.Whitespace()
    trainer = (trainers.WordLevelTrainer if name == "WordLevel" else trainers.BpeTrainer)(
        vocab_size=300, special_tokens=SPECIALS, show_progress=False, **options)
    hf.train_from_iterator(texts[:200], trainer)
    path = tmp_path / (name + ".json")
    hf.save(str(path))
    with pytest.raises(RuntimeError) as refused:
        Tokenizer(str(path))
    assert words in str(refused.value) and str(refused.value).endswith(" in " + str(path))


def test_ignore_merges_agrees(texts, tmp_path):
    """With "ignore_merges" a piece that is a token as a whole takes its id
    even where the merges would not build it."""
    hf = HfTokenizer(models.BPE(ignore_merges=True))
    hf.pre_tokenizer = P.ByteLevel(use_regex=True)
    hf.train_from_iterator(texts[::4], trainers.BpeTrainer(vocab_size=VOCAB, initial_alphabet=P.ByteLevel.alphabet(),
                                                           show_progress=False))
    path = tmp_path / "ignore_merges.json"
    hf.save(str(path))
    data = json.loads(path.read_text(encoding="utf-8"))
    assert data["model"]["ignore_merges"] is True
    vocab = data["model"]["vocab"]
    for word in ["\u0120information", "\u0120dictionary", "\u0120return", "\u0120struct", "include"]:
        vocab.setdefault(word, len(vocab))
    path.write_text(json.dumps(data), encoding="utf-8")
    hf = HfTokenizer.from_file(str(path))
    assert hf.encode(" return", add_special_tokens=False).ids == [vocab["\u0120return"]]
    _assert_same_ids(Tokenizer(str(path)), hf, texts)


def test_added_tokens_not_marked_special_are_cut_out(trained, texts, tmp_path):
    """Tokens added with add_tokens (normalized or not) are found in text as
    the library finds them, also inside words; special ones are not."""
    get, _ = trained
    hf = HfTokenizer.from_file(str(get("WordPiece", "Whitespace")))
    hf.normalizer = N.Lowercase()
    hf.add_tokens([AddedToken("the", normalized=True), AddedToken("Ing", normalized=True),
                   AddedToken("def ", normalized=False), AddedToken("(self", normalized=False),
                   AddedToken("self", normalized=False)])
    hf.add_special_tokens(["[MASK]"])
    path = tmp_path / "added.json"
    hf.save(str(path))
    hf = HfTokenizer.from_file(str(path))
    ours = Tokenizer(str(path))
    spelled = ["The thing is [MASK] done", "def f(self): return self.x", "THE ENDING the end"]
    _assert_same_ids(ours, hf, texts + spelled)
    # What differs from the library's default: a special token spelled in text.
    hf.encode_special_tokens = False
    mask = hf.token_to_id("[MASK]")
    assert mask in hf.encode(spelled[0], add_special_tokens=False).ids
    assert mask not in ours.encode(spelled[0])


def test_post_processor_framing_is_the_callers(trained, texts):
    """A post-processor adds [CLS]/[SEP]-like ids only to the library's
    encode with add_special_tokens=True; here bos_token/eos_token do it."""
    get, folder = trained
    hf = HfTokenizer.from_file(str(get("WordPiece", "BertPreTokenizer")))
    hf.post_processor = processors.TemplateProcessing(
        single="<|endoftext|> $A <unk>", special_tokens=[("<|endoftext|>", 1), ("<unk>", 0)])
    hf.decoder = decoders.WordPiece()
    path = folder / "template.json"
    hf.save(str(path))
    ours = Tokenizer(str(path))
    hf.encode_special_tokens = True
    want = [e.ids for e in hf.encode_batch(texts[:300], add_special_tokens=True)]
    assert ours.encode_batch(texts[:300], bos_token="<|endoftext|>", eos_token="<unk>") == want


# --- Unigram scores -------------------------------------------------------

def _unigram_file(path, pieces):
    """A Unigram file over `pieces` ((piece, score text) pairs, the score
    written exactly as given) after "<unk>", cut at white space."""
    vocab = ",".join('[%s,%s]' % (json.dumps(p), s) for p, s in [("<unk>", "-30.0")] + pieces)
    path.write_text('{"version":"1.0","truncation":null,"padding":null,"added_tokens":[],"normalizer":null,'
                    '"pre_tokenizer":{"type":"WhitespaceSplit"},"post_processor":null,"decoder":null,'
                    '"model":{"type":"Unigram","unk_id":0,"vocab":[%s],"byte_fallback":false}}' % vocab,
                    encoding="utf-8")
    return path


def test_scores_are_read_as_the_library_reads_them(tmp_path):
    """The library reads a score's digits as one 64-bit integer, converts it
    to a double and scales it by a power of ten, which for 16 or 17
    significant digits can land one unit in the last place from the exactly
    rounded value. Where two segmentations nearly tie, the reading decides:
    pieces a, b and ab scored so that ab's score is about the sum of the
    other two."""
    minimal = _unigram_file(tmp_path / "minimal.json", [
        ("a", "-8.167522699950393"), ("b", "-9.675956862490645"), ("ab", "-17.84347956244104")])
    assert HfTokenizer.from_file(str(minimal)).encode("ab", add_special_tokens=False).ids == [1, 2]
    assert Tokenizer(str(minimal)).encode("ab") == [1, 2]

    rng = random.Random(27)
    pieces, words = [], []
    for k in range(3000):
        a, b = chr(0x4E00 + 2 * k), chr(0x4E01 + 2 * k)
        digits = rng.choice([15, 16, 17])
        sa, sb = ("%%.%dg" % digits) % -rng.uniform(2, 12), ("%%.%dg" % digits) % -rng.uniform(2, 12)
        pieces += [(a, sa), (b, sb), (a + b, repr(float(sa) + float(sb)))]
        words.append(a + b)
    path = _unigram_file(tmp_path / "near_ties.json", pieces)
    hf, ours = HfTokenizer.from_file(str(path)), Tokenizer(str(path))
    want = [e.ids for e in hf.encode_batch(words, add_special_tokens=False)]
    assert any(len(ids) == 2 for ids in want) and any(len(ids) == 1 for ids in want)
    got = ours.encode_batch(words)
    differing = [i for i in range(len(words)) if got[i] != want[i]]
    assert not differing, "%d of %d words differ, first: %r" % (
        len(differing), len(words), [p for p in pieces[3 * differing[0]:3 * differing[0] + 3]])


# --- BPE merges the library refuses ---------------------------------------

# name -> (merges, what the refusal says)
BROKEN_MERGES = {
    "tokens not in the vocabulary": (["zzq qqz"], "merge at position 0 names a token that is not in the vocabulary: zzq"),
    "merged token not in the vocabulary": (["a b", "a c"],
                                           "merge at position 1 names a token that is not in the vocabulary: ac"),
    "three parts": (["a b", "a b c"], "merge at position 1 is not two tokens separated by one space: a b c"),
    "one part": (["ab"], "merge at position 0 is not two tokens separated by one space: ab"),
    "two spaces": (["a  b"], "merge at position 0 is not two tokens separated by one space: a  b"),
    "pair of three": ([["a", "b", "c"]], "merge at position 0 is not a pair of two strings"),
    "pair of one": ([["a", "b"], ["a"]], "merge at position 1 is not a pair of two strings"),
}


@pytest.mark.parametrize("name", list(BROKEN_MERGES))
def test_broken_merges_are_refused_as_the_library_refuses_them(name, tmp_path):
    merges, words = BROKEN_MERGES[name]
    data = {"version": "1.0", "added_tokens": [], "normalizer": None, "pre_tokenizer": {"type": "WhitespaceSplit"},
            "post_processor": None, "decoder": None,
            "model": {"type": "BPE", "dropout": None, "unk_token": "<unk>", "continuing_subword_prefix": None,
                      "end_of_word_suffix": None, "fuse_unk": False, "byte_fallback": False, "ignore_merges": False,
                      "vocab": {"<unk>": 0, "a": 1, "b": 2, "ab": 3, "c": 4}, "merges": merges}}
    path = tmp_path / "broken.json"
    path.write_text(json.dumps(data), encoding="utf-8")
    with pytest.raises(Exception):
        HfTokenizer.from_file(str(path))
    with pytest.raises(RuntimeError) as refused:
        Tokenizer(str(path))
    assert str(refused.value) == "failed to parse tokenizer.json: %s: %s" % (words, path)


# --- Decoders -------------------------------------------------------------

# Tokens made for the decoders' rules: the Metaspace character, byte-level
# characters, characters outside that alphabet, prefixed pieces,
# punctuation and contractions, tokens holding spaces, two special tokens.
DECODER_TOKENS = ["[UNK]", "<s>", "\u2581hello", "\u2581", "wor", "ld", "##ing", "##", "##s", "\u0120hi",
                  "\u0120\u00c3\u00a9", "\u4e2d", "\u0120\u4e2d", "a\u2581b", "\u2581\u2581x", " sp", "x", ".", ",",
                  "?", "'", "n't", "'s", "do", "not", "do not", "x ' y", "##.", "#", "\u0120", "\u00c3", "\u00a9"]

D = decoders
# name -> library decoder (None: no decoder)
DECODERS = {
    "null": lambda: None,
    "ByteLevel": lambda: D.ByteLevel(),
    "WordPiece": lambda: D.WordPiece(),
    "WordPiece-no-cleanup": lambda: D.WordPiece(prefix="##", cleanup=False),
    "Metaspace": lambda: D.Metaspace(),
    "Metaspace-first": lambda: D.Metaspace(prepend_scheme="first"),
    "Metaspace-never": lambda: D.Metaspace(prepend_scheme="never", split=False),
    "Sequence-empty": lambda: D.Sequence([]),
    "Sequence-ByteLevel-WordPiece": lambda: D.Sequence([D.ByteLevel(), D.WordPiece()]),
    "Sequence-Metaspace-WordPiece": lambda: D.Sequence([D.Metaspace(), D.WordPiece()]),
    "Sequence-WordPiece-Metaspace": lambda: D.Sequence([D.WordPiece(), D.Metaspace(prepend_scheme="never")]),
}


def _decoder_file(tmp_path, decoder, model="WordPiece"):
    vocab = {t: i for i, t in enumerate(DECODER_TOKENS)}
    if model == "WordPiece":
        hf = HfTokenizer(models.WordPiece(vocab, unk_token="[UNK]"))
    else:
        hf = HfTokenizer(models.Unigram([(t, -1.0 - i / 100) for i, t in enumerate(DECODER_TOKENS)], unk_id=0))
    hf.add_special_tokens(["[UNK]", "<s>"])
    hf.pre_tokenizer = P.WhitespaceSplit()
    if decoder is not None:
        hf.decoder = decoder
    path = tmp_path / ("decoder-%s.json" % model)
    hf.save(str(path))
    return HfTokenizer.from_file(str(path)), path


@pytest.mark.parametrize("model", ["WordPiece", "Unigram"])
@pytest.mark.parametrize("name", list(DECODERS))
def test_decode_follows_the_decoder_section(name, model, tmp_path):
    """Random sequences of the tokens above decode as the library decodes
    them, special tokens kept or skipped."""
    hf, path = _decoder_file(tmp_path, DECODERS[name](), model)
    ours = Tokenizer(str(path))
    rng = random.Random(name)
    rows = [[rng.randrange(len(DECODER_TOKENS)) for _ in range(rng.randrange(1, 9))] for _ in range(2000)]
    for skip in (False, True):
        want = hf.decode_batch(rows, skip_special_tokens=skip)
        got = ours.decode_batch(rows, skip_special_tokens=skip, clean_up_tokenization_spaces=False)
        differing = [i for i in range(len(rows)) if got[i] != want[i]]
        assert not differing, [([DECODER_TOKENS[t] for t in rows[i]], got[i], want[i]) for i in differing[:3]]
        assert [ours.decode(r, skip_special_tokens=skip, clean_up_tokenization_spaces=False) for r in rows[:50]] == \
            want[:50]


# name -> (library decoder, the name the refusal gives)
UNFOLLOWED_DECODERS = {
    "BPEDecoder": (lambda: D.BPEDecoder(), "BPEDecoder"),
    "CTC": (lambda: D.CTC(), "CTC"),
    "Replace": (lambda: D.Replace("\u2581", " "), "Replace"),
    "Sequence-ByteFallback": (lambda: D.Sequence([D.ByteFallback(), D.Fuse()]), "ByteFallback"),
    "Strip": (lambda: D.Sequence([D.WordPiece(), D.Strip(" ", 1, 0)]), "Strip"),
}


@pytest.mark.parametrize("name", list(UNFOLLOWED_DECODERS))
def test_decode_names_a_decoder_it_cannot_follow(name, tmp_path, sample_texts):
    """Such a file loads and encodes as the library does; only decoding
    refuses, naming the decoder and the file, rather than give other text."""
    make, words = UNFOLLOWED_DECODERS[name]
    hf, path = _decoder_file(tmp_path, make())
    ours = Tokenizer(str(path))
    texts = sample_texts[:200]
    assert ours.encode_batch(texts) == [e.ids for e in hf.encode_batch(texts, add_special_tokens=False)]
    message = "unsupported decoder: %s in %s" % (words, path)
    with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
        ours.decode([2, 4])
    with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
        ours.decode_batch([[2], []])


# --- ByteLevel without "use_regex" ----------------------------------------

@pytest.fixture(scope="module")
def byte_level_files(sample_texts, tmp_path_factory):
    """A byte-level BPE file of the library with "use_regex" true, the same
    without the key (the form of this system's earlier files and of the
    library's before the key), and with our Split before a ByteLevel that
    does not split (the form our writer gives it now)."""
    folder = tmp_path_factory.mktemp("byte_level")
    hf = HfTokenizer(models.BPE())
    hf.pre_tokenizer = P.ByteLevel(add_prefix_space=False, use_regex=True)
    hf.decoder = decoders.ByteLevel()
    hf.train_from_iterator(sample_texts[::8], trainers.BpeTrainer(
        vocab_size=VOCAB, special_tokens=["<|endoftext|>"], initial_alphabet=P.ByteLevel.alphabet(),
        show_progress=False))
    keyed = folder / "keyed.json"
    hf.save(str(keyed))
    data = json.loads(keyed.read_text(encoding="utf-8"))
    del data["pre_tokenizer"]["use_regex"]
    legacy = folder / "legacy.json"
    legacy.write_text(json.dumps(data), encoding="utf-8")
    hf.pre_tokenizer = P.Sequence([P.Split(Regex(BYTE_LEVEL_SPLIT), behavior="isolated"),
                                   P.ByteLevel(add_prefix_space=False, use_regex=False)])
    ours_form = folder / "ours.json"
    hf.save(str(ours_form))
    return keyed, legacy, ours_form


def _warning_text(path):
    return 'ByteLevel pre-tokenizer without "use_regex" in %s: ' % path


def test_byte_level_without_use_regex_warns_naming_the_file(byte_level_files, sample_texts):
    keyed, legacy, ours_form = byte_level_files
    with pytest.warns(UserWarning) as caught:
        ours = Tokenizer(str(legacy))
    assert len(caught) == 1
    message = str(caught[0].message)
    assert message.startswith(_warning_text(legacy)), message
    assert "this system's own byte-level split" in message and 'add "use_regex": true' in message, message
    # The split is this system's, as the Split of our writer makes it.
    texts = sample_texts[:300]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert ours.encode_batch(texts) == Tokenizer(str(ours_form)).encode_batch(texts)
        keyed_ids = Tokenizer(str(keyed)).encode_batch(texts)
    assert keyed_ids != ours.encode_batch(texts)
    with pytest.warns(UserWarning, match=re.escape(_warning_text(legacy))):
        Tokenizer().load(str(legacy))


def test_a_warning_raised_as_an_error_leaves_the_object(byte_level_files):
    keyed, legacy, _ = byte_level_files
    ours = Tokenizer(str(keyed))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            ours.load(str(legacy))
        with pytest.raises(UserWarning):
            Tokenizer(str(legacy))
    assert ours.tokenizer_path == str(keyed)


def test_the_tokenize_job_and_program_print_the_warning_once(byte_level_files, sample_texts, tmp_path, capfd):
    from test_programs import find_program

    _, legacy, _ = byte_level_files
    inputs = []
    for k in range(3):
        path = tmp_path / ("part-%d.jsonl" % k)
        path.write_text("".join(json.dumps({"text": t}) + "\n" for t in sample_texts[k::40]), encoding="utf-8")
        inputs.append(str(path))
    args = vornix_cpp.TokenizeArgs()
    args.tokenizer_path = str(legacy)
    args.out_dir = str(tmp_path / "out")
    args.threads = 3
    args.eos_token = ""
    capfd.readouterr()
    vornix_cpp.tokenize(args, inputs)
    err = capfd.readouterr().err
    assert err.count(_warning_text(legacy)) == 1, err
    assert "warning: " + _warning_text(legacy) in err
    proc = subprocess.run([find_program("VornixTokenize"), "--tokenizer", str(legacy), "--data-glob",
                           str(tmp_path / "part-*.jsonl"), "--out-dir", str(tmp_path / "out2"), "--eos-token", "",
                           "--threads", "3"], capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr.count(_warning_text(legacy)) == 1, proc.stderr


# --- The library's common setups, trained as its users train them ---------
#
# Every model with the library's usual pre-tokenizers and normalizers, each
# file trained on about a megabyte of real text with 8,000 tokens, so that
# Unigram segmentations nearly tie and the reading of scores shows. Each row
# must give the library's ids on every text and decode as the library
# decodes, with the decoder its setup commonly has, or none; or be refused,
# naming the part.

MATRIX_VOCAB = 8000
# Files of one family share a training: the pre-tokenizers of a family cut
# words alike enough for one vocabulary to serve them all.
MATRIX_FAMILIES = {
    "characters": lambda: P.Whitespace(),
    "Metaspace": lambda: P.Metaspace(),
    "ByteLevel": lambda: P.ByteLevel(add_prefix_space=False, use_regex=True),
}
# name -> (pre-tokenizer, family)
MATRIX_PRE_TOKENIZERS = {
    "ByteLevel-regex": (lambda: P.ByteLevel(add_prefix_space=False, use_regex=True), "ByteLevel"),
    "ByteLevel-no-regex": (lambda: P.ByteLevel(add_prefix_space=False, use_regex=False), "ByteLevel"),
    "Whitespace": (lambda: P.Whitespace(), "characters"),
    "WhitespaceSplit": (lambda: P.WhitespaceSplit(), "characters"),
    "BertPreTokenizer": (lambda: P.BertPreTokenizer(), "characters"),
    "Metaspace": (lambda: P.Metaspace(), "Metaspace"),
}
# name -> (normalizer, what its refusal names, or None when it loads)
MATRIX_NORMALIZERS = {
    "null": (lambda: None, None),
    "Lowercase": (lambda: N.Lowercase(), None),
    "BertNormalizer": (lambda: N.BertNormalizer(strip_accents=False), None),
    # Its default strips accents when lowercasing, which is not reproduced.
    "BertNormalizer-default": (lambda: N.BertNormalizer(), "unsupported normalizer: BertNormalizer with strip_accents"),
}


def _matrix_decoder(model, pre_name, norm_name):
    """The decoder the setup commonly has; none on the Lowercase rows, so
    that files without one are compared for every model and pre-tokenizer."""
    if norm_name == "Lowercase":
        return None
    if pre_name.startswith("ByteLevel"):
        return D.ByteLevel()
    if pre_name == "Metaspace":
        return D.Metaspace()
    return D.WordPiece() if model == "WordPiece" else None


def _own_layout_form(model, pre_name, norm_name):
    """A WordPiece file with WhitespaceSplit alone, no normalizer and the
    WordPiece decoder has the very form of our own WordPiece layout, so it
    keeps our white space (U+180E splits); the library's other files tell
    themselves apart."""
    return (model == "WordPiece" and pre_name == "WhitespaceSplit" and norm_name == "null"
            and isinstance(_matrix_decoder(model, pre_name, norm_name), D.WordPiece))


@pytest.fixture(scope="session")
def matrix_files(sample_texts, tmp_path_factory):
    """The trained file of each model and family, made once, as its JSON.
    The rows change its sections as JSON: a file read and saved again by the
    library would hold the scores as the library read them, not as trained,
    and no longer show how the scores are read."""
    folder = tmp_path_factory.mktemp("matrix")
    made = {}
    for model in MODELS:
        for family, make_pre in MATRIX_FAMILIES.items():
            byte_level = family == "ByteLevel"
            common = dict(vocab_size=MATRIX_VOCAB, special_tokens=SPECIALS, show_progress=False)
            if byte_level:
                common["initial_alphabet"] = P.ByteLevel.alphabet()
            if model == "BPE":
                hf, trainer = HfTokenizer(models.BPE(unk_token=None if byte_level else "<unk>")), trainers.BpeTrainer(**common)
            elif model == "WordPiece":
                hf, trainer = HfTokenizer(models.WordPiece(unk_token="<unk>")), trainers.WordPieceTrainer(**common)
            else:
                hf, trainer = HfTokenizer(models.Unigram()), trainers.UnigramTrainer(unk_token="<unk>", **common)
            hf.pre_tokenizer = make_pre()
            hf.train_from_iterator(sample_texts, trainer)
            made[model, family] = json.loads(hf.to_str())
    return made, folder


def _sections(pre, norm, decoder):
    """The library's JSON of a pre-tokenizer, a normalizer and a decoder."""
    hf = HfTokenizer(models.WordLevel({"a": 0}, unk_token="a"))
    hf.pre_tokenizer = pre
    if norm is not None:
        hf.normalizer = norm
    if decoder is not None:
        hf.decoder = decoder
    data = json.loads(hf.to_str())
    return {key: data[key] for key in ("pre_tokenizer", "normalizer", "decoder")}


@pytest.fixture(scope="module")
def matrix_texts(sample_texts):
    """For each model the texts compared: the whole sample for Unigram, whose
    near ties are rare (about one text in a thousand), a third of it for the
    others; and texts holding U+180E MONGOLIAN VOWEL SEPARATOR between words
    and inside them."""
    mvs = []
    for t in sample_texts[:40]:
        words = t.split(" ")
        if len(words) > 3:
            mvs.append(words[0] + "\u180e" + " ".join(words[1:]))
            mvs.append(words[1][:2] + "\u180e" + words[1][2:] + " " + words[2])
    return {model: (sample_texts if model == "Unigram" else sample_texts[1::3]) + mvs for model in MODELS}


@pytest.mark.parametrize("model", MODELS)
@pytest.mark.parametrize("pre_name", list(MATRIX_PRE_TOKENIZERS))
def test_common_setups_encode_and_decode_as_the_library(model, pre_name, matrix_files, matrix_texts):
    made, folder = matrix_files
    matrix_texts = matrix_texts[model]
    make_pre, family = MATRIX_PRE_TOKENIZERS[pre_name]
    for norm_name, (make_norm, refusal) in MATRIX_NORMALIZERS.items():
        label = "%s / %s / %s" % (model, pre_name, norm_name)
        data = dict(made[model, family])
        data.update(_sections(make_pre(), make_norm(), _matrix_decoder(model, pre_name, norm_name)))
        path = folder / ("%s-%s-%s.json" % (model, pre_name, norm_name))
        path.write_text(json.dumps(data, ensure_ascii=False), encoding="utf-8")
        hf = HfTokenizer.from_file(str(path))
        if refusal is not None:
            with pytest.raises(RuntimeError, match="^" + re.escape("%s in %s" % (refusal, path)) + "$"):
                Tokenizer(str(path))
            continue
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            ours = Tokenizer(str(path))
        want = _library_ids(hf, matrix_texts)
        got = ours.encode_batch(matrix_texts)
        if _own_layout_form(model, pre_name, norm_name):
            for i, text in enumerate(matrix_texts):
                if "\u180e" in text:
                    assert got[i] == ours.encode(text.replace("\u180e", " ")), label
                    want[i] = got[i]
        differing = [i for i in range(len(matrix_texts)) if got[i] != want[i]]
        assert not differing, "%s: %d of %d texts differ, first %r" % (
            label, len(differing), len(matrix_texts), matrix_texts[differing[0]][:120])
        eot, unk = hf.token_to_id("<|endoftext|>"), hf.token_to_id("<unk>")
        rows = [[eot] + ids + ([unk] if unk is not None else []) + ids for ids in want[::4]]
        for skip in (False, True):
            expected = hf.decode_batch(rows, skip_special_tokens=skip)
            decoded = ours.decode_batch(rows, skip_special_tokens=skip, clean_up_tokenization_spaces=False)
            differing = [i for i in range(len(rows)) if decoded[i] != expected[i]]
            assert not differing, "%s, skip %s: %d of %d decode otherwise, first %r / %r" % (
                label, skip, len(differing), len(rows), decoded[differing[0]][:120], expected[differing[0]][:120])


# --- Model sections the library refuses or cannot encode with -------------

def _model_file(path, model, added_tokens=(), pre_tokenizer=None):
    data = {"version": "1.0", "truncation": None, "padding": None, "added_tokens": list(added_tokens),
            "normalizer": None, "pre_tokenizer": pre_tokenizer or {"type": "WhitespaceSplit"},
            "post_processor": None, "decoder": None, "model": model}
    path.write_text(json.dumps(data), encoding="utf-8")
    return path


def _bpe(**members):
    return dict({"type": "BPE", "dropout": None, "unk_token": "<unk>", "continuing_subword_prefix": None,
                 "end_of_word_suffix": None, "fuse_unk": False, "byte_fallback": False, "ignore_merges": False,
                 "vocab": {"<unk>": 0, "a": 1, "b": 2, "ab": 3}, "merges": [["a", "b"]]}, **members)


def _wordpiece(**members):
    return dict({"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                 "max_input_chars_per_word": 100, "vocab": {"[UNK]": 0, "a": 1, "b": 2, "ab": 3}}, **members)


def _unigram(**members):
    return dict({"type": "Unigram", "unk_id": 0, "byte_fallback": False,
                 "vocab": [["<unk>", 0.0], ["a", -1.0], ["b", -2.0], ["ab", -0.5]]}, **members)


def _without(model, key):
    return {k: v for k, v in model.items() if k != key}


# name -> (model section, what our refusal says); "d" is no token of any of them.
BROKEN_MODELS = {
    "BPE unk_token not in the vocabulary": (_bpe(vocab={"a": 0, "b": 1, "ab": 2}),
                                            'model unk_token "<unk>" is not in the vocabulary'),
    "BPE unk_token only an added token": (_bpe(vocab={"a": 0, "b": 1, "ab": 2}),
                                          'model unk_token "<unk>" is not in the vocabulary'),
    "BPE without merges": (_without(_bpe(), "merges"), 'BPE model without "merges"'),
    "BPE merges not a list": (_bpe(merges={"a": "b"}), "model merges is not a list"),
    "BPE negative id": (_bpe(vocab={"<unk>": 0, "a": 1, "b": -2, "ab": 3}),
                        'model vocab id of "b" is not a whole number from 0 to 4294967295'),
    "BPE fractional id": (_bpe(vocab={"<unk>": 0, "a": 1, "b": 2.5, "ab": 3}),
                          'model vocab id of "b" is not a whole number from 0 to 4294967295'),
    "WordPiece unk_token not in the vocabulary": (_wordpiece(vocab={"a": 0, "b": 1, "ab": 2}),
                                                  'model unk_token "[UNK]" is not in the vocabulary'),
    "WordPiece without unk_token": (_without(_wordpiece(), "unk_token"), "WordPiece model without unk_token"),
    "WordPiece unk_token null": (_wordpiece(unk_token=None), "WordPiece model without unk_token"),
    "Unigram unk_id null": (_unigram(unk_id=None), "Unigram model without unk_id"),
    "Unigram without unk_id": (_without(_unigram(), "unk_id"), "Unigram model without unk_id"),
    "Unigram unk_id beyond the vocabulary": (_unigram(unk_id=4), "model unk_id 4 is beyond the vocabulary of 4 pieces"),
}


@pytest.mark.parametrize("name", list(BROKEN_MODELS))
def test_broken_model_sections_are_refused_never_dropping_text(name, tmp_path):
    """Where the library refuses the file, or raises on meeting the unknown
    "d" of "ab d ab", the file is refused here, naming the field: it never
    loads and drops "d"."""
    model, words = BROKEN_MODELS[name]
    added = [{"id": 9, "content": "<unk>", "single_word": False, "lstrip": False, "rstrip": False,
              "normalized": False, "special": True}] if "added" in name else []
    path = _model_file(tmp_path / "broken.json", model, added)
    with pytest.raises(Exception):
        HfTokenizer.from_file(str(path)).encode("ab d ab")
    with pytest.raises(RuntimeError) as refused:
        Tokenizer(str(path))
    assert str(refused.value) == "failed to parse tokenizer.json: %s: %s" % (words, path)


def test_a_model_that_meets_no_unknown_needs_no_unknown_token(tmp_path):
    """A byte-level model holding every byte's character never meets an
    unknown piece, so its missing unknown token costs nothing: the library
    encodes every text with it, and so does this system."""
    alphabet = P.ByteLevel.alphabet()
    vocab = {ch: i for i, ch in enumerate(sorted(alphabet))}
    path = _model_file(tmp_path / "bytes.json", _bpe(vocab=vocab, merges=[]),
                       pre_tokenizer={"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True,
                                      "use_regex": True})
    texts = ["ab d ab", "d\u00e9j\u00e0 \U0001F600", "\x00\x7f"]
    _assert_same_ids(Tokenizer(str(path)), HfTokenizer.from_file(str(path)), texts)


# --- Decoding files written elsewhere --------------------------------------

def _lowercased_with_added_tokens(trained, folder):
    """A trained file with a Lowercase normalizer and added tokens whose
    content the normalizer changes: normalized, not normalized, special."""
    get, _ = trained
    hf = HfTokenizer.from_file(str(get("WordPiece", "Whitespace")))
    hf.normalizer = N.Lowercase()
    hf.add_tokens([AddedToken("THE", normalized=True), AddedToken("Ing", normalized=True),
                   AddedToken("Self", normalized=False)])
    hf.add_special_tokens([AddedToken("[MASK]", normalized=True), AddedToken("[SEP]", normalized=False)])
    path = folder / "lowercased_added.json"
    hf.save(str(path))
    return path


def _plain_special_names(trained, folder):
    """"<unk>", "<pad>" and "<s>" are plain vocabulary tokens here; only "[X]"
    is marked special."""
    vocab = {"<unk>": 0, "<pad>": 1, "a": 2, "<s>": 3, "[X]": 4}
    hf = HfTokenizer(models.BPE(vocab, [], unk_token="<unk>"))
    hf.pre_tokenizer = P.WhitespaceSplit()
    hf.add_special_tokens(["[X]"])
    path = folder / "plain_special_names.json"
    hf.save(str(path))
    return path


DECODED_FILES = {"lowercased added tokens": _lowercased_with_added_tokens,
                 "plain special-looking names": _plain_special_names}


@pytest.mark.parametrize("name", list(DECODED_FILES))
def test_decode_and_id_to_token_give_the_librarys_text(name, trained, texts, tmp_path):
    path = DECODED_FILES[name](trained, tmp_path)
    hf, ours = HfTokenizer.from_file(str(path)), Tokenizer(str(path))
    size = hf.get_vocab_size()
    assert [ours.id_to_token(i) for i in range(size)] == [hf.id_to_token(i) or "" for i in range(size)]
    spelled = ["THE a", "The thing is [MASK] done", "Self THE ENDING", "a <unk> <pad> <s> [X] a"]
    want = _library_ids(hf, spelled + texts[::8])
    assert ours.encode_batch(spelled + texts[::8]) == want
    rng = random.Random(name)
    rows = want + [[rng.randrange(size) for _ in range(rng.randrange(1, 9))] for _ in range(500)]
    for skip in (False, True):
        expected = hf.decode_batch(rows, skip_special_tokens=skip)
        got = ours.decode_batch(rows, skip_special_tokens=skip, clean_up_tokenization_spaces=False)
        differing = [i for i in range(len(rows)) if got[i] != expected[i]]
        assert not differing, "skip %s: %d of %d differ, first %r / %r" % (
            skip, len(differing), len(rows), got[differing[0]][:120], expected[differing[0]][:120])


# --- Files edited by hand or by other tools --------------------------------

def _added(token_id, content, special=False):
    return {"id": token_id, "content": content, "single_word": False, "lstrip": False, "rstrip": False,
            "normalized": not special, "special": special}


EDITED_TEXTS = ["a b zz ab", "b zz yy", "ab ab a", "zz", "yy b a zz ab"]


def _assert_as_library(path, texts=EDITED_TEXTS, loaded=None):
    """ids, token texts and decodes of the file equal to the library's."""
    hf = HfTokenizer.from_file(str(path))
    ours = loaded or Tokenizer(str(path))
    size = hf.get_vocab_size()
    assert [ours.id_to_token(i) for i in range(size + 2)] == [hf.id_to_token(i) or "" for i in range(size + 2)]
    for token, token_id in hf.get_vocab().items():
        if hf.id_to_token(token_id) == token:
            assert ours.token_to_id(token) == token_id, token
    _assert_same_ids(ours, hf, texts)
    rng = random.Random(str(path))
    rows = _library_ids(hf, texts) + [[rng.randrange(size + 1) for _ in range(rng.randrange(1, 7))]
                                      for _ in range(200)]
    for skip in (False, True):
        assert ours.decode_batch(rows, skip_special_tokens=skip, clean_up_tokenization_spaces=False) == \
            hf.decode_batch(rows, skip_special_tokens=skip)


UNAPPLIED_SECTIONS = {
    "truncation": lambda hf: hf.enable_truncation(max_length=2),
    "padding": lambda hf: hf.enable_padding(length=12),
    "truncation and padding": lambda hf: (hf.enable_truncation(max_length=2), hf.enable_padding(length=12)),
}


@pytest.mark.parametrize("name", list(UNAPPLIED_SECTIONS))
def test_truncation_and_padding_are_not_applied_and_say_so(name, tmp_path):
    """The library cuts or pads what such a file encodes; this system encodes
    whole texts and warns, naming each section it does not apply."""
    plain = _model_file(tmp_path / "plain.json", _bpe())
    hf = HfTokenizer.from_file(str(plain))
    UNAPPLIED_SECTIONS[name](hf)
    path = tmp_path / "sized.json"
    hf.save(str(path))
    texts = ["ab a b ab a b", "a"]
    assert _library_ids(HfTokenizer.from_file(str(path)), texts) != _library_ids(HfTokenizer.from_file(str(plain)), texts)
    with pytest.warns(UserWarning) as caught:
        ours = Tokenizer(str(path))
    assert len(caught) == 1
    message = str(caught[0].message)
    sections = [s for s in ("truncation", "padding") if s in name]
    assert str(path) in message, message
    message = message.replace(str(path), "PATH")
    for section in sections:
        assert '"%s" in PATH is not applied' % section in message, message
    assert ("truncation" in message) == ("truncation" in sections), message
    assert ("padding" in message) == ("padding" in sections), message
    _assert_same_ids(ours, HfTokenizer.from_file(str(plain)), texts)
    if len(sections) == 2:
        from test_programs import find_program

        (tmp_path / "part.jsonl").write_text("".join(json.dumps({"text": t}) + "\n" for t in texts), encoding="utf-8")
        proc = subprocess.run([find_program("VornixTokenize"), "--tokenizer", str(path), "--data-glob",
                               str(tmp_path / "part.jsonl"), "--out-dir", str(tmp_path / "out"), "--eos-token", ""],
                              capture_output=True, text=True, timeout=300)
        assert proc.returncode == 0, proc.stderr
        assert proc.stderr.count("warning: " + str(caught[0].message)) == 1, proc.stderr


# name -> (vocabulary, added tokens, whether the library renumbers one)
RENUMBERED_ADDED_TOKENS = {
    "a vocabulary token under another id": ({}, [_added(4, "b")], True),
    "special, under another id": ({}, [_added(4, "b", special=True)], True),
    "beyond the next free id": ({}, [_added(9, "zz")], True),
    "on an id of the vocabulary": ({}, [_added(1, "zz")], True),
    "the largest id": ({}, [_added(4294967295, "zz")], True),
    "two in reverse order": ({}, [_added(9, "zz"), _added(4, "yy")], True),
    "one content listed twice": ({}, [_added(4, "zz"), _added(5, "zz", special=True)], True),
    "past a gap in the vocabulary": ({"<unk>": 0, "a": 1, "b": 2, "ab": 7}, [_added(7, "zz"), _added(9, "yy")], True),
    "as the library writes them": ({}, [_added(2, "b"), _added(4, "zz"), _added(5, "yy", special=True)], False),
}


@pytest.mark.parametrize("name", list(RENUMBERED_ADDED_TOKENS))
def test_added_token_ids_are_the_librarys(name, tmp_path):
    """The library gives an added token its vocabulary id, else the next id
    after the vocabulary, in file order; so does this system, and it says
    when that is not the id written."""
    vocab, added, renumbered = RENUMBERED_ADDED_TOKENS[name]
    path = _model_file(tmp_path / "added.json", _bpe(**({"vocab": vocab} if vocab else {})), added)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ours = Tokenizer(str(path))
    messages = [str(w.message) for w in caught]
    if renumbered:
        assert len(messages) == 1 and "takes id" in messages[0] and str(path) in messages[0], messages
    else:
        assert not messages, messages
    _assert_as_library(path, loaded=ours)


def test_an_added_token_the_library_would_give_a_vocabulary_id_is_refused(tmp_path):
    """Past a gap, the next free id is a vocabulary token's: the library
    gives both texts one id; the file is refused, naming the token."""
    path = _model_file(tmp_path / "clash.json", _bpe(vocab={"<unk>": 0, "a": 1, "b": 2, "ab": 4}), [_added(9, "zz")])
    vocab = HfTokenizer.from_file(str(path)).get_vocab()
    assert vocab["zz"] == vocab["ab"] == 4
    with pytest.raises(RuntimeError) as refused:
        Tokenizer(str(path))
    assert str(refused.value) == (
        'failed to parse tokenizer.json: added token "zz" takes id 4, which the vocabulary gives "ab": %s' % path)


def _bpe_file_text(vocab_members, added_content='"zz"', normalizer="null"):
    return ('{"version":"1.0","truncation":null,"padding":null,"added_tokens":[{"id":5,"content":%s,'
            '"single_word":false,"lstrip":false,"rstrip":false,"normalized":true,"special":false}],'
            '"normalizer":%s,"pre_tokenizer":{"type":"WhitespaceSplit"},"post_processor":null,"decoder":null,'
            '"model":{"type":"BPE","dropout":null,"unk_token":"<unk>","continuing_subword_prefix":null,'
            '"end_of_word_suffix":null,"fuse_unk":false,"byte_fallback":false,"ignore_merges":false,'
            '"vocab":{"<unk>":0,"a":1,"b":2,"ab":3%s},"merges":[["a","b"]]}}' % (added_content, normalizer,
                                                                               vocab_members))


_PREPENDED = _bpe_file_text("", normalizer='{"type":"Prepend","prepend":"\xe9"}')
# name -> (file bytes, what the refusal says)
INVALID_TEXT = {
    "raw bytes in a vocabulary entry": (_bpe_file_text(',"c\xff\xfeX":4'),
                                        'model vocab entry "c\\xFF\\xFEX" is not valid UTF-8'),
    "a lone surrogate in a vocabulary entry": (_bpe_file_text(',"\\ud800":4'),
                                               'model vocab entry "\\xED\\xA0\\x80" is not valid UTF-8'),
    "a lone low surrogate in an added token": (_bpe_file_text("", added_content='"z\\udc00"'),
                                               'added token "z\\xED\\xB0\\x80" is not valid UTF-8'),
    "a lone surrogate in a Unigram piece": (
        json.dumps({"model": _unigram(vocab=[["<unk>", 0.0], ["a", -1.0], ["\\ud83d", -2.0]])}).replace("\\\\", "\\"),
        'model vocab entry "\\xED\\xA0\\xBD" is not valid UTF-8'),
    "raw bytes elsewhere": (_PREPENDED, "not valid UTF-8 at byte %d" % _PREPENDED.index("\xe9")),
}


@pytest.mark.parametrize("name", list(INVALID_TEXT))
def test_text_that_is_no_utf8_is_refused_naming_the_entry(name, tmp_path):
    text, words = INVALID_TEXT[name]
    path = tmp_path / "invalid.json"
    path.write_bytes(text.encode("latin-1") if "raw" in name else text.encode("ascii"))
    with pytest.raises(Exception):
        HfTokenizer.from_file(str(path))
    with pytest.raises(RuntimeError) as refused:
        Tokenizer(str(path))
    assert str(refused.value) == "failed to parse tokenizer.json: %s: %s" % (words, path)


def _file_with(model=None, added=(), **top):
    data = json.loads(_model_file_text(model or _bpe(), added))
    data.update(top)
    return json.dumps(data)


def _model_file_text(model, added=()):
    return json.dumps({"version": "1.0", "truncation": None, "padding": None, "added_tokens": list(added),
                       "normalizer": None, "pre_tokenizer": {"type": "WhitespaceSplit"}, "post_processor": None,
                       "decoder": None, "model": model})


def _without_member(token, key):
    return [{k: v for k, v in token.items() if k != key}]


_WITH_CONTROL = _file_with(_bpe(vocab={"<unk>": 0, "a": 1, "b": 2, "ab": 3, "c\u0001": 4})).replace("\\u0001", "\x01")
_LONE_SURROGATE_MERGES = {
    "pairs": json.dumps({"model": _bpe(merges=[["a", "b"], ["\\ud800", "b"]])}).replace("\\\\", "\\"),
    "strings": json.dumps({"model": _bpe(merges=["a b", "\\ud800 b"])}).replace("\\\\", "\\"),
}

# name -> (file text, what the refusal says)
MALFORMED_FIELDS = {
    "special a string": (_file_with(added=[dict(_added(4, "zz"), special="yes")]),
                         'added token "zz": special is not true or false'),
    "normalized null": (_file_with(added=[dict(_added(4, "zz"), normalized=None)]),
                        'added token "zz": normalized is not true or false'),
    "added token without content": (_file_with(added=_without_member(_added(4, "zz"), "content")),
                                    'added token at position 0 without "content"'),
    "added token without id": (_file_with(added=[_added(4, "yy")] + _without_member(_added(5, "zz"), "id")),
                               'added token at position 1 without "id"'),
    "Unigram entry without a score": (_file_with(_unigram(vocab=[["<unk>", 0.0], ["a"], ["b", -2.0]])),
                                      "model vocab entry at position 1 is not a [piece, score] pair"),
    "Unigram entry of three members": (_file_with(_unigram(vocab=[["<unk>", 0.0], ["a", -1.0, 0], ["b", -2.0]])),
                                       "model vocab entry at position 1 is not a [piece, score] pair"),
    "Unigram entry no list": (_file_with(_unigram(vocab=[["<unk>", 0.0], "a", ["b", -2.0]])),
                              "model vocab entry at position 1 is not a [piece, score] pair"),
    "WordPiece prefix null": (_file_with(_wordpiece(continuing_subword_prefix=None)),
                              "model continuing_subword_prefix of a WordPiece model is not a string"),
    "max_input_chars_per_word -1": (_file_with(_wordpiece(max_input_chars_per_word=-1)),
                                    "model max_input_chars_per_word is not a whole number from 0 to "
                                    "18446744073709551615"),
    "max_input_chars_per_word 2^64": (_file_with(_wordpiece(max_input_chars_per_word=2 ** 64)),
                                      "model max_input_chars_per_word is not a whole number from 0 to "
                                      "18446744073709551615"),
    "max_input_chars_per_word null": (_file_with(_wordpiece(max_input_chars_per_word=None)),
                                      "model max_input_chars_per_word is not a whole number from 0 to "
                                      "18446744073709551615"),
    "BPE vocab a list": (_file_with(_bpe(vocab=[["<unk>", 0], ["a", 1], ["b", 2], ["ab", 3]])),
                         "model vocab of a BPE model is a list, not an object"),
    "WordPiece vocab a list": (_file_with(_wordpiece(vocab=[["[UNK]", 0], ["a", 1]])),
                               "model vocab of a WordPiece model is a list, not an object"),
    "merges of both forms": (_file_with(_bpe(vocab={"<unk>": 0, "a": 1, "b": 2, "ab": 3, "aba": 4},
                                             merges=[["a", "b"], "ab a"])),
                             'merge at position 1 is a string, where the merges before it are pairs'),
    "merges of both forms, strings first": (_file_with(_bpe(vocab={"<unk>": 0, "a": 1, "b": 2, "ab": 3, "aba": 4},
                                                            merges=["a b", ["ab", "a"]])),
                                            'merge at position 1 is a pair, where the merges before it are strings'),
    "version 2.0": (_file_with(version="2.0"), 'unknown version "2.0" (only "1.0" is read)'),
    "version a number": (_file_with(version=1.0), 'version 1.0 is not a string (only "1.0" is read)'),
    "text after the closing brace": (_file_with() + "\n{}", "text after the closing brace at byte %d" % (
        len(_file_with()) + 1)),
    "two vocabulary entries with one id": (_file_with(_bpe(vocab={"<unk>": 0, "a": 1, "b": 2, "ab": 3, "c": 2})),
                                           'model vocab gives id 2 to both "b" and "c"'),
    "an empty model type": (_model_file_text(_bpe(type="")), 'model "type" is empty'),
    "no model": (json.dumps(_without(json.loads(_model_file_text(_bpe(), [_added(4, "zz")])), "model")),
                 'file without "model"'),
    **{"added token without %s" % flag: (_file_with(added=_without_member(_added(4, "zz"), flag)),
                                         'added token "zz" without "%s"' % flag)
       for flag in ("special", "lstrip", "rstrip", "single_word", "normalized")},
    "decoder a list": (_file_with(decoder=[]), '"decoder" must be an object or null'),
    "WordPiece without continuing_subword_prefix": (
        _file_with(_without(_wordpiece(), "continuing_subword_prefix")),
        'WordPiece model without "continuing_subword_prefix"'),
    "WordPiece without max_input_chars_per_word": (
        _file_with(_without(_wordpiece(), "max_input_chars_per_word")),
        'WordPiece model without "max_input_chars_per_word"'),
    "Unigram byte_fallback null": (_file_with(_unigram(byte_fallback=None)),
                                   "model byte_fallback is not true or false"),
    **{"BPE %s a string" % key: (_file_with(_bpe(**{key: "false"})), "model %s is not true, false or null" % key)
       for key in ("ignore_merges", "fuse_unk", "byte_fallback")},
    "padding a string": (_file_with(padding="longest"), '"padding" must be an object or null'),
    "truncation a list": (_file_with(truncation=[]), '"truncation" must be an object or null'),
    "an unknown top-level key": (_file_with(extra=None), 'unknown top-level key "extra"'),
    "a raw control character in a string": (
        _WITH_CONTROL, "unescaped control character U+0001 in a string at byte %d" % _WITH_CONTROL.index("\x01")),
    **{"a lone surrogate in a merge, %s" % form: (text, 'merge at position 1 "\\xED\\xA0\\x80 b" is not valid UTF-8')
       for form, text in _LONE_SURROGATE_MERGES.items()},
    # A message that names what is missing.
    **{"%s without vocab" % name: (_file_with(_without(model, "vocab")), 'model without "vocab"')
       for name, model in (("BPE", _bpe()), ("WordPiece", _wordpiece()), ("Unigram", _unigram()))},
}


def _assert_refused(path, message, library_loads=False):
    """The library loads the file or refuses it, as said; this system raises
    `message`."""
    if library_loads:
        HfTokenizer.from_file(str(path))
    else:
        with pytest.raises(Exception):
            HfTokenizer.from_file(str(path))
    with pytest.raises(RuntimeError) as refused:
        Tokenizer(str(path))
    assert str(refused.value) == message


@pytest.mark.parametrize("name", list(MALFORMED_FIELDS))
def test_malformed_fields_are_refused_naming_the_field(name, tmp_path):
    text, words = MALFORMED_FIELDS[name]
    path = tmp_path / "malformed.json"
    path.write_text(text, encoding="utf-8")
    if "one id" in name:
        # The library loads it, giving one of the two texts to the id.
        assert HfTokenizer.from_file(str(path)).get_vocab_size() == 5
    _assert_refused(path, "failed to parse tokenizer.json: %s: %s" % (words, path), library_loads="one id" in name)


def test_fields_the_library_reads_keep_loading(tmp_path):
    """The edges of the same fields that the library accepts load alike."""
    cases = {
        "largest max_input_chars_per_word": _file_with(_wordpiece(max_input_chars_per_word=2 ** 64 - 1)),
        "max_input_chars_per_word past 32 bits": _file_with(_wordpiece(max_input_chars_per_word=2 ** 32)),
        "without a version": json.dumps({k: v for k, v in json.loads(_file_with()).items() if k != "version"}),
        "white space after the closing brace": _file_with() + " \n\t",
    }
    long_word = ["a" * 150 + " ab", "ab " * 3]
    for name, text in cases.items():
        path = tmp_path / ("%s.json" % name.replace(" ", "_"))
        path.write_text(text, encoding="utf-8")
        _assert_as_library(path, texts=EDITED_TEXTS + long_word)


D = decoders
# name -> (model section, decoder): a piece listed twice, an empty token
REPEATED_AND_EMPTY = {
    "Unigram piece listed twice": (_unigram(vocab=[["<unk>", 0.0], ["a", -0.5], ["b", -2.0], ["a", -3.0],
                                                   ["ab", -3.0]]), None),
    "Unigram piece listed twice, the later scored higher": (
        _unigram(vocab=[["<unk>", 0.0], ["ab", -3.0], ["b", -2.0], ["ab", -0.5], ["a", -1.0]]), None),
    "Unigram empty pieces": (_unigram(vocab=[["<unk>", 0.0], ["", -1.0], ["b", -2.0], ["", -1.0], ["a", -1.0]]),
                             None),
    "BPE empty token": (_bpe(vocab={"<unk>": 0, "a": 1, "b": 2, "ab": 3, "": 4}), None),
    "BPE empty token, WordPiece decoder": (_bpe(vocab={"<unk>": 0, "a": 1, "b": 2, "ab": 3, "": 4}),
                                           {"type": "WordPiece", "prefix": "##", "cleanup": False}),
    "BPE empty token, Metaspace decoder": (_bpe(vocab={"<unk>": 0, "a": 1, "b": 2, "ab": 3, "": 4}),
                                           {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always",
                                            "split": True}),
    "WordPiece empty token": (_wordpiece(vocab={"[UNK]": 0, "a": 1, "b": 2, "ab": 3, "": 4}),
                              {"type": "WordPiece", "prefix": "##", "cleanup": True}),
}


@pytest.mark.parametrize("name", list(REPEATED_AND_EMPTY))
def test_repeated_pieces_and_empty_tokens_decode_as_the_library(name, tmp_path):
    """Each position of a Unigram vocabulary is its piece's id (the last
    position of a repeated piece is the one the model gives), and an empty
    token keeps its place in a decode. (Whitespace, so that no file has the
    form of this system's own layouts, which join their tokens as they are.)"""
    model, decoder = REPEATED_AND_EMPTY[name]
    path = tmp_path / "repeated.json"
    path.write_text(_file_with(model, decoder=decoder, pre_tokenizer={"type": "Whitespace"}), encoding="utf-8")
    _assert_as_library(path)


# --- Model sections without "type", files without "model" ------------------

def _trained_without_type(trained, folder, model):
    get, _ = trained
    data = json.loads(get(model, "Whitespace").read_text(encoding="utf-8"))
    del data["model"]["type"]
    path = folder / ("%s-without-type.json" % model)
    path.write_text(json.dumps(data), encoding="utf-8")
    return path


@pytest.mark.parametrize("model", ["Unigram", "WordPiece", "BPE"])
def test_a_model_without_type_is_read_as_the_library_infers_it(model, trained, texts, tmp_path):
    """The library tells the model by its fields: a list vocabulary is
    Unigram's, an object with merges BPE's, one with the prefix and the word
    length WordPiece's. So does this system."""
    path = _trained_without_type(trained, tmp_path, model)
    hf = HfTokenizer.from_file(str(path))
    assert type(hf.model).__name__ == model
    ours = Tokenizer(str(path))
    _assert_same_ids(ours, hf, texts[::4], model)
    ids = _library_ids(hf, texts[::16])
    assert ours.decode_batch(ids, skip_special_tokens=True, clean_up_tokenization_spaces=False) == \
        hf.decode_batch(ids)


# The library reads these as WordLevel, which this system does not.
WORD_LEVEL_WITHOUT_TYPE = {
    "an object vocabulary without merges": _without(_without(_bpe(), "type"), "merges"),
    "WordPiece fields but the word length": _without(_without(_wordpiece(), "type"), "max_input_chars_per_word"),
}


@pytest.mark.parametrize("name", list(WORD_LEVEL_WITHOUT_TYPE))
def test_a_model_the_library_reads_as_word_level_is_refused(name, tmp_path):
    path = tmp_path / "untyped.json"
    path.write_text(_model_file_text(WORD_LEVEL_WITHOUT_TYPE[name]), encoding="utf-8")
    assert type(HfTokenizer.from_file(str(path)).model).__name__ == "WordLevel"
    _assert_refused(path, 'failed to parse tokenizer.json: model without "type": %s' % path, library_loads=True)


# name -> (section, value, whether the library guesses the type from the fields)
SECTIONS_WITHOUT_TYPE = {
    "decoder the library refuses": ("decoder", {"prefix": "##"}, False),
    "decoder the library guesses": ("decoder", {"prefix": "##", "cleanup": True}, True),
    "post_processor the library guesses": ("post_processor", {"sep": ["</s>", 2], "cls": ["<s>", 0]}, True),
}


@pytest.mark.parametrize("name", list(SECTIONS_WITHOUT_TYPE))
def test_a_section_without_type_is_refused_naming_it(name, tmp_path):
    """The library refuses such a section or guesses its type from the
    fields; this system names the missing type rather than guess."""
    section, value, guessed = SECTIONS_WITHOUT_TYPE[name]
    path = tmp_path / "untyped.json"
    path.write_text(_file_with(**{section: value}), encoding="utf-8")
    _assert_refused(path, '%s without "type" in %s' % (section, path), library_loads=guessed)
