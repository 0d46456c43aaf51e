"""Trains byte-level BPE and WordPiece tokenizers on a small corpus with
train_small, then loads them with vornix_cpp.Tokenizer and shows encoding,
decoding and tensors. When the Hugging Face `tokenizers` package is
installed, it also checks that that library reads our files to the same ids.

Usage: python3 examples/demo.py TRAIN_SMALL CORPUS_DIR OUT_DIR
"""

import pathlib
import subprocess
import sys

import vornix_cpp


def main():
    train_small, corpus, out = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    inputs = [str(corpus / name) for name in ("sample.jsonl.gz", "sample.jsonl.xz")]
    if (corpus / "sample.parquet").exists():
        inputs.append(str(corpus / "sample.parquet"))
    text = "Return a new list containing all items from the iterable in ascending order."
    for trainer, size in (("byte_bpe", 2000), ("wordpiece", 2000)):
        folder = out / trainer
        subprocess.run([train_small, trainer, str(size), str(folder)] + inputs, check=True)
        tok = vornix_cpp.Tokenizer(str(folder / "tokenizer.json"))
        ids = tok.encode(text)
        print("%-9s %s, %d tokens: %d ids for %d characters" % (trainer, tok.model_name, tok.vocab_size, len(ids), len(text)))
        print("          pieces:", [tok.id_to_token(i) for i in ids[:12]], "...")
        print("          decoded:", tok.decode(ids))
        try:
            batch = tok.encode_batch_to_torch([text, "short text"], pad_id=0)
            print("          tensor:", tuple(batch["input_ids"].shape), "lengths", batch["lengths"].tolist())
        except ImportError:
            print("          (torch not installed: no tensors)")
        try:
            from tokenizers import Tokenizer as HfTokenizer
        except ImportError:
            continue
        hf = HfTokenizer.from_file(str(folder / "tokenizer.json"))
        same = hf.encode(text, add_special_tokens=False).ids == ids
        print("          the tokenizers library gives the same ids:", same)
        if not same:
            sys.exit("id mismatch with the tokenizers library")


if __name__ == "__main__":
    main()
