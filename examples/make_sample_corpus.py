"""Makes a small real-text corpus from the doc strings of Python's standard
library (modules, their functions and classes, the classes' methods), split
into three parts in three of the input forms the readers take: JSON lines
gzip, JSON lines xz and Parquet (which needs pyarrow).

Usage: python3 examples/make_sample_corpus.py OUT_DIR
Prints the three paths, one a line.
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
    "argparse", "asyncio", "collections", "contextlib", "csv", "dataclasses", "datetime",
    "decimal", "email", "enum", "functools", "http.client", "inspect", "io", "ipaddress",
    "itertools", "json", "logging", "os", "pathlib", "pickle", "random", "re", "shutil",
    "socket", "statistics", "string", "subprocess", "tarfile", "textwrap", "threading",
    "typing", "unittest", "urllib.parse", "zipfile",
]


def doc_texts():
    warnings.simplefilter("ignore")
    for name in MODULES:
        try:
            module = importlib.import_module(name)
        except ImportError:
            continue
        objects = [module]
        for _, member in inspect.getmembers(module):
            objects.append(member)
            if inspect.isclass(member) and member.__module__ == module.__name__:
                objects.extend(m for _, m in inspect.getmembers(member))
        for obj in objects:
            doc = inspect.getdoc(obj)
            if doc and len(doc) > 40:
                yield doc


def write_jsonl(texts, path, compress):
    lines = "".join(json.dumps({"text": t}, ensure_ascii=False) + "\n" for t in texts)
    path.write_bytes(compress(lines.encode("utf-8")))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    try:
        import pyarrow as pa
        import pyarrow.parquet as pq
    except ImportError:
        sys.exit("make_sample_corpus: the Parquet part needs pyarrow (pip install pyarrow)")
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    texts = list(dict.fromkeys(doc_texts()))  # each text once, in a fixed order
    third = len(texts) // 3
    parts = [texts[:third], texts[third : 2 * third], texts[2 * third :]]
    paths = [out / "part-0.jsonl.gz", out / "part-1.jsonl.xz", out / "part-2.parquet"]
    write_jsonl(parts[0], paths[0], gzip.compress)
    write_jsonl(parts[1], paths[1], lzma.compress)
    pq.write_table(pa.table({"id": list(range(len(parts[2]))), "text": parts[2]}), paths[2],
                   compression="snappy")
    size = sum(len(t.encode("utf-8")) for t in texts)
    print("%d texts, %.1f MB of text, in %s" % (len(texts), size / 1e6, out), file=sys.stderr)
    for path in paths:
        print(path)


if __name__ == "__main__":
    main()
