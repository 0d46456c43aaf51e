"""Tokenizers trained by the Hugging Face `tokenizers` library in the
layouts our files use, shared by the tests and bench/encode.py."""

import pathlib

from tokenizers import Regex, decoders, models, pre_tokenizers, trainers
from tokenizers import Tokenizer as HfTokenizer

# The Split expression our byte-level "tokenizer.json" writer puts before
# ByteLevel so that the library cuts text where we do: each run of our white
# space joins the word after it; trailing white space stands alone. Written
# as the writer writes it, since the reader knows it by its text.
_WS = r"\x{9}-\x{D}\x{20}\x{85}\x{A0}\x{1680}\x{180E}\x{2000}-\x{200A}\x{2028}-\x{2029}\x{202F}\x{205F}\x{3000}"
BYTE_LEVEL_SPLIT = "[" + _WS + "]*[^" + _WS + "]+|[" + _WS + "]+"

def train_byte_level(texts, vocab_size, special_tokens):
    """Byte-level BPE with the pre-tokenizer our writer writes."""
    tok = HfTokenizer(models.BPE())
    tok.pre_tokenizer = pre_tokenizers.Sequence(
        [
            pre_tokenizers.Split(Regex(BYTE_LEVEL_SPLIT), behavior="isolated", invert=False),
            pre_tokenizers.ByteLevel(add_prefix_space=False, trim_offsets=True, use_regex=False),
        ]
    )
    tok.decoder = decoders.ByteLevel()
    tok.train_from_iterator(
        texts,
        trainers.BpeTrainer(
            vocab_size=vocab_size,
            special_tokens=list(special_tokens),
            initial_alphabet=pre_tokenizers.ByteLevel.alphabet(),
            show_progress=False,
        ),
    )
    return tok


def save_for_us(hf, path):
    """Saves a library tokenizer to `path`, exactly as the library writes it,
    and returns the path."""
    path = pathlib.Path(path)
    hf.save(str(path))
    return path


# Model kinds trained by train_library_model, each in two layouts: "own" cuts
# text as our files do (WhitespaceSplit; byte-level BPE with our Split), and
# "library" is how that library's users commonly set each model up (a BERT
# normalizer and pre-tokenizer for WordPiece, Metaspace for Unigram,
# Whitespace for character-level BPE), which our loader reproduces step by step.
LIBRARY_KINDS = ("byte_bpe", "wordpiece", "unigram", "char_bpe")


def train_library_model(kind, texts, vocab_size, special_tokens, unk_token="<unk>", layout="own",
                        limit_alphabet=None):
    """A tokenizer of `kind` (one of LIBRARY_KINDS) trained by the library on
    `texts`; `unk_token` must be among `special_tokens`."""
    if kind == "byte_bpe":
        return train_byte_level(texts, vocab_size, special_tokens)
    from tokenizers import normalizers

    specials = list(special_tokens)
    if kind == "wordpiece":
        tok = HfTokenizer(models.WordPiece(unk_token=unk_token))
        trainer = trainers.WordPieceTrainer(vocab_size=vocab_size, special_tokens=specials)
        tok.decoder = decoders.WordPiece()  # as our WordPiece files declare
    elif kind == "unigram":
        tok = HfTokenizer(models.Unigram())
        trainer = trainers.UnigramTrainer(vocab_size=vocab_size, special_tokens=specials, unk_token=unk_token)
    elif kind == "char_bpe":
        tok = HfTokenizer(models.BPE(unk_token=unk_token))
        options = {} if limit_alphabet is None else {"limit_alphabet": limit_alphabet}
        trainer = trainers.BpeTrainer(vocab_size=vocab_size, special_tokens=specials, **options)
    else:
        raise ValueError("unknown model kind: %s" % kind)
    if layout == "own":
        tok.pre_tokenizer = pre_tokenizers.WhitespaceSplit()
    elif kind == "wordpiece":
        tok.normalizer = normalizers.BertNormalizer(lowercase=False, strip_accents=False)
        tok.pre_tokenizer = pre_tokenizers.BertPreTokenizer()
    elif kind == "unigram":
        tok.pre_tokenizer = pre_tokenizers.Metaspace()
    else:
        tok.pre_tokenizer = pre_tokenizers.Whitespace()
    tok.train_from_iterator(texts, trainer)
    return tok
