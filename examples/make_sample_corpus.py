"""Makes a small real-text corpus from the doc strings of Python's standard
library, in the input forms the readers take: JSON lines plain, gzip and xz,
a JSON document, and Parquet when pyarrow is installed.

Usage: python3 examples/make_sample_corpus.py OUT_DIR
"""

import gzip
import importlib
import inspect
import json
import lzma
import pathlib
import sys
import warnings

MODULES = [
    "argparse", "collections", "csv", "datetime", "email", "functools", "http.client",
    "itertools", "json", "logging", "os", "pathlib", "re", "shutil", "socket", "string",
    "subprocess", "tarfile", "textwrap", "threading", "unittest", "urllib.parse", "zipfile",
]


def doc_texts():
    warnings.simplefilter("ignore")
    for name in MODULES:
        try:
            module = importlib.import_module(name)
        except ImportError:
            continue
        for _, obj in [(name, module)] + inspect.getmembers(module):
            doc = inspect.getdoc(obj)
            if doc and len(doc) > 40:
                yield doc


def main():
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "sample_corpus")
    out.mkdir(parents=True, exist_ok=True)
    texts = list(dict.fromkeys(doc_texts()))
    lines = "".join(json.dumps({"text": t}, ensure_ascii=False) + "\n" for t in texts)
    (out / "sample.jsonl").write_text(lines, encoding="utf-8")
    (out / "sample.jsonl.gz").write_bytes(gzip.compress(lines.encode("utf-8")))
    (out / "sample.jsonl.xz").write_bytes(lzma.compress(lines.encode("utf-8")))
    (out / "sample.json").write_text(json.dumps([{"text": t} for t in texts]), encoding="utf-8")
    try:
        import pyarrow as pa
        import pyarrow.parquet as pq

        pq.write_table(pa.table({"text": texts}), out / "sample.parquet", compression="snappy")
    except ImportError:
        pass
    print("%d texts, %.1f MB, in %s" % (len(texts), len(lines) / 1e6, out), file=sys.stderr)


if __name__ == "__main__":
    main()
