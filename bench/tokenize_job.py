#!/usr/bin/env python3
"""Corpus tokenization speed: vornix_cpp.tokenize beside the peers.

The real-text corpora (en, multi and code JSON lines, about 1.1 GB of text) are
written once as JSON lines gzip, both as many files and as one large file
(the parts' gzip members one after the other), and a 32k byte-level BPE is
trained on a sample with the `tokenizers` library in the layout our files
use. Then, in one run:
  - ours: the whole job (reading, decompressing, encoding, writing shards)
    at 1, 2, 4 and 8 threads, for the many files and for the one large file;
  - `tokenizers` encode_batch and tiktoken encode_ordinary_batch (the same
    vocabulary as merge ranks, the same split pattern) on all cores, fed the
    same texts in chunks; only their encode calls are timed, so they are
    spared the reading that ours does;
  - zcat of the same files as the decompression floor;
  - where our time goes: the record reader alone on the large file, and each
    encoder on one core over a sample.
Each run is a child process, so that its peak memory (VmHWM) is its own;
"others" is how many cores other processes kept busy meanwhile, on average.
MB/s are of text (the UTF-8 bytes of the "text" values). Needs vornix_cpp
importable (installed, or PYTHONPATH=<folder of the built module>).

    python3 bench/tokenize_job.py [--corpus DIR] [--work DIR] [--max-mb N]
"""

import argparse
import gzip
import json
import multiprocessing
import os
import pathlib
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import BUILD_DIR, add_corpus_option, build, corpus, read_records_figures  # noqa: E402

SOURCES = ["en.jsonl", "multi.jsonl", "code.jsonl"]
SPECIAL = "<|endoftext|>"
HERE = os.path.abspath(__file__)


# ---- inputs ------------------------------------------------------------------

