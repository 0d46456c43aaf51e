#!/usr/bin/env python3
"""Parquet text-column reading speed: ours beside pyarrow.

Writes the "text" field of a JSON-lines corpus file as a Snappy-compressed
Parquet file (pyarrow defaults otherwise) into a data folder (once), builds
bench_read_records, and in one run times:
  - ours: for_each_text_record (the Parquet column reader) delivering every
    non-empty value;
  - pyarrow: pyarrow.parquet.read_table(path, columns=[...]).column(...)
    turned into Python strings (to_pylist).
Speeds are in MB/s of text bytes delivered (best of several passes); the ratio
says how many times faster ours is.

Usage: bench/read_parquet.py [--corpus DIR] [--file NAME] [--data-dir DIR]
                             [--build-dir DIR] [--repeats N]
"""

import argparse
import json
import os
import sys

import pyarrow as pa
import pyarrow.parquet as pq

from bench_common import BUILD_DIR, add_corpus_option, best_of, build, corpus, read_records_figures


def make_parquet(corpus, data_dir):
    os.makedirs(data_dir, exist_ok=True)
    path = os.path.join(data_dir, os.path.splitext(os.path.basename(corpus))[0] + ".snappy.parquet")
    if os.path.exists(path) and os.path.getmtime(path) >= os.path.getmtime(corpus):
        return path
    print(f"making {path}", file=sys.stderr)
    texts = []
    with open(corpus, "rb") as f:
        for line in f:
            value = json.loads(line).get("text")
            texts.append(value if isinstance(value, str) else None)
    pq.write_table(pa.table({"text": pa.array(texts, pa.string())}), path + ".part",
                   compression="snappy")
    os.replace(path + ".part", path)
    return path


def pyarrow_read(path):
    values = pq.read_table(path, columns=["text"]).column("text").to_pylist()
    records = 0
    text_bytes = 0
    for v in values:
        if v:
            records += 1
            text_bytes += len(v.encode("utf-8"))
    return records, text_bytes


def main():
    parser = argparse.ArgumentParser()
    add_corpus_option(parser)
    parser.add_argument("--file", default="en.jsonl", help="the corpus file to read")
    parser.add_argument("--data-dir", help="where the derived files go (default: BUILD_DIR/data)")
    parser.add_argument("--build-dir", default=BUILD_DIR)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()

    program = build(args.build_dir, "bench_read_records")
    source = os.path.join(corpus(args.corpus, args.build_dir), args.file)
    path = make_parquet(source, args.data_dir or os.path.join(args.build_dir, "data"))
    ours_seconds, ours_records, ours_bytes = read_records_figures(program, path, args.repeats)

    # Only the read and the conversion to Python strings are timed.
    peer_seconds, _ = best_of(args.repeats, lambda: pq.read_table(path, columns=["text"])
                              .column("text").to_pylist())
    peer_records, peer_bytes = pyarrow_read(path)
    if (peer_records, peer_bytes) != (ours_records, ours_bytes):
        print(f"MISMATCH: ours {ours_records} records / {ours_bytes} bytes, "
              f"pyarrow {peer_records} / {peer_bytes}", file=sys.stderr)
        return 1

    mb = ours_bytes / 1e6
    print(f"file: {path} ({os.path.getsize(path) / 1e6:.1f} MB on disk, "
          f"{ours_records} records, {mb:.1f} MB of text)")
    print(f"{'reader':<34}{'seconds':>10}{'MB/s':>10}")
    print(f"{'ours (for_each_text_record)':<34}{ours_seconds:>10.3f}{mb / ours_seconds:>10.1f}")
    print(f"{'pyarrow read_table + to_pylist':<34}{peer_seconds:>10.3f}{mb / peer_seconds:>10.1f}")
    print(f"ratio (ours / pyarrow): {peer_seconds / ours_seconds:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
