"""Helpers shared by the benchmark drivers: finding the corpus, building a
bench program, timing a call, and a tiktoken encoding of a byte-level BPE."""

import os
import re
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD_DIR = os.path.join(ROOT, "build-bench")

sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
from corpora import corpus_folder  # noqa: E402


def corpus(given, build_dir=BUILD_DIR, code=False):
    """The corpus folder (see corpus_folder) as a string; exits with the
    reason when there is none."""
    try:
        return str(corpus_folder(build_dir, given, code))
    except (FileNotFoundError, RuntimeError) as e:
        sys.exit(str(e))


def add_corpus_option(parser):
    parser.add_argument("--corpus", metavar="DIR",
                        help="folder of en.jsonl, multi.jsonl (default: $VORNIX_CORPUS, else one "
                             "made by scripts/make-corpus in the build folder)")


def build(build_dir, target):
    """Configures a Release build with the bench programs and builds `target`;
    returns the program's path."""
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DVORNIX_BENCH=ON", "-DVORNIX_TESTS=OFF",
                    "-DCMAKE_BUILD_TYPE=Release"] + (["-G", "Ninja"] if shutil.which("ninja") else []),
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", target, "-j", "4"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "bench", target)


def best_of(repeats, run):
    """The shortest wall time of `repeats` calls of `run`, and the last result."""
    best, result = None, None
    for _ in range(repeats):
        start = time.perf_counter()
        result = run()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def read_records_figures(program, path, repeats, field="text"):
    """Runs bench_read_records on one file; returns (seconds, records, text bytes)."""
    out = subprocess.run([program, "--repeats", str(repeats), "--field", field, path], check=True,
                         capture_output=True, text=True).stdout
    fields = dict(re.findall(r"(\w+)=(\S+)", out))
    return float(fields["seconds"]), int(fields["records"]), int(fields["text_bytes"])


def byte_decoder():
    """The byte-level alphabet: printable stand-in character -> byte."""
    keep = [*range(33, 127), *range(161, 173), *range(174, 256)]
    table, extra = {}, 0
    for b in range(256):
        if b in keep:
            table[chr(b)] = b
        else:
            table[chr(256 + extra)] = b
            extra += 1
    return table


def tiktoken_encoding(hf, special):
    """A tiktoken Encoding with the vocabulary of the library's byte-level BPE
    `hf` (ids as merge ranks) and the split pattern our files use; `special`
    is one special token or a list of them."""
    import tiktoken
    from hf_models import BYTE_LEVEL_SPLIT

    specials = [special] if isinstance(special, str) else list(special)
    decode = byte_decoder()
    ranks = {}
    for token, id_ in hf.get_vocab().items():
        if token in specials:
            continue
        ranks[bytes(decode[c] for c in token)] = id_
    return tiktoken.Encoding("bench-byte-level", pat_str=BYTE_LEVEL_SPLIT, mergeable_ranks=ranks,
                             special_tokens={s: hf.token_to_id(s) for s in specials})
