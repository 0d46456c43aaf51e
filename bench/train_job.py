#!/usr/bin/env python3
"""The whole training job (read, count, merge, train, write) on the shared
real-text corpora as gzip JSON lines (en, multi and code: over 1 GB of
text), beside the Hugging Face `tokenizers` BpeTrainer fed the same texts
through train_from_iterator, in one run: wall time, CPU time and peak memory
of each, and the ratios. Then the counting phase alone at 1, 2, 4 and 8
threads (MB/s of JSON lines), and one run under a memory cap.

Both sides see the same documents: the peer gets each text cut to the job's
max_chars_per_doc code points, as the job counts it. Each run is a child
process of its own, so its CPU time and peak memory are its own.

  python3 bench/train_job.py [--corpus DIR] [--sizes 32000,50000]
                             [--threads-list 1,2,4,8] [--skip-peer]
"""

import argparse
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common  # noqa: E402

WORK = os.path.join(bench_common.BUILD_DIR, "train_job")
FILES = ["en.jsonl", "multi.jsonl", "code.jsonl"]
MAX_CHARS = 20000  # the job's default max_chars_per_doc


def gzip_corpus(folder, work):
    """The corpus files as gzip JSON lines under WORK/corpus, made once."""
    out = os.path.join(work, "corpus")
    os.makedirs(out, exist_ok=True)
    jobs = []
    paths = []
    for name in FILES:
        src = os.path.join(folder, name)
        dst = os.path.join(out, name + ".gz")
        paths.append(dst)
        if os.path.isfile(dst) and os.path.getmtime(dst) >= os.path.getmtime(src):
            continue
        with open(dst + ".part", "wb") as f:
            jobs.append((subprocess.Popen(["gzip", "-6", "-c", src], stdout=f), dst))
    for proc, dst in jobs:
        if proc.wait() != 0:
            sys.exit("gzip failed for " + dst)
        os.replace(dst + ".part", dst)
    return paths


def build_module():
    build_dir = os.path.join(bench_common.BUILD_DIR, "py")
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release", "-DVORNIX_PYTHON=ON",
                    "-DVORNIX_TESTS=OFF"]
                   + (["-G", "Ninja"] if shutil.which("ninja") else []), check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "vornix_cpp", "-j", "4"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "src", "python")


class Child:
    """A measured child process: wall and CPU time, peak memory, its standard
    error lines with the time each arrived, and its resident memory sampled
    while it runs."""

    def __init__(self, cmd, env=None):
        self.lines = []
        self.rss_samples = []
        self.start = time.perf_counter()
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.reader = threading.Thread(target=self._read_stderr)
        self.reader.start()
        self.sampler = threading.Thread(target=self._sample_rss)
        self.sampler.start()

    def _read_stderr(self):
        buf = b""
        for chunk in iter(lambda: self.proc.stderr.read1(65536), b""):
            buf += chunk
            parts = re.split(rb"[\r\n]", buf)
            buf = parts.pop()
            now = time.perf_counter() - self.start
            self.lines.extend((now, p.decode(errors="replace")) for p in parts if p.strip())

    def _sample_rss(self):
        path = "/proc/%d/status" % self.proc.pid
        while self.proc.poll() is None:
            try:
                with open(path) as f:
                    for line in f:
                        if line.startswith("VmRSS:"):
                            self.rss_samples.append((time.perf_counter() - self.start, int(line.split()[1]) / 1024))
            except OSError:
                break
            time.sleep(0.05)

    def wait(self):
        _, status, usage = os.wait4(self.proc.pid, 0)
        self.wall = time.perf_counter() - self.start
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        self.reader.join()
        self.sampler.join()
        self.stdout = self.proc.stdout.read().decode()
        self.cpu = usage.ru_utime + usage.ru_stime
        self.peak_mb = usage.ru_maxrss / 1024
        if self.proc.returncode != 0:
            tail = "\n".join(text for _, text in self.lines[-20:])
            sys.exit("child failed (%d): %s\n%s" % (self.proc.returncode, " ".join(self.proc.args[:4]), tail))
        return self

    def first(self, prefix):
        """When the first line starting with `prefix` arrived."""
        return next((t for t, text in self.lines if text.startswith(prefix)), None)

    def peak_between(self, start, end):
        inside = [mb for t, mb in self.rss_samples if start <= t <= end]
        return max(inside) if inside else None


