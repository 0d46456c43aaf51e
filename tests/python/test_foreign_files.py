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

import pytest
from conftest import MAX_CHARS, corpus_dir
from corpora import REPO, corpus_folder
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
    try:
        code = corpus_folder(REPO / "build", code=True) / "code.jsonl"
    except FileNotFoundError as e:
        if os.environ.get("VORNIX_CORPUS"):
            pytest.fail(str(e))
        pytest.skip(str(e))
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
