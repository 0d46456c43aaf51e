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
