#!/usr/bin/env python3
"""WordPiece and Unigram training, ours against the Hugging Face tokenizers
trainers, on the same JSON-lines texts split at white space.

Runs bench_train_wordpiece_unigram (ours, one child per trainer) and then the
peer's WordPieceTrainer and UnigramTrainer, each in its own child process so
that peak memory is measured per trainer, and prints the figures and ratios.

usage: train_wordpiece_unigram.py [--bin PATH] [--vocab N] [--corpus DIR] [FILE.jsonl ...]

Without FILEs it reads en.jsonl and multi.jsonl of the corpus folder.
"""

import argparse
import json
import os
import subprocess
import sys
import time

from bench_common import add_corpus_option, corpus


SPECIALS = ["<|endoftext|>"]


def read_texts(paths):
    for path in paths:
        with open(path, "rb") as f:
            for line in f:
                line = line.strip()
                if not line:
                    continue
                text = json.loads(line).get("text")
                if isinstance(text, str) and text:
                    yield text


def peer_child(kind, vocab, paths):
    from tokenizers import Tokenizer, models, pre_tokenizers, trainers

    texts = list(read_texts(paths))
    if kind == "wordpiece":
        tok = Tokenizer(models.WordPiece(unk_token=SPECIALS[0]))
        trainer = trainers.WordPieceTrainer(vocab_size=vocab, min_frequency=2,
                                            special_tokens=SPECIALS,
                                            continuing_subword_prefix="##",
                                            show_progress=False)
    else:
        tok = Tokenizer(models.Unigram())
        trainer = trainers.UnigramTrainer(vocab_size=vocab, special_tokens=SPECIALS,
                                          unk_token=SPECIALS[0], max_piece_length=16,
                                          shrinking_factor=0.75, show_progress=False)
    tok.pre_tokenizer = pre_tokenizers.WhitespaceSplit()
    start = time.perf_counter()
    tok.train_from_iterator(texts, trainer=trainer)
    print(f"seconds {time.perf_counter() - start:.3f} vocab {tok.get_vocab_size()}", flush=True)


def run_child(cmd, env=None):
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    out = proc.stdout.read().decode()
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        sys.exit(f"failed: {' '.join(cmd)}")
    return out, usage.ru_maxrss / 1024


def parse_ours(out):
    figures = {}
    for line in out.splitlines():
        words = line.split()
        if "seconds" in words:
            figures[" ".join(words[:words.index("seconds")])] = float(words[words.index("seconds") + 1])
        if "peak_rss_mb" in words:
            figures[words[0] + " peak_rss_mb"] = float(words[-1])
    return figures


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--peer-child":
        peer_child(sys.argv[2], int(sys.argv[3]), sys.argv[4:])
        return
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(here, "..", "build", "bench",
                                                  "bench_train_wordpiece_unigram"))
    ap.add_argument("--vocab", type=int, default=32000)
    ap.add_argument("--peer-threads", default=None,
                    help="RAYON_NUM_THREADS for the peer (default: its own choice)")
    add_corpus_option(ap)
    ap.add_argument("files", nargs="*")
    args = ap.parse_args()
    if not args.files:
        folder = corpus(args.corpus)
        args.files = [os.path.join(folder, name) for name in ("en.jsonl", "multi.jsonl")]

    out, _ = run_child([args.bin, "--vocab", str(args.vocab)] + args.files)
    print("ours:\n" + out.rstrip())
    ours = parse_ours(out)

    env = dict(os.environ)
    if args.peer_threads:
        env["RAYON_NUM_THREADS"] = args.peer_threads
    peer = {}
    for kind in ("wordpiece", "unigram"):
        pout, rss = run_child([sys.executable, os.path.abspath(__file__), "--peer-child", kind,
                               str(args.vocab)] + args.files, env)
        secs = float(pout.split()[1])
        peer[kind] = (secs, rss)
        print(f"peer {kind}: train_from_iterator seconds {secs:.3f} (counting included), "
              f"peak_rss_mb {rss:.0f} (texts held in memory), {pout.split('vocab')[1].strip()} pieces")

    count = ours["count"]
    ours_wp = ours["wordpiece train"]
    ours_uni = ours["unigram seed"] + ours["unigram em"]
    print("ratios (ours / peer; below 1 means ours is faster or smaller):")
    print(f"  wordpiece time, count+train vs peer total: {(count + ours_wp) / peer['wordpiece'][0]:.3f}")
    print(f"  wordpiece time, train only vs peer total:  {ours_wp / peer['wordpiece'][0]:.3f}")
    print(f"  wordpiece peak memory:                     "
          f"{ours['wordpiece peak_rss_mb'] / peer['wordpiece'][1]:.3f}")
    print(f"  unigram time, count+train vs peer total:   {(count + ours_uni) / peer['unigram'][0]:.3f}")
    print(f"  unigram time, train only vs peer total:    {ours_uni / peer['unigram'][0]:.3f}")
    print(f"  unigram peak memory:                       "
          f"{ours['unigram peak_rss_mb'] / peer['unigram'][1]:.3f}")


if __name__ == "__main__":
    main()
