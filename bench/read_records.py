#!/usr/bin/env python3
"""Record-reading speed: ours beside plain decompression and a Python loop.

Makes gzip and xz copies of a JSON-lines corpus file in a data folder (once),
builds bench_read_records, and in one run times, for the plain, gzip and xz
forms:
  - ours: for_each_text_record delivering every "text" value;
  - the decompressor alone to /dev/null (cat, zcat, xzcat);
  - Python: gzip/lzma/open line iteration with json.loads per line.
Speeds are in MB/s of uncompressed corpus bytes and records/s; the ratio
columns say how many times faster ours is than each peer.

Usage: bench/read_records.py [--corpus DIR] [--file NAME] [--data-dir DIR]
                             [--build-dir DIR] [--repeats N]
"""

import argparse
import gzip
import json
import lzma
import os
import subprocess
import sys

from bench_common import BUILD_DIR, add_corpus_option, best_of, build, corpus, read_records_figures


def make_copies(corpus, data_dir):
    os.makedirs(data_dir, exist_ok=True)
    base = os.path.join(data_dir, os.path.basename(corpus))
    forms = {"plain": corpus, "gzip": base + ".gz", "xz": base + ".xz"}
    for form, command in (("gzip", ["gzip", "-c", "-6"]), ("xz", ["xz", "-c", "-6", "-T0"])):
        path = forms[form]
        if os.path.exists(path) and os.path.getmtime(path) >= os.path.getmtime(corpus):
            continue
        print(f"making {path}", file=sys.stderr)
        with open(corpus, "rb") as src, open(path + ".part", "wb") as dst:
            subprocess.run(command, stdin=src, stdout=dst, check=True)
        os.replace(path + ".part", path)
    return forms


def time_tool(command, path, repeats):
    def run():
        with open(os.devnull, "wb") as sink:
            subprocess.run(command + [path], stdout=sink, check=True)
    return best_of(repeats, run)[0]


def python_records(opener, path):
    count = 0
    with opener(path) as f:
        for line in f:
            try:
                value = json.loads(line).get("text")
            except (ValueError, AttributeError):
                continue
            if isinstance(value, str) and value:
                count += 1
    return count


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_corpus_option(parser)
    parser.add_argument("--file", default="en.jsonl", help="the corpus file to read")
    parser.add_argument("--data-dir", help="where the derived files go (default: BUILD_DIR/data)")
    parser.add_argument("--build-dir", default=BUILD_DIR)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()

    binary = build(args.build_dir, "bench_read_records")
    path = os.path.join(corpus(args.corpus, args.build_dir), args.file)
    forms = make_copies(path, args.data_dir or os.path.join(args.build_dir, "data"))
    raw_mb = os.path.getsize(path) / 1e6
    tools = {"plain": ["cat"], "gzip": ["zcat"], "xz": ["xzcat"]}
    openers = {"plain": lambda p: open(p, "rb"), "gzip": lambda p: gzip.open(p, "rb"),
               "xz": lambda p: lzma.open(p, "rb")}

    print(f"corpus {path}: {raw_mb:.1f} MB uncompressed, best of {args.repeats} "
          f"(Python: 1 pass)")
    print(f"{'form':<6} {'reader':<14} {'seconds':>8} {'MB/s':>8} {'records/s':>11} "
          f"{'ours x faster':>13}")
    for form, path in forms.items():
        ours_s, records, _ = read_records_figures(binary, path, args.repeats)
        tool_s = time_tool(tools[form], path, args.repeats)
        py_s, py_records = best_of(1, lambda: python_records(openers[form], path))
        if py_records != records:
            print(f"warning: Python found {py_records} records, ours {records}", file=sys.stderr)
        rows = [("ours", ours_s, records), (tools[form][0] + " only", tool_s, None),
                ("python json", py_s, py_records)]
        for name, seconds, count in rows:
            rate = f"{count / seconds:11.0f}" if count is not None else f"{'-':>11}"
            ratio = f"{seconds / ours_s:13.2f}" if name != "ours" else f"{'':>13}"
            print(f"{form:<6} {name:<14} {seconds:8.3f} {raw_mb / seconds:8.1f} {rate} {ratio}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
