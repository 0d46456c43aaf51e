"""The main job on a small corpus: vornix_cpp.train makes a byte-level BPE
tokenizer, vornix_cpp.tokenize turns the corpus into token shards with it,
then numpy reads the shards back and they are checked, document by
document, against vornix_cpp.Tokenizer and the Hugging Face `tokenizers`
library. The jobs' own lines go to train.log and tokenize.log in OUT_DIR.

Usage: python3 examples/demo.py OUT_DIR CORPUS_FILE...
(CORPUS_FILE: JSON lines, plain, .gz or .xz, or Parquet, field "text")
"""

import contextlib
import gzip
import json
import lzma
import os
import pathlib
import sys
import time

import numpy as np
import vornix_cpp

EOS = "<|endoftext|>"
MAX_CHARS = 20000  # documents are cut to this many code points, in both jobs


@contextlib.contextmanager
def stderr_to(path):
    """Sends what the jobs print on standard error (file descriptor 2) to a log."""
    sys.stderr.flush()
    saved = os.dup(2)
    with open(path, "w") as log:
        os.dup2(log.fileno(), 2)
        try:
            yield
        finally:
            os.dup2(saved, 2)
            os.close(saved)


def run_logged(what, log, call):
    start = time.perf_counter()
    try:
        with stderr_to(log):
            call()
    except RuntimeError as e:
        sys.exit("%s failed (%s); its lines are in %s:\n%s" % (what, e, log, log.read_text()[-2000:]))
    return time.perf_counter() - start


def read_texts(path):
    """The non-empty "text" values of one corpus file, in file order."""
    if path.endswith(".parquet"):
        import pyarrow.parquet as pq

        texts = pq.read_table(path, columns=["text"]).column("text").to_pylist()
    else:
        opener = gzip.open if path.endswith(".gz") else lzma.open if path.endswith(".xz") else open
        with opener(path, "rt", encoding="utf-8") as f:
            texts = [json.loads(line).get("text") for line in f if line.strip()]
    return [t for t in texts if isinstance(t, str) and t]


def files_in_shard_order(out_dir):
    """The inputs in the order their ids stand in the shards: the order of the
    records of cache/completed.list (file workers finish in any order)."""
    lines = (out_dir / "cache" / "completed.list").read_text().splitlines()
    return [json.loads(line.split("\t")[0]) for line in lines[2:]]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.strip())
    out, inputs = pathlib.Path(sys.argv[1]), sys.argv[2:]
    out.mkdir(parents=True, exist_ok=True)
    texts = {path: read_texts(path) for path in inputs}
    docs = sum(len(t) for t in texts.values())
    size = sum(len(s.encode("utf-8")) for t in texts.values() for s in t)
    print("corpus:    %d documents, %.1f MB of text, in %s"
          % (docs, size / 1e6, ", ".join(os.path.basename(p) for p in inputs)))

    config = vornix_cpp.TrainConfig()
    config.trainer = vornix_cpp.TrainerKind.byte_bpe
    config.vocab_size = 4000
    config.special_tokens = [EOS]
    config.max_chars_per_doc = MAX_CHARS
    config.chunk_dir = str(out / "chunks")
    config.output_json = str(out / "tokenizer.json")
    config.output_vocab = str(out / "vocab.json")
    config.output_merges = str(out / "merges.txt")
    seconds = run_logged("train", out / "train.log", lambda: vornix_cpp.train(config, inputs))
    print("train:     byte-level BPE of %d tokens in %.2f s -> %s" % (config.vocab_size, seconds, config.output_json))

    args = vornix_cpp.TokenizeArgs()
    args.tokenizer_path = config.output_json
    args.out_dir = str(out / "tokens")
    args.eos_token = EOS  # appended after every document (add_eos is on)
    args.max_chars = MAX_CHARS
    args.max_tokens_per_shard = 50000
    # The tokenizer file was just written anew, so shards of an earlier run of
    # the demo no longer match it: start them afresh (a resume would stop).
    args.resume = False
    seconds = run_logged("tokenize", out / "tokenize.log", lambda: vornix_cpp.tokenize(args, inputs))
    meta = json.loads((out / "tokens" / "meta.json").read_text())
    print("tokenize:  %d ids (%s) in %d shards in %.2f s -> %s"
          % (meta["total_tokens"], meta["dtype"], len(meta["shards"]), seconds, out / "tokens" / "shards"))

    # The shards are raw little-endian ids, one after another.
    dtype = np.dtype(meta["dtype"]).newbyteorder("<")
    stream = np.concatenate([np.fromfile(out / "tokens" / "shards" / s["file"], dtype=dtype)
                             for s in meta["shards"]])
    tok = vornix_cpp.Tokenizer(config.output_json)
    eos_id = tok.token_to_id(EOS)
    expected = []
    for path in files_in_shard_order(out / "tokens"):
        for ids in tok.encode_batch([t[:MAX_CHARS] for t in texts[path]]):
            expected += ids + [eos_id]
    if stream.tolist() != expected:
        sys.exit("the shards differ from what vornix_cpp.Tokenizer makes of the documents")
    print("shards:    numpy reads %d ids: exactly encode(doc) + [%s] for each of the %d documents"
          % (len(stream), EOS, docs))

    try:
        from tokenizers import Tokenizer as HfTokenizer
    except ImportError:
        sys.exit("the Hugging Face tokenizers library is not installed (pip install tokenizers)")
    hf = HfTokenizer.from_file(config.output_json)
    all_texts = [t[:MAX_CHARS] for path in inputs for t in texts[path]]
    ours = tok.encode_batch(all_texts)
    theirs = [e.ids for e in hf.encode_batch(all_texts, add_special_tokens=False)]
    differ = sum(a != b for a, b in zip(ours, theirs))
    if differ:
        sys.exit("the tokenizers library gives other ids for %d of %d documents" % (differ, docs))
    print("tokenizers library: the same ids for all %d documents" % docs)

    first = expected[:16]
    print("sample:    %s -> %r" % (first, tok.decode(first)))


if __name__ == "__main__":
    main()
