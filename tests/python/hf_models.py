"""Tokenizers trained by the Hugging Face `tokenizers` library in the
layouts our files use, shared by the tests and bench/encode.py."""

import json
import pathlib

from tokenizers import Regex, decoders, models, pre_tokenizers, trainers
from tokenizers import Tokenizer as HfTokenizer

# The Split expression our byte-level "tokenizer.json" writer puts before
# ByteLevel so that the library cuts text where we do: each run of our white
# space joins the word after it; trailing white space stands alone.
_WS = r"\x{9}-\x{D}\x{20}\x{85}\x{A0}\x{1680}\x{180E}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}"
BYTE_LEVEL_SPLIT = "[" + _WS + "]*[^" + _WS + "]+|[" + _WS + "]+"

# Model keys the library writes as null when unset; our reader wants strings.
NULLABLE_MODEL_KEYS = ("continuing_subword_prefix", "unk_token")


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
    """Saves a library tokenizer to `path` and returns the path of a file our
    Tokenizer loads: `path` itself, or, when our reader refuses the null
    string values the library writes for a BPE model (shown apart by
    test_library_file_loads_as_saved), a copy that spells them as ""."""
    from vornix_cpp import Tokenizer

    path = pathlib.Path(path)
    hf.save(str(path))
    try:
        Tokenizer(str(path))
        return path
    except RuntimeError:
        data = json.loads(path.read_text(encoding="utf-8"))
        nulls = [k for k in NULLABLE_MODEL_KEYS if k in data["model"] and data["model"][k] is None]
        if not nulls:
            raise
        for key in nulls:
            data["model"][key] = ""
        patched = path.with_name(path.stem + "-no-nulls.json")
        patched.write_text(json.dumps(data, ensure_ascii=False), encoding="utf-8")
        return patched