def run_ours(module_dir, files, work, size, threads=0, max_memory_mb=0):
    out = os.path.join(work, "ours_v%d_m%d" % (size, max_memory_mb))
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    settings = {"vocab_size": size, "threads": threads, "max_memory_mb": max_memory_mb, "resume": False,
                "chunk_dir": os.path.join(out, "chunks"), "output_json": os.path.join(out, "tokenizer.json"),
                "output_vocab": os.path.join(out, "vocab.json"), "output_merges": os.path.join(out, "merges.txt"),
                "progress_interval_ms": 500}
    env = dict(os.environ, PYTHONPATH=module_dir)
    child = Child([sys.executable, __file__, "--ours-child", json.dumps(settings)] + files, env).wait()
    counted = max(t for t, text in child.lines if text.startswith("[processing]"))
    docs_at = child.first("Docs: ")
    phases = {"count_s": counted, "merge_s": docs_at - counted, "train_write_s": child.wall - docs_at,
              "count_peak_mb": child.peak_between(0, counted)}
    unique = next(int(text.split(": ")[1]) for _, text in child.lines
                  if text.startswith("Unique words after chunk merge: "))
    return child, phases, unique, out


def ours_child(settings_json, files):
    import vornix_cpp

    config = vornix_cpp.TrainConfig()
    for key, value in json.loads(settings_json).items():
        setattr(config, key, value)
    vornix_cpp.train(config, files)


def peer_texts(files, max_chars):
    for path in files:
        with gzip.open(path, "rt", encoding="utf-8") as f:
            for line in f:
                try:
                    text = json.loads(line).get("text")
                except (ValueError, AttributeError):
                    continue
                if isinstance(text, str) and text:
                    yield text[:max_chars] if max_chars else text


def peer_child(size, out, max_chars, files):
    from tokenizers import Regex, Tokenizer, decoders, models, pre_tokenizers, trainers

    tok = Tokenizer(models.BPE())
    tok.pre_tokenizer = pre_tokenizers.Sequence([
        pre_tokenizers.Split(Regex(r"\s+"), behavior="merged_with_next"),
        pre_tokenizers.ByteLevel(add_prefix_space=False, use_regex=False),
    ])
    tok.decoder = decoders.ByteLevel()
    trainer = trainers.BpeTrainer(vocab_size=size, min_frequency=2, show_progress=False,
                                  special_tokens=["<|endoftext|>"],
                                  initial_alphabet=pre_tokenizers.ByteLevel.alphabet())
    tok.train_from_iterator(peer_texts(files, max_chars), trainer=trainer)
    tok.save(out)


def run_peer(files, work, size):
    out = os.path.join(work, "peer_v%d.json" % size)
    return Child([sys.executable, __file__, "--peer-child", str(size), out] + files).wait()


def run_count(files, work, threads):
    program = bench_common.build(os.path.join(bench_common.BUILD_DIR, "cc"), "bench_train_count")
    chunk_dir = os.path.join(work, "count_chunks")
    shutil.rmtree(chunk_dir, ignore_errors=True)
    child = Child([program, "--threads", str(threads), "--chunk-dir", chunk_dir] + files).wait()
    return dict((k, float(v)) for k, v in (line.split() for line in child.stdout.splitlines()))


def merge_overlap(ours_dir, peer_path):
    """Share of our merges that the peer's list also holds."""
    with open(os.path.join(ours_dir, "merges.txt"), encoding="utf-8") as f:
        ours = [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]
    with open(peer_path, encoding="utf-8") as f:
        model = json.load(f)["model"]
    peer = {m if isinstance(m, str) else " ".join(m) for m in model["merges"]}
    return sum(m in peer for m in ours) / max(len(ours), 1)


