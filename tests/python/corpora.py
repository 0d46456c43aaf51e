"""Finds the real-text corpora (en.jsonl, multi.jsonl and, when asked,
code.jsonl), shared by the tests and the benchmarks: the folder given, else
the one named by VORNIX_CORPUS, else one that scripts/make-corpus makes
inside a build folder."""

import os
import pathlib
import subprocess

REPO = pathlib.Path(__file__).resolve().parents[2]
MAKE_CORPUS = REPO / "scripts" / "make-corpus"


def corpus_folder(build_dir, given=None, code=False):
    """The corpus folder as a path. `given` (an option's value) comes first,
    then $VORNIX_CORPUS; without either the corpus is made once in
    BUILD_DIR/corpora (a second call finds it there). Raises
    FileNotFoundError naming the folder when the chosen one lacks a file,
    and RuntimeError when making it fails."""
    names = ["en.jsonl", "multi.jsonl"] + (["code.jsonl"] if code else [])
    chosen = given or os.environ.get("VORNIX_CORPUS")
    folder = pathlib.Path(chosen) if chosen else pathlib.Path(build_dir) / "corpora"
    missing = [n for n in names if not (folder / n).is_file()]
    if missing and chosen:
        raise FileNotFoundError("corpus folder lacks %s: %s" % (", ".join(missing), folder))
    if missing:
        made = subprocess.run([str(MAKE_CORPUS), str(folder)] + (["--code"] if code else []))
        if made.returncode != 0:
            raise RuntimeError("%s could not make %s (exit %d; its message is above)"
                               % (MAKE_CORPUS, folder, made.returncode))
    return folder