def line_ranges(path, parts, limit):
    """`parts` byte ranges over the file (its first `limit` bytes, when not 0),
    each ending at a line end."""
    with open(path, "rb") as f:
        end = os.path.getsize(path)
        if limit and limit < end:
            f.seek(limit)
            f.readline()
            end = f.tell()
        cuts = [0]
        for k in range(1, parts):
            f.seek(max(cuts[-1], end * k // parts))
            f.readline()
            cuts.append(min(f.tell(), end))
    cuts.append(end)
    return [(str(path), a, b) for a, b in zip(cuts, cuts[1:]) if b > a]


def write_part(job):
    """Compresses one byte range into a gzip part; returns its text figures."""
    source, start, end, target = job
    with open(source, "rb") as f:
        f.seek(start)
        data = f.read(end - start)
    docs = text_bytes = 0
    for line in data.splitlines():
        try:
            text = json.loads(line).get("text")
        except ValueError:
            continue
        if isinstance(text, str) and text:
            docs += 1
            text_bytes += len(text.encode("utf-8", "surrogatepass"))
    with open(target + ".part", "wb") as out:
        out.write(gzip.compress(data, compresslevel=6))
    os.replace(target + ".part", target)
    return docs, text_bytes


def prepare_inputs(folder, work, files, max_mb):
    """The part files and the large file, made once; returns the manifest."""
    manifest_path = work / "inputs.json"
    stamp = [[str(folder / s), os.path.getsize(folder / s), os.path.getmtime(folder / s)] for s in SOURCES]
    want = {"sources": stamp, "files": files, "max_mb": max_mb}
    if manifest_path.exists():
        manifest = json.loads(manifest_path.read_text())
        if {k: manifest.get(k) for k in want} == want:
            return manifest
    (work / "parts").mkdir(parents=True, exist_ok=True)
    sizes = [os.path.getsize(folder / s) for s in SOURCES]
    jobs = []
    for i, source in enumerate(SOURCES):
        share = max(1, round(files * sizes[i] / sum(sizes)))
        limit = int(max_mb * 1e6 * sizes[i] / sum(sizes)) if max_mb else 0
        for source_range in line_ranges(folder / source, share, limit):
            jobs.append(source_range + (str(work / "parts" / ("part-%03d.jsonl.gz" % len(jobs))),))
    print("writing %d gzip parts ..." % len(jobs), file=sys.stderr)
    with multiprocessing.Pool(min(8, os.cpu_count() or 1)) as pool:
        figures = pool.map(write_part, jobs)
    parts = [j[3] for j in jobs]
    large = str(work / "large.jsonl.gz")
    with open(large + ".part", "wb") as out:
        for p in parts:
            with open(p, "rb") as f:
                shutil.copyfileobj(f, out)
    os.replace(large + ".part", large)
    manifest = dict(want, parts=parts, large=large, docs=sum(f[0] for f in figures),
                    text_bytes=sum(f[1] for f in figures))
    manifest_path.write_text(json.dumps(manifest))
    return manifest


def sample_texts(parts, count):
    """About `count` texts spread over all parts: every 50th from the start of each."""
    per_part = max(1, count // len(parts))
    texts = []
    for p in parts:
        taken = 0
        with gzip.open(p, "rb") as f:
            for i, line in enumerate(f):
                if i % 50 or taken >= per_part:
                    if taken >= per_part:
                        break
                    continue
                text = json.loads(line).get("text")
                if isinstance(text, str) and text:
                    texts.append(text)
                    taken += 1
    return texts


def prepare_tokenizer(work, parts, vocab_size, train_texts):
    path = work / ("tokenizer-%d.json" % vocab_size)
    if not path.exists():
        from hf_models import save_for_us, train_byte_level

        print("training the %d byte-level BPE ..." % vocab_size, file=sys.stderr)
        hf = train_byte_level(sample_texts(parts, train_texts), vocab_size, [SPECIAL])
        save_for_us(hf, str(path) + ".part")
        os.replace(str(path) + ".part", path)
    return str(path)


# ---- child runs ----------------------------------------------------------------

def busy_cpu_seconds():
    """CPU seconds the whole machine has spent busy (all cores, from /proc/stat)."""
    with open("/proc/stat") as f:
        fields = [int(x) for x in f.readline().split()[1:]]
    idle = fields[3] + fields[4]  # idle, iowait
    return (sum(fields[:8]) - idle) / os.sysconf("SC_CLK_TCK")


def peak_rss_mb():
    """This process's peak resident memory (VmHWM, which a new program starts afresh)."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def run_child(argv, env=None):
    """Runs this script with `argv` as a child; returns its JSON result with
    "others", the cores that other processes kept busy meanwhile on average."""
    busy, start = busy_cpu_seconds(), time.perf_counter()
    proc = subprocess.Popen([sys.executable, HERE] + argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            env=dict(os.environ, **(env or {})))
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        sys.exit("child run failed: %s" % " ".join(argv))
    result = json.loads(out)
    own = usage.ru_utime + usage.ru_stime
    result["others"] = max(0.0, busy_cpu_seconds() - busy - own) / (time.perf_counter() - start)
    return result


def child_ours(a):
    import vornix_cpp

    args = vornix_cpp.TokenizeArgs()
    args.tokenizer_path, args.out_dir, args.env_file = a.tokenizer, a.out, a.out + ".absent.env"
    args.threads, args.resume, args.add_eos, args.max_chars = a.threads, False, False, 0
    start = time.perf_counter()
    vornix_cpp.tokenize(args, a.inputs)
    seconds = time.perf_counter() - start
    meta = json.loads(pathlib.Path(a.out, "meta.json").read_text())
    return {"seconds": seconds, "tokens": meta["total_tokens"], "docs": meta["num_docs"]}


def text_chunks(paths, chunk_bytes, limit=0):
    """Lists of texts of about `chunk_bytes` each, read from the gzip files
    (`limit` text bytes per file at most)."""
    chunk, size = [], 0
    for p in paths:
        taken = 0
        with gzip.open(p, "rb") as f:
            for line in f:
                text = json.loads(line).get("text")
                if not isinstance(text, str) or not text:
                    continue
                n = len(text.encode("utf-8", "surrogatepass"))
                chunk.append(text)
                size += n
                taken += n
                if size >= chunk_bytes:
                    yield chunk, size
                    chunk, size = [], 0
                if limit and taken >= limit:
                    break
    if chunk:
        yield chunk, size


def child_peer(a):
    """One peer over the texts of the inputs; only the encode calls are timed."""
    if a.peer == "tokenizers":
        from tokenizers import Tokenizer

        tok = Tokenizer.from_file(a.tokenizer)
        encode = lambda texts: sum(len(e.ids) for e in tok.encode_batch(texts, add_special_tokens=False))  # noqa: E731
    elif a.peer == "tiktoken":
        from tokenizers import Tokenizer

        enc = _tiktoken(Tokenizer.from_file(a.tokenizer))
        encode = lambda texts: sum(len(i) for i in enc.encode_ordinary_batch(texts, num_threads=a.threads))  # noqa: E731
    else:  # ours, the encoder alone on one thread
        import vornix_cpp

        tok = vornix_cpp.Tokenizer(a.tokenizer)
        encode = lambda texts: sum(len(i) for i in tok.encode_batch(texts))  # noqa: E731
    seconds = tokens = text_bytes = 0
    for texts, size in text_chunks(a.inputs, a.chunk_mb * 1e6, int(a.limit_mb * 1e6)):
        start = time.perf_counter()
        tokens += encode(texts)
        seconds += time.perf_counter() - start
        text_bytes += size
    return {"seconds": seconds, "tokens": tokens, "text_bytes": text_bytes}


def _tiktoken(hf):
    from bench_common import tiktoken_encoding

    return tiktoken_encoding(hf, SPECIAL)


def child_main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--child", choices=["ours", "peer"])
    p.add_argument("--peer", default="")
    p.add_argument("--tokenizer")
    p.add_argument("--out", default="")
    p.add_argument("--threads", type=int, default=1)
    p.add_argument("--chunk-mb", type=float, default=32)
    p.add_argument("--limit-mb", type=float, default=0)
    p.add_argument("inputs", nargs="*")
    a = p.parse_args(argv)
    result = child_ours(a) if a.child == "ours" else child_peer(a)
    result["peak_mb"] = peak_rss_mb()
    sys.stdout.write(json.dumps(result))
    return 0


# ---- the run -------------------------------------------------------------------

def zcat_seconds(paths, parallel):
    start = time.perf_counter()
    with open(os.devnull, "wb") as sink:
        if parallel == 1:
            subprocess.run(["zcat"] + paths, stdout=sink, check=True)
        else:
            subprocess.run(["xargs", "-P", str(parallel), "-n", "1", "zcat"], input="\n".join(paths).encode(),
                           stdout=sink, check=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_corpus_option(parser)
    parser.add_argument("--work", default=os.path.join(BUILD_DIR, "tokenize_job"),
                        help="folder for the gzip inputs, the tokenizer and the shards")
    parser.add_argument("--files", type=int, default=64, help="number of input files of the many-files case")
    parser.add_argument("--max-mb", type=float, default=0, help="corpus bytes to use, 0 = all")
    parser.add_argument("--threads", default="1,2,4,8")
    parser.add_argument("--vocab-size", type=int, default=32000)
    parser.add_argument("--train-texts", type=int, default=30000)
    parser.add_argument("--sample-mb", type=float, default=48, help="text for the one-core encoder figures")
    args = parser.parse_args()

    folder = pathlib.Path(corpus(args.corpus, code=True))
    work = pathlib.Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    manifest = prepare_inputs(folder, work, args.files, args.max_mb)
    parts, large = manifest["parts"], manifest["large"]
    tokenizer = prepare_tokenizer(work, parts, args.vocab_size, args.train_texts)
    mb = manifest["text_bytes"] / 1e6
    threads = [int(t) for t in args.threads.split(",")]
    cores = max(threads)
    gz_mb = sum(os.path.getsize(p) for p in parts) / 1e6
    print("corpus: %d docs, %.1f MB of text, %d gzip files (%.1f MB) and one large file; %d-entry "
          "byte-level BPE; load average before the run: %.1f" %
          (manifest["docs"], mb, len(parts), gz_mb, args.vocab_size, os.getloadavg()[0]))

    rows = []  # (case, runner, threads, seconds, tokens, peak MB, text MB, others' cores)

    def ours(case, inputs, t):
        out = str(work / "out")
        shutil.rmtree(out, ignore_errors=True)
        r = run_child(["--child", "ours", "--tokenizer", tokenizer, "--out", out, "--threads", str(t)] + inputs)
        shutil.rmtree(out, ignore_errors=True)
        rows.append((case, "vornix_cpp job", t, r["seconds"], r["tokens"], r["peak_mb"], mb, r["others"]))
        print("  %-12s vornix_cpp job %d threads: %.1f s" % (case, t, r["seconds"]), file=sys.stderr)

    for case, inputs in (("many files", parts), ("one file", [large])):
        for t in threads:
            ours(case, inputs, t)
    for peer, env in (("tokenizers", {"RAYON_NUM_THREADS": str(cores), "TOKENIZERS_PARALLELISM": "true"}),
                      ("tiktoken", {})):
        r = run_child(["--child", "peer", "--peer", peer, "--tokenizer", tokenizer, "--threads", str(cores)]
                      + parts, env)
        rows.append(("texts in memory", peer, cores, r["seconds"], r["tokens"], r["peak_mb"], r["text_bytes"] / 1e6,
                     r["others"]))
        print("  %s on %d threads: %.1f s" % (peer, cores, r["seconds"]), file=sys.stderr)
    zcat_rows = [("one file", "zcat", 1, zcat_seconds([large], 1)),
                 ("many files", "zcat (xargs -P)", cores, zcat_seconds(parts, cores))]

    print("\n%-16s %-16s %7s %8s %8s %9s %9s %8s" % ("case", "runner", "threads", "seconds", "MB/s", "Mtok/s",
                                                     "peak MB", "others"))
    for case, runner, t, secs, tokens, peak, text_mb, others in rows:
        print("%-16s %-16s %7d %8.1f %8.1f %9.2f %9.0f %8.1f" % (case, runner, t, secs, text_mb / secs,
                                                               tokens / secs / 1e6, peak, others))
    for case, runner, t, secs in zcat_rows:
        print("%-16s %-16s %7d %8.1f %8.1f %9s %9s" % (case, runner, t, secs, mb / secs, "-", "-"))

    def speed(case, runner, t):
        for c, r, tt, secs, _, _, text_mb, _ in rows:
            if (c, r, tt) == (case, runner, t):
                return text_mb / secs
        return None

    print()
    # Scaling is from the fewest threads measured: a list without 1 still
    # gets its figures.
    least = min(threads)
    for case in ("many files", "one file"):
        top = speed(case, "vornix_cpp job", cores)
        low = speed(case, "vornix_cpp job", least)
        hf = speed("texts in memory", "tokenizers", cores)
        tt = speed("texts in memory", "tiktoken", cores)
        line = "%-10s ours@%d / tokenizers@%d: %.2f (goal 3)   ours@%d / tiktoken@%d: %.2f (goal 1)" % (
            case, cores, cores, top / hf, cores, cores, top / tt)
        if least < cores:
            line += "   scaling %d->%d: %.2fx = %.0f%% of linear%s" % (
                least, cores, top / low, 100 * top / low * least / cores, " (goal 80%)" if least == 1 else "")
        print(line)

    # Where the time goes: the reader alone, and each encoder on one core.
    reader = build(BUILD_DIR, "bench_read_records")
    r_secs, _, r_bytes = read_records_figures(reader, large, 1)
    print("\nwhere the time goes (one core each):")
    print("  record reader alone (gunzip + JSON), large file: %.1f MB/s of text" % (r_bytes / 1e6 / r_secs))
    per_part = args.sample_mb / len(parts)
    names = {"vornix_cpp": "vornix_cpp encode_batch", "tokenizers": "tokenizers encode_batch",
             "tiktoken": "tiktoken encode_ordinary"}
    for peer, env in (("vornix_cpp", {}), ("tokenizers", {"RAYON_NUM_THREADS": "1", "TOKENIZERS_PARALLELISM": "false"}),
                      ("tiktoken", {})):
        r = run_child(["--child", "peer", "--peer", peer, "--tokenizer", tokenizer, "--threads", "1",
                       "--limit-mb", str(per_part)] + parts, env)
        print("  %-24s %6.2f MB/s  %5.2f Mtok/s  (%.0f MB sample, texts in memory; others %.1f cores)" %
              (names[peer], r["text_bytes"] / 1e6 / r["seconds"], r["tokens"] / r["seconds"] / 1e6,
               r["text_bytes"] / 1e6, r["others"]))
    print("load average after the run: %.1f" % os.getloadavg()[0])
    return 0


if __name__ == "__main__":
    if "--child" in sys.argv:
        sys.exit(child_main(sys.argv[1:]))
    sys.exit(main())
