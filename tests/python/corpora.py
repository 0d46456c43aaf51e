"""Finds the real-text corpora (en.jsonl, multi.jsonl and, when asked,
code.jsonl), shared by the tests and the benchmarks: the folder given, else
the one named by VORNIX_CORPUS, else one made by ../shared/corpora/make-corpus
inside a build folder."""

import os
import pathlib
import subprocess

REPO = pathlib.Path(__file__).resolve().parents[2]
MAKE_CORPUS = REPO.parent / "shared" / "corpora" / "make-corpus"


def _missing(folder, names):
    return [n for n in names if not (folder / n).is_file()]


def corpus_folder(build_dir, given=None, code=False):
    """The corpus folder as a path. `given` (an option's value) comes first,
    then $VORNIX_CORPUS; without either the corpus is made once in
    BUILD_DIR/corpora. Raises FileNotFoundError naming the folder when the
    chosen one lacks a file, or when there is none and no make-corpus."""
    names = ["en.jsonl", "multi.jsonl"] + (["code.jsonl"] if code else [])
    chosen = given or os.environ.get("VORNIX_CORPUS")
    if chosen:
        folder = pathlib.Path(chosen)
        missing = _missing(folder, names)
        if missing:
            raise FileNotFoundError("corpus folder lacks %s: %s" % (", ".join(missing), folder))
        return folder
    folder = pathlib.Path(build_dir) / "corpora"
    if _missing(folder, names):
        if not MAKE_CORPUS.exists():
            raise FileNotFoundError("no corpus: set VORNIX_CORPUS or give a folder; make-corpus "
                                    "not found: %s" % MAKE_CORPUS)
        folder.mkdir(parents=True, exist_ok=True)
        subprocess.run([str(MAKE_CORPUS), str(folder)] + (["--code"] if code else []), check=True)
    return folder