def main():
    parser = argparse.ArgumentParser()
    bench_common.add_corpus_option(parser)
    parser.add_argument("--work", metavar="DIR", default=WORK,
                        help="folder for the gzip corpus, chunks and outputs (default: %(default)s)")
    parser.add_argument("--sizes", default="32000,50000")
    parser.add_argument("--threads-list", default="1,2,4,8")
    parser.add_argument("--cap-mb", type=int, default=256, help="max_memory_mb of the capped run")
    parser.add_argument("--skip-peer", action="store_true")
    parser.add_argument("--skip-count", action="store_true")
    args = parser.parse_args()

    work = args.work
    folder = bench_common.corpus(args.corpus, code=True)
    files = gzip_corpus(folder, work)
    json_mb = sum(os.path.getsize(os.path.join(folder, f)) for f in FILES) / 1e6
    gz_mb = sum(os.path.getsize(f) for f in files) / 1e6
    module_dir = build_module()
    print("corpus: %s as gzip JSON lines: %.0f MB of JSON lines (%.0f MB gzip)" % (", ".join(FILES), json_mb, gz_mb))
    print("machine: %d cores; load average at start %.1f %.1f %.1f" % ((os.cpu_count(),) + os.getloadavg()))
    sys.stdout.flush()

    sizes = [int(s) for s in args.sizes.split(",")]
    reached = True
    for size in sizes:
        ours, phases, unique, ours_dir = run_ours(module_dir, files, work, size)
        print("\nvocab %d" % size)
        print("  ours: wall %.1f s, CPU %.1f s, peak %.0f MB (count %.1f s at peak %.0f MB, merge %.1f s, "
              "train+write %.1f s; %d words after the merge)"
              % (ours.wall, ours.cpu, ours.peak_mb, phases["count_s"], phases["count_peak_mb"] or 0,
                 phases["merge_s"], phases["train_write_s"], unique))
        sys.stdout.flush()
        if args.skip_peer:
            continue
        peer = run_peer(files, work, size)
        speed = peer.wall / ours.wall
        memory = ours.peak_mb / peer.peak_mb
        print("  peer: wall %.1f s, CPU %.1f s, peak %.0f MB" % (peer.wall, peer.cpu, peer.peak_mb))
        print("  ratios: peer/ours wall %.1fx, peer/ours CPU %.1fx, ours/peer peak memory %.3f; "
              "%.1f%% of our merges are in the peer's list"
              % (speed, peer.cpu / ours.cpu, memory,
                 100 * merge_overlap(ours_dir, os.path.join(work, "peer_v%d.json" % size))))
        reached = reached and speed >= 10 and memory <= 0.1
        sys.stdout.flush()

    capped, cap_phases, cap_unique, _ = run_ours(module_dir, files, work, sizes[0],
                                                 max_memory_mb=args.cap_mb)
    print("\nmemory cap %d MB (vocab %d): wall %.1f s, peak %.0f MB, counting phase peak %.0f MB; "
          "%d words after the merge"
          % (args.cap_mb, sizes[0], capped.wall, capped.peak_mb, cap_phases["count_peak_mb"] or 0, cap_unique))

    if not args.skip_count:
        print("\ncounting phase alone (read, count, write chunks), MB/s of JSON lines:")
        for threads in [int(t) for t in args.threads_list.split(",")]:
            figures = run_count(files, work, threads)
            print("  %d threads: %.1f s, %.0f MB/s, CPU %.1f s, peak %.0f MB, %d chunks"
                  % (threads, figures["seconds"], json_mb / figures["seconds"], figures["cpu_seconds"],
                     figures["peak_rss_mb"], figures["chunks"]))
            sys.stdout.flush()

    print("\nload average at end %.1f %.1f %.1f" % os.getloadavg())
    if not args.skip_peer:
        print("goal (10x faster than the peer at no more than a tenth of its peak memory): %s"
              % ("reached" if reached else "not reached"))


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--ours-child":
        ours_child(sys.argv[2], sys.argv[3:])
    elif len(sys.argv) > 1 and sys.argv[1] == "--peer-child":
        peer_child(int(sys.argv[2]), sys.argv[3], MAX_CHARS, sys.argv[4:])
    else:
        main()
