#!/usr/bin/env python3
"""Byte-level BPE training: ours (bench_train_bpe) beside the Hugging Face
`tokenizers` BpeTrainer, on the same JSON-lines texts, in one run.

Both split text the same way (every run of white space heads the word after
it, then the byte-level mapping), count every word (min_freq 1) and merge
pairs seen at least twice, so the two merge lists should mostly agree; the
share of our merges found in the peer's is printed as a check.

  python3 bench/train_bpe.py [--bench build/bench/bench_train_bpe]
                             [--vocab 32000,50000] [--corpus DIR] [FILE ...]

Without FILEs it reads en.jsonl and multi.jsonl of the corpus folder.
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

from bench_common import add_corpus_option, corpus


def run_ours(bench, sizes, files, merges_prefix):
    cmd = [bench, "--vocab", ",".join(map(str, sizes)), "--merges-out", merges_prefix] + files
    start = time.perf_counter()
    proc = subprocess.run(cmd, capture_output=True, text=True, check=True)
    wall = time.perf_counter() - start
    figures = {}
    for line in proc.stdout.splitlines():
        key, _, value = line.partition(" ")
        figures[key] = float(value)
    figures["wall_s"] = wall
    return figures


def peer_child(args):
    """Runs in a fresh process so its peak memory is its own."""
    from tokenizers import Regex, Tokenizer, decoders, models, pre_tokenizers, trainers

    texts = []
    for path in args.files:
        with open(path, encoding="utf-8") as f:
            for line in f:
                text = json.loads(line).get("text")
                if isinstance(text, str) and text:
                    texts.append(text)
    rss_before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    tok = Tokenizer(models.BPE())
    tok.pre_tokenizer = pre_tokenizers.Sequence([
        pre_tokenizers.Split(Regex(r"\s+"), behavior="merged_with_next"),
        pre_tokenizers.ByteLevel(add_prefix_space=False, use_regex=False),
    ])
    tok.decoder = decoders.ByteLevel()
    trainer = trainers.BpeTrainer(
        vocab_size=args.peer_size, min_frequency=2, show_progress=False,
        special_tokens=["<|endoftext|>"],
        initial_alphabet=pre_tokenizers.ByteLevel.alphabet())
    start = time.perf_counter()
    tok.train_from_iterator(texts, trainer=trainer, length=len(texts))
    train_s = time.perf_counter() - start
    rss_after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    model = json.loads(tok.to_str())["model"]
    merges = [m if isinstance(m, str) else " ".join(m) for m in model["merges"]]
    with open(args.peer_merges_out, "w", encoding="utf-8") as f:
        f.write("\n".join(merges))
    print(json.dumps({"train_s": train_s, "merges": len(merges), "rss_before_mb": rss_before,
                      "rss_after_mb": rss_after, "texts": len(texts)}))


def run_peer(size, files, merges_out):
    cmd = [sys.executable, __file__, "--peer-child", "--peer-size", str(size),
           "--peer-merges-out", merges_out] + files
    proc = subprocess.run(cmd, capture_output=True, text=True, check=True)
    return json.loads(proc.stdout.strip().splitlines()[-1])


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return [line for line in f.read().split("\n") if line]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", default="build/bench/bench_train_bpe")
    parser.add_argument("--vocab", default="32000,50000")
    add_corpus_option(parser)
    parser.add_argument("--peer-child", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--peer-size", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--peer-merges-out", help=argparse.SUPPRESS)
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    if args.peer_child:
        peer_child(args)
        return
    if not args.files:
        folder = corpus(args.corpus)
        args.files = [os.path.join(folder, name) for name in ("en.jsonl", "multi.jsonl")]
    sizes = [int(s) for s in args.vocab.split(",")]
    mb = sum(os.path.getsize(p) for p in args.files) / 1048576.0
    print(f"corpus: {', '.join(args.files)} ({mb:.0f} MB on disk)")

    with tempfile.TemporaryDirectory() as tmp:
        ours = run_ours(args.bench, sizes, args.files, os.path.join(tmp, "ours_"))
        print(f"ours: {int(ours['docs'])} docs, {ours['text_mb']:.0f} MB of text, "
              f"{int(ours['words_distinct'])} distinct words")
        print(f"ours phases: read+parse {ours['phase_read_s']:.1f} s, "
              f"pretokenize+count (1 thread) {ours['phase_count_s']:.1f} s, "
              f"build_words {ours['phase_build_words_s']:.2f} s, "
              f"initial pair counts + heap {ours['phase_initial_pairs_s']:.2f} s")
        # Counting alone in the peer: a vocabulary that leaves no room for merges.
        peer_count = run_peer(257, args.files, os.path.join(tmp, "peer_257.txt"))
        print(f"peer count-only run (vocab 257): {peer_count['train_s']:.1f} s")
        for size in sizes:
            key = f"v{size}"
            peer = run_peer(size, args.files, os.path.join(tmp, f"peer_{size}.txt"))
            our_merges = read_lines(os.path.join(tmp, f"ours_{size}.txt"))
            peer_merges = set(read_lines(os.path.join(tmp, f"peer_{size}.txt")))
            shared = sum(1 for m in our_merges if m in peer_merges) / max(1, len(our_merges))
            our_total = ours["phase_count_s"] + ours[f"{key}_train_s"]
            peer_merge_s = max(1e-9, peer["train_s"] - peer_count["train_s"])
            our_merge_s = ours[f"{key}_train_s"]
            print(f"vocab {size}:")
            loop_s = our_merge_s - ours["phase_build_words_s"] - ours["phase_initial_pairs_s"]
            print(f"  ours: train {our_merge_s:.2f} s ({int(ours[key + '_merges'])} merges, "
                  f"{ours[key + '_merges_per_s']:.0f} merges/s overall, merge loop about "
                  f"{loop_s:.2f} s = {ours[key + '_merges'] / max(loop_s, 1e-9):.0f} merges/s), "
                  f"peak RSS {ours[key + '_peak_rss_mb']:.0f} MB "
                  f"(+{ours[key + '_train_extra_rss_mb']:.0f} MB over the word table)")
            print(f"  peer: train_from_iterator {peer['train_s']:.2f} s ({peer['merges']} merges; "
                  f"about {peer_merge_s:.2f} s beyond counting), peak RSS "
                  f"{peer['rss_after_mb']:.0f} MB ({peer['rss_before_mb']:.0f} MB before training)")
            print(f"  ratio ours/peer, merge phase: {our_merge_s / peer_merge_s:.2f}")
            print(f"  ratio ours/peer, count+train (ours 1 thread, peer all cores): "
                  f"{our_total / peer['train_s']:.2f}")
            print(f"  our merges also in the peer's list: {100 * shared:.1f}%")


if __name__ == "__main__":
    main()
