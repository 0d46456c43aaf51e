#!/usr/bin/env python3
"""Memory for one long record: a JSON-lines file that holds a single record
of N MB (words repeated), read by the training job and by the tokenization
job (one file worker, and one file on in-file threads), each with its default
cut of 20000 characters per document, and by peers on the same file: Python's
json module (reading the line and decoding the record, as a Python pipeline
does) and the `tokenizers` library fed that record the usual way (json, then
its BpeTrainer or its encoder on the record cut to the same 20000
characters). Each run is a child process of its own; its peak resident
memory (ru_maxrss) is printed beside the record size and the peer's, with
the ratios, and beside what the same child holds before it reads (the
interpreter and the modules).

Needs vornix_cpp importable (installed, or PYTHONPATH=<folder of the built
module>) and the `tokenizers` package.

  python3 bench/long_record.py [--sizes 1000,600] [--work DIR] [--threads 4]
"""

import argparse
import json
import os
import resource
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import BUILD_DIR  # noqa: E402

HERE = os.path.abspath(__file__)
MAX_CHARS = 20000  # the default cut of both jobs
WORDS = "the quick brown fox jumps over the lazy dog and then there was rain "
SAMPLE = [" ".join(WORDS.split()[i:] + WORDS.split()[:i]) for i in range(12)] * 50


def write_record(path, size_mb):
    """One line {"text": "..."} whose text is `size_mb` MB of words."""
    size = size_mb * 1000 * 1000
    if os.path.isfile(path) and os.path.getsize(path) >= size:
        return
    unit = WORDS * 16384
    with open(path + ".part", "w") as f:
        f.write('{"id": 1, "text": "')
        written = 0
        while written + len(unit) <= size:
            f.write(unit)
            written += len(unit)
        f.write(WORDS[: max(0, size - written)].ljust(size - written, " "))
        f.write('"}\n')
    os.replace(path + ".part", path)


def peak_rss():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


# ---- children: each prints its peak before the work, and runs it ----------

def child(kind, path, work, threads):
    import vornix_cpp  # noqa: F401 (every child holds the same modules)
    from tokenizers import Tokenizer

    tokenizer_path = os.path.join(work, "tokenizer.json")
    print(peak_rss(), flush=True)
    if kind == "train":
        config = vornix_cpp.TrainConfig()
        out = os.path.join(work, "train")
        config.chunk_dir, config.output_json = os.path.join(out, "chunks"), os.path.join(out, "tokenizer.json")
        config.output_vocab, config.output_merges = os.path.join(out, "vocab.json"), os.path.join(out, "merges.txt")
        config.vocab_size, config.resume, config.progress_interval_ms = 500, False, 1000000
        vornix_cpp.train(config, [path])
    elif kind.startswith("tokenize"):
        args = vornix_cpp.TokenizeArgs()
        args.tokenizer_path, args.out_dir, args.resume = tokenizer_path, os.path.join(work, kind), False
        args.env_file = os.path.join(work, "absent.env")
        args.threads = 1 if kind == "tokenize-1" else threads
        vornix_cpp.tokenize(args, [path])
    else:
        with open(path, "rb") as f:
            texts = [json.loads(line).get("text") for line in f]
        if kind == "peer-train":
            from tokenizers import models, pre_tokenizers, trainers

            tok = Tokenizer(models.BPE())
            tok.pre_tokenizer = pre_tokenizers.ByteLevel(add_prefix_space=False)
            trainer = trainers.BpeTrainer(vocab_size=500, show_progress=False,
                                          initial_alphabet=pre_tokenizers.ByteLevel.alphabet())
            tok.train_from_iterator((t[:MAX_CHARS] for t in texts), trainer=trainer)
        elif kind == "peer-encode":
            tok = Tokenizer.from_file(tokenizer_path)
            for t in texts:
                tok.encode(t[:MAX_CHARS], add_special_tokens=False)


def make_tokenizer(work):
    """A small byte-level BPE of ours for the tokenization runs."""
    import vornix_cpp

    sample = os.path.join(work, "sample.jsonl")
    with open(sample, "w") as f:
        for text in SAMPLE:
            f.write(json.dumps({"text": text}) + "\n")
    config = vornix_cpp.TrainConfig()
    config.chunk_dir = os.path.join(work, "sample-chunks")
    config.output_json = os.path.join(work, "tokenizer.json")
    config.output_vocab, config.output_merges = os.path.join(work, "vocab.json"), os.path.join(work, "merges.txt")
    config.vocab_size, config.resume, config.special_tokens = 400, False, ["<|endoftext|>"]
    vornix_cpp.train(config, [sample])


def run_child(kind, path, work, threads):
    """(peak bytes of the child, bytes it held before reading)."""
    proc = subprocess.Popen([sys.executable, HERE, "--child", kind, path, work, str(threads)],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    before = int(proc.stdout.readline())
    proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s failed (%d)" % (kind, os.waitstatus_to_exitcode(status)))
    return usage.ru_maxrss * 1024, before


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="1000", help="record sizes in MB (default: %(default)s)")
    parser.add_argument("--work", default=os.path.join(BUILD_DIR, "long_record"))
    parser.add_argument("--threads", type=int, default=4, help="in-file threads of the second tokenization run")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    subprocess.run([sys.executable, HERE, "--make-tokenizer", args.work], check=True, stderr=subprocess.DEVNULL)
    print("peak resident memory of each child; 'held before' is the interpreter with its modules")
    runs = [("train", "ours: training job"), ("tokenize-1", "ours: tokenization, one worker"),
            ("tokenize-n", "ours: tokenization, %d in-file threads" % args.threads),
            ("peer-json", "peer: Python json"), ("peer-train", "peer: json + tokenizers BpeTrainer"),
            ("peer-encode", "peer: json + tokenizers encode")]
    for size_mb in (int(s) for s in args.sizes.split(",")):
        path = os.path.join(args.work, "record-%d.jsonl" % size_mb)
        write_record(path, size_mb)
        record = os.path.getsize(path)
        print("\none record of %.0f MB (%.1f MiB)" % (record / 1e6, record / 2**20))
        peaks = {}
        for kind, label in runs:
            peak, before = run_child(kind, path, args.work, args.threads)
            peaks[kind] = peak
            print("  %-42s peak %6.0f MB = %.2fx the record (%.2fx above the %.0f MB held before)"
                  % (label, peak / 1e6, peak / record, (peak - before) / record, before / 1e6))
            sys.stdout.flush()
        print("  ratios ours/peer: training %.2f (vs json + BpeTrainer), tokenization %.2f and %.2f "
              "(vs json + encode), %.2f (one worker vs json alone)"
              % (peaks["train"] / peaks["peer-train"], peaks["tokenize-1"] / peaks["peer-encode"],
                 peaks["tokenize-n"] / peaks["peer-encode"], peaks["tokenize-1"] / peaks["peer-json"]))
    for name in ("train", "tokenize-1", "tokenize-n"):
        shutil.rmtree(os.path.join(args.work, name), ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
    elif len(sys.argv) > 1 and sys.argv[1] == "--make-tokenizer":
        make_tokenizer(sys.argv[2])
    else:
        main()
