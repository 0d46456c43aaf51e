#!/usr/bin/env python3
"""Encoding and decoding speed of vornix_cpp.Tokenizer beside the Hugging
Face `tokenizers` library and `tiktoken`, one thread each, on the same texts
of a real corpus, with the same ids checked text by text.

    python3 bench/encode.py [--corpus DIR] [--max-mb N] [--groups text,code]
                            [--kinds byte_bpe,wordpiece,unigram,char_bpe]
                            [--layouts own,library] [--vocab-size N] [--phases]

Groups: "text" is en.jsonl and multi.jsonl, "code" is code.jsonl. Each
model kind is trained by the library on a sample of the group's texts and
loaded by both sides; byte-level BPE also goes to tiktoken with the same
ranks and split expression. Layout "own" cuts text as our files do; layout
"library" sets the other kinds up as the library's users commonly do (see
tests/python/hf_models.py).

Texts go through in chunks, every encoder taking the same chunk in turn, so
that a change in the machine's load falls on all of them alike. Our side is
timed twice: the first pass starts from an empty piece cache (text never
seen), the second finds the cache as the first pass left it (bounded, so not
every piece stays). Decoding takes the ids of the first pass. --phases
also runs bench_encode_phases (bench/encode_phases.cc) on each model file:
the C++ call alone, timed per phase.

The corpus folder defaults to $VORNIX_CORPUS, else one made in build-bench/.
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

# One thread for the library, set before it is imported.
os.environ["TOKENIZERS_PARALLELISM"] = "false"
os.environ["RAYON_NUM_THREADS"] = "1"

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))

import vornix_cpp  # noqa: E402
from bench_common import BUILD_DIR, add_corpus_option, build, corpus, tiktoken_encoding  # noqa: E402
from hf_models import LIBRARY_KINDS, save_for_us, train_library_model  # noqa: E402
from tokenizers import Tokenizer as HfTokenizer  # noqa: E402

SPECIALS = ["<unk>", "<|endoftext|>"]
GROUPS = {"text": ["en.jsonl", "multi.jsonl"], "code": ["code.jsonl"]}
CHUNK_TEXTS = 2000


def read_texts(paths, max_bytes):
    """The texts of `paths`, each file giving an equal share of `max_bytes`
    (0: all of them)."""
    texts, total = [], 0
    share = max_bytes // len(paths)
    for path in paths:
        taken = 0
        with open(path, "rb") as f:
            for line in f:
                if share and taken >= share:
                    break
                text = json.loads(line).get("text")
                if not isinstance(text, str) or not text:
                    continue
                texts.append(text)
                taken += len(text.encode("utf-8"))
        total += taken
    return texts, total


class Clock:
    """Seconds spent per named encoder, summed over the chunks."""

    def __init__(self):
        self.seconds = {}

    def run(self, name, call):
        start = time.perf_counter()
        result = call()
        self.seconds[name] = self.seconds.get(name, 0.0) + time.perf_counter() - start
        return result


def chunks(texts):
    for start in range(0, len(texts), CHUNK_TEXTS):
        yield texts[start:start + CHUNK_TEXTS]


def first_difference(texts, got, want, what):
    for i, (a, b) in enumerate(zip(got, want)):
        if a != b:
            return "%s differ on %r" % (what, texts[i][:120])
    return None if len(got) == len(want) else "%s: %d rows against %d" % (what, len(got), len(want))


def bench_model(kind, layout, texts, paths, args):
    step = max(1, len(texts) // args.train_texts)
    hf = train_library_model(kind, texts[::step], args.vocab_size, SPECIALS, layout=layout)
    with tempfile.TemporaryDirectory() as tmp:
        saved = str(save_for_us(hf, pathlib.Path(tmp) / "tokenizer.json"))
        ours = vornix_cpp.Tokenizer(saved)
        # As the library reads the file: a Unigram model it has just trained
        # breaks ties between segmentations of equal score otherwise.
        hf = HfTokenizer.from_file(saved)
        if args.phases:
            print("\n%s (%s layout), encode_text_append by phase:" % (kind, layout))
            sys.stdout.flush()
            subprocess.run([args.phases, "--max-mb", str(args.max_mb), saved, *map(str, paths)], check=True)
    tt = tiktoken_encoding(hf, SPECIALS) if kind == "byte_bpe" else None
    # The spelled-out added tokens are cut out by the library, not by us
    # (our special tokens are never looked for in text), and the library's
    # WhitespaceSplit does not split at U+180E: such texts are left out.
    texts = [t for t in texts if not any(s in t for s in SPECIALS) and (layout != "own" or "\u180e" not in t)]
    total_bytes = sum(len(t.encode("utf-8")) for t in texts)

    clock = Clock()
    tokens = 0
    errors = []
    decode_rows = []
    for number, chunk in enumerate(chunks(texts)):
        got = clock.run("ours, first pass", lambda: ours.encode_batch(chunk, reset_cache=number == 0))
        want = [e.ids for e in clock.run("tokenizers", lambda: hf.encode_batch_fast(chunk, add_special_tokens=False))]
        tokens += sum(len(row) for row in got)
        errors.append(first_difference(chunk, got, want, "tokenizers ids"))
        if tt is not None:
            errors.append(first_difference(chunk, got, clock.run("tiktoken", lambda: [tt.encode_ordinary(t) for t in chunk]),
                                           "tiktoken ids"))
        if number % 4 == 0:
            decode_rows.append(got)
    for chunk in chunks(texts):
        clock.run("ours, warm cache", lambda: ours.encode_batch(chunk))

    # Decoding: byte-level texts come back whole; the other layouts are
    # compared with the library's own decode where the decoders agree.
    decode_clock = Clock()
    decoded_bytes = 0
    for rows in decode_rows:
        got = decode_clock.run("ours", lambda: ours.decode_batch(rows, clean_up_tokenization_spaces=kind == "wordpiece"))
        want = decode_clock.run("tokenizers", lambda: hf.decode_batch(rows, skip_special_tokens=False))
        decoded_bytes += sum(len(t.encode("utf-8")) for t in got)
        if kind in ("byte_bpe", "wordpiece"):
            errors.append(first_difference(got, got, want, "tokenizers decoded text"))
        if tt is not None:
            errors.append(first_difference(got, got, decode_clock.run("tiktoken", lambda: [tt.decode(r) for r in rows]),
                                           "tiktoken decoded text"))

    mb = total_bytes / 1e6
    print("\n%s (%s layout): %d texts, %.1f MB, %d tokens, vocabulary %d"
          % (kind, layout, len(texts), mb, tokens, hf.get_vocab_size()))
    print("  %-18s %8s %8s %10s" % ("encode", "seconds", "MB/s", "Mtokens/s"))
    for name, secs in clock.seconds.items():
        print("  %-18s %8.2f %8.2f %10.2f" % (name, secs, mb / secs, tokens / secs / 1e6))
    s = clock.seconds
    for ours_name in ("ours, warm cache", "ours, first pass"):
        line = "  ratio %-17s / tokenizers %.2f" % (ours_name, s["tokenizers"] / s[ours_name])
        if tt is not None:
            line += ", / tiktoken %.2f" % (s["tiktoken"] / s[ours_name])
        print(line)
    dmb = decoded_bytes / 1e6
    print("  %-18s %8s %8s" % ("decode", "seconds", "MB/s"))
    for name, secs in decode_clock.seconds.items():
        print("  %-18s %8.2f %8.2f" % (name, secs, dmb / secs))
    d = decode_clock.seconds
    line = "  ratio decode ours / tokenizers %.2f" % (d["tokenizers"] / d["ours"])
    if tt is not None:
        line += ", / tiktoken %.2f" % (d["tiktoken"] / d["ours"])
    print(line)
    errors = [e for e in errors if e]
    for e in errors[:5]:
        print("  MISMATCH: " + e)
    sys.stdout.flush()
    return not errors


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_corpus_option(parser)
    parser.add_argument("--max-mb", type=float, default=0, help="text per group, 0 = all of it")
    parser.add_argument("--groups", default="text,code")
    parser.add_argument("--kinds", default=",".join(LIBRARY_KINDS))
    parser.add_argument("--layouts", default="own", help="own, library or both (own,library)")
    parser.add_argument("--vocab-size", type=int, default=32000)
    parser.add_argument("--train-texts", type=int, default=20000)
    parser.add_argument("--phases", action="store_true",
                        help="also time encode_text_append phase by phase (builds bench_encode_phases)")
    args = parser.parse_args()
    if args.phases:
        args.phases = build(BUILD_DIR, "bench_encode_phases")

    folder = pathlib.Path(corpus(args.corpus, code="code" in args.groups.split(",")))
    print("load average at start: %.1f %.1f %.1f" % os.getloadavg())
    ok = True
    for group in args.groups.split(","):
        texts, total = read_texts([folder / name for name in GROUPS[group]], int(args.max_mb * 1e6))
        print("\n== %s: %s, %d texts, %.1f MB" % (group, " + ".join(GROUPS[group]), len(texts), total / 1e6))
        for layout in args.layouts.split(","):
            for kind in args.kinds.split(","):
                if layout == "library" and kind == "byte_bpe":
                    continue  # one layout only
                ok = bench_model(kind, layout, texts, [folder / n for n in GROUPS[group]], args) and ok
    print("\nload average at end: %.1f %.1f %.1f" % os.getloadavg())
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
