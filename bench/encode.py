#!/usr/bin/env python3
"""Encoding speed of vornix_cpp.Tokenizer.encode_batch beside the Hugging Face
`tokenizers` library (one thread) and `tiktoken`, all three with the same
byte-level BPE vocabulary and split pattern, on the same texts of a real
corpus. Prints MB/s and ratios, and checks that all three give the same ids.

    python3 bench/encode.py [--corpus DIR] [--max-mb N] [--vocab-size N]

The corpus folder defaults to $VORNIX_CORPUS, else one made in build-bench/.
"""

import argparse
import json
import os
import pathlib
import sys
import tempfile

# One thread for the library, set before it is imported.
os.environ["TOKENIZERS_PARALLELISM"] = "false"
os.environ["RAYON_NUM_THREADS"] = "1"

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))

import vornix_cpp  # noqa: E402
from bench_common import add_corpus_option, best_of, corpus, tiktoken_encoding  # noqa: E402
from hf_models import save_for_us, train_byte_level  # noqa: E402

SPECIAL = "<|endoftext|>"


def read_texts(paths, max_bytes):
    texts, total = [], 0
    for path in paths:
        with open(path, "rb") as f:
            for line in f:
                text = json.loads(line).get("text")
                if not isinstance(text, str) or not text:
                    continue
                texts.append(text)
                total += len(text.encode("utf-8"))
                if max_bytes and total >= max_bytes:
                    return texts, total
    return texts, total


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_corpus_option(parser)
    parser.add_argument("--max-mb", type=float, default=0, help="texts to encode, 0 = the whole corpus")
    parser.add_argument("--vocab-size", type=int, default=32000)
    parser.add_argument("--train-texts", type=int, default=20000)
    parser.add_argument("--repeat", type=int, default=1, help="runs per encoder; the best counts")
    args = parser.parse_args()

    folder = pathlib.Path(corpus(args.corpus))
    paths = [folder / "en.jsonl", folder / "multi.jsonl"]
    texts, total = read_texts(paths, int(args.max_mb * 1e6))
    step = max(1, len(texts) // args.train_texts)
    hf = train_byte_level(texts[::step], args.vocab_size, [SPECIAL])
    with tempfile.TemporaryDirectory() as tmp:
        ours = vornix_cpp.Tokenizer(str(save_for_us(hf, pathlib.Path(tmp) / "tokenizer.json")))
    enc = tiktoken_encoding(hf, SPECIAL)

    mb = total / 1e6
    print("corpus: %d texts, %.1f MB; byte-level BPE vocabulary %d" % (len(texts), mb, hf.get_vocab_size()))
    t_ours, ids_ours = best_of(args.repeat, lambda: ours.encode_batch(texts, reset_cache=True))
    t_hf, enc_hf = best_of(args.repeat, lambda: hf.encode_batch(texts, add_special_tokens=False))
    ids_hf = [e.ids for e in enc_hf]
    t_tt, ids_tt = best_of(args.repeat, lambda: [enc.encode_ordinary(t) for t in texts])

    tokens = sum(len(i) for i in ids_ours)
    rows = [("vornix_cpp", t_ours), ("tokenizers", t_hf), ("tiktoken", t_tt)]
    print("%-12s %8s %10s %12s" % ("encoder", "seconds", "MB/s", "Mtokens/s"))
    for name, secs in rows:
        print("%-12s %8.2f %10.2f %12.2f" % (name, secs, mb / secs, tokens / secs / 1e6))
    print("speed ratio vornix_cpp / tokenizers: %.2f" % (t_hf / t_ours))
    print("speed ratio vornix_cpp / tiktoken:   %.2f" % (t_tt / t_ours))

    diff_hf = sum(1 for a, b in zip(ids_ours, ids_hf) if a != b)
    diff_tt = sum(1 for a, b in zip(ids_ours, ids_tt) if a != b)
    print("texts with other ids than ours: tokenizers %d, tiktoken %d (of %d)" % (diff_hf, diff_tt, len(texts)))
    return 0 if diff_hf == 0 and diff_tt == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
