"""Vornix C++ bindings"""

# Type stubs of the vornix_cpp extension module. The docstrings here are also
# the module's own: the build turns them into the help text of each class,
# method and attribute, so edit them here only.

from collections.abc import Sequence
from typing import ClassVar, TypedDict, overload

import torch

__version__: str

class TrainerKind:
    """The training algorithm of a TrainConfig. Members compare equal only to
    members (not to ints); int(kind) gives the value."""

    byte_bpe: ClassVar[TrainerKind]
    """Byte-level BPE over the 256 byte values (0); writes merges."""
    bpe: ClassVar[TrainerKind]
    """Character-level BPE over code points (1); writes merges."""
    wordpiece: ClassVar[TrainerKind]
    """WordPiece with a continuation prefix (2)."""
    unigram: ClassVar[TrainerKind]
    """Unigram language model, trained by EM and pruning (3)."""

    __members__: ClassVar[dict[str, TrainerKind]]
    def __init__(self, value: int) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

class TrainConfig:
    """Settings of one training run (train). Counts are non-negative ints;
    reading a list attribute gives a copy, so assign a whole new list to
    change it. A value of the wrong type raises TypeError and leaves the
    attribute as it was."""

    def __init__(self) -> None:
        """A record holding every default."""
    env_path: str
    """Path of a settings file; kept with the record, read by no job. Default ".env"."""
    data_glob: str
    """Glob pattern of input files, used when no inputs are passed and data_list is empty. Default ""."""
    data_list: str
    """Path or http(s) URL of a file listing one input per line, used when no inputs are passed. Default ""."""
    input_entries: list[str]
    """Input entries of the record; train() replaces them with its inputs argument on every call. Default []."""
    text_field: str
    """Record field whose string value is one document. Default "text"."""
    output_json: str
    """Path of the tokenizer.json written at the end. Default "tokenizer.json"."""
    output_vocab: str
    """Path of vocab.json, written when write_vocab is set. Default "vocab.json"."""
    output_merges: str
    """Path of merges.txt, written for the BPE trainers when write_merges is set. Default "merges.txt"."""
    unk_token: str
    """Unknown token; added after the special tokens when it is not one of them. Default "<|endoftext|>", also tokenize's default eos_token: a character-level BPE, WordPiece or Unigram tokenizer should get one of its own (such as "<unk>"), or its unknown text reads as document ends."""
    special_tokens: list[str]
    """Special tokens, given the first ids in this order; a blank at an end stays part of the token, and train gives a UserWarning naming it. Default ["<|endoftext|>"]."""
    trainer: TrainerKind
    """Training algorithm; also decides how documents are split into words and the file layout. Default TrainerKind.byte_bpe."""
    vocab_size: int
    """Target vocabulary size in tokens, special tokens included. No trainer goes below its alphabet and the special tokens: below that, the file holds those, and the job says so on standard error. Default 50000."""
    min_freq: int
    """Words seen fewer times than this are dropped. Default 2."""
    min_pair_freq: int
    """BPE stops merging when the most frequent pair is seen fewer times than this. Default 2."""
    chunk_files: int
    """Kept with the record, read by no job. Default 1."""
    chunk_docs: int
    """Documents between two cuts of a counting task's word table. Default 20000."""
    top_k: int
    """Words kept per chunk file (the most frequent). Default 200000."""
    max_chars_per_doc: int
    """Documents are cut to this many code points before counting; 0 = no cut. Default 20000."""
    threads: int
    """Counting worker threads; 0 = one per hardware thread; at most 4096. Default 0."""
    progress_interval_ms: int
    """Least time between two progress lines on standard error, in milliseconds. Default 1000."""
    max_memory_mb: int
    """Soft cap on the memory of the count and pair tables, in MiB; 0 = no cap. Default 0."""
    pair_max_entries: int
    """Most pair keys BPE tracks; 0 = derived from max_memory_mb when that is set, else no cap. Default 0."""
    records_per_chunk: int
    """Documents per counting task and chunk file; 0 acts as 1. Default 5000."""
    queue_capacity: int
    """Counting tasks that may wait in the queue; 0 = chosen from the thread count. Default 0."""
    max_token_length: int
    """Longest piece of the Unigram seed vocabulary, in code points. Default 16."""
    unigram_em_iters: int
    """EM iterations of the Unigram trainer; at most 1000. Default 4."""
    unigram_seed_multiplier: int
    """Unigram seed vocabulary size as a multiple of vocab_size. Default 4."""
    unigram_prune_ratio: float
    """Share of the Unigram vocabulary kept by each pruning step, in (0, 1]. Default 0.75."""
    wordpiece_continuing_prefix: str
    """Prefix of WordPiece pieces that continue a word. Default "##"."""
    prescan_records: bool
    """Count every record first, so that progress lines show a total. Default False."""
    chunk_dir: str
    """Folder of the chunk files that let a run resume; downloads are cached in its "remote_inputs". Default "artifacts/bpe/chunks"."""
    resume: bool
    """Reuse the chunk files an interrupted run left. Default True."""
    write_vocab: bool
    """Also write vocab.json. Default True."""
    write_merges: bool
    """Also write merges.txt (BPE trainers only). Default True."""

class TokenizeArgs:
    """Settings of one tokenization run (tokenize). Counts are non-negative
    ints; reading a list attribute gives a copy, so assign a whole new list
    to change it. A value of the wrong type raises TypeError and leaves the
    attribute as it was."""

    def __init__(self) -> None:
        """A record holding every default."""
    env_file: str
    """Settings file read at the start: DATA_PATH stands in for an empty data_glob, DATA_LIST or DATA_URL_LIST for an empty data_list. Default ".env"."""
    data_glob: str
    """Glob pattern of input files, used when no inputs are passed and data_list is empty. Default ""."""
    data_list: str
    """Path or http(s) URL of a file listing one input per line, used when no inputs are passed. Default ""."""
    input_entries: list[str]
    """Input entries of the record; tokenize() replaces them with its inputs argument on every call. Default []."""
    text_field: str
    """Record field whose string value is one document. Default "text"."""
    tokenizer_path: str
    """The tokenizer.json that encodes the corpus. Default "tokenizer.json"."""
    out_dir: str
    """Output folder: "shards" (train_NNNNNN.bin), "cache" (completion list, downloads) and meta.json. Default "data/tokens"."""
    max_tokens_per_shard: int
    """Ids per shard file before the next one is started; at least 1. Default 50000000."""
    encode_batch_size: int
    """Documents per batch when one file is encoded by several threads; 0 acts as 1. Default 256."""
    min_chars: int
    """Documents of fewer code points are skipped; above a max_chars that is not 0, tokenize gives a UserWarning. Default 1."""
    max_chars: int
    """Documents are cut to this many code points before encoding; 0 = no cut. Default 20000."""
    max_docs: int
    """Kept with the record, read by no job; tokenize gives a UserWarning when it is not 0. Default 0."""
    add_eos: bool
    """Append the eos_token id after every document. Default True."""
    eos_token: str
    """Token whose id ends each document when add_eos is set; "" = none. Default "<|endoftext|>"."""
    bos_token: str
    """Token whose id starts each document; "" = none. Default ""."""
    progress_every: int
    """Kept with the record, read by no job. Default 10000."""
    threads: int
    """Worker threads; 0 = one per hardware thread; at most 4096. One input gets them all as encode threads. Default 0."""
    cache_max_entries: int
    """Pieces an encode thread's cache holds before it is emptied; 0 = emptied after every document or batch. Default 50000."""
    max_memory_mb: int
    """Soft cap on the memory of the per-file work, in MiB; 0 = no cap. Default 0."""
    prescan_records: bool
    """Count every document first, so that progress lines show a total. Default False."""
    resume: bool
    """Go on from the completion list and shards of an earlier run in out_dir. Default True."""

class _BatchTensors(TypedDict):
    input_ids: torch.Tensor
    lengths: torch.Tensor

class _CorpusTensors(TypedDict):
    token_ids: torch.Tensor
    doc_offsets: torch.Tensor
    doc_lengths: torch.Tensor
    num_docs: int
    num_skipped: int
    sources: list[str]

class Tokenizer:
    """A tokenizer.json model (BPE, byte-level BPE, WordPiece or Unigram)
    that encodes text to ids and decodes ids to text, with a cache of the
    pieces it has encoded. Ids are ints from 0 to 2**32 - 1. Text arguments
    take str only. One object may be used from several threads; calls that
    encode or load run one at a time. torch is imported only by the members
    that return tensors."""

    @overload
    def __init__(self) -> None:
        """An empty tokenizer: vocab_size 0, model_name "BPE". Until a load
        succeeds, every member that encodes or decodes raises RuntimeError
        "no tokenizer file is loaded: ..."."""
    @overload
    def __init__(self, tokenizer_path: str) -> None:
        """Loads tokenizer_path as load does (with its errors and warning)."""
    def load(self, tokenizer_path: str) -> None:
        """Replaces the model with the tokenizer.json at tokenizer_path (a
        regular file of at most 1 GiB) and empties the piece cache. Raises
        RuntimeError naming the file when it cannot be read or parsed, or
        when it declares what encoding cannot reproduce exactly (such as
        "unsupported normalizer: NFKC in PATH"), and then leaves the object
        as it was. A ByteLevel pre-tokenizer without "use_regex" is cut with
        this system's own byte-level split, not the tokenizers library's
        expression, and gives a UserWarning naming the file (a warning
        raised as an error leaves the object as it was too); so do a
        non-null "truncation" or "padding" section, which is not applied
        (every text is encoded whole), and an added token that takes
        another id than the one written, as the tokenizers library numbers
        them. All of these come in one warning."""
    @property
    def tokenizer_path(self) -> str:
        """Path of the last successful load; "" before any."""
    @property
    def vocab_size(self) -> int:
        """Number of tokens in the vocabulary; 0 before any load."""
    @property
    def model_name(self) -> str:
        """The model type: "BPE", "WordPiece" or "Unigram"."""
    def token_to_id(self, token: str) -> int | None:
        """The id of the token's exact text, or None when it is not in the vocabulary."""
    def encode(self, text: str, bos_token: str = "", eos_token: str = "", reset_cache: bool = False) -> list[int]:
        """The ids of text, after the id of bos_token and before that of
        eos_token when those are given ("" = none). reset_cache empties the
        piece cache first (the ids are the same either way). Raises
        RuntimeError "bos token not found in tokenizer: ..." (or eos) for a
        token that is not in the vocabulary. Runs without the interpreter lock."""
    def encode_batch(
        self, texts: Sequence[str], bos_token: str = "", eos_token: str = "", reset_cache: bool = False
    ) -> list[list[int]]:
        """encode of each text, one id list per text (empty texts included),
        with the same framing and errors. Runs without the interpreter lock."""
    def encode_to_torch(
        self, text: str, bos_token: str = "", eos_token: str = "", dtype: str = "int64", reset_cache: bool = False
    ) -> torch.Tensor:
        """encode as a one-dimensional tensor. dtype is "int64" (or "long"),
        "int32", "int16" (or "short") or "uint8", in any case; another name
        raises RuntimeError "unsupported torch dtype: ..." after encoding.
        Ids the dtype cannot hold fare as in torch.tensor. Raises ImportError
        when torch is missing, MemoryError when torch has no memory for the
        tensor."""
    def encode_batch_to_torch(
        self,
        texts: Sequence[str],
        bos_token: str = "",
        eos_token: str = "",
        pad_id: int = 0,
        dtype: str = "int64",
        reset_cache: bool = False,
    ) -> _BatchTensors:
        """encode_batch as {"input_ids": one row per text, padded with pad_id
        (a signed 64-bit int) to the longest row, "lengths": each row's id
        count before padding, int64}. dtype and errors as encode_to_torch."""
    def tokenize_inputs_to_torch(
        self,
        inputs: Sequence[str],
        text_field: str = "text",
        min_chars: int = 1,
        max_chars: int = 20000,
        bos_token: str = "",
        eos_token: str = "",
        dtype: str = "int64",
        reset_cache: bool = False,
    ) -> _CorpusTensors:
        """Reads every record of text_field of the inputs (paths, file:// or
        http(s) URLs of JSON lines, JSON or Parquet files, plain, gzip or xz;
        duplicates dropped, a file named twice read under its first name)
        and encodes each document in memory, in input and file order.
        Documents of fewer than min_chars code points are
        skipped and counted; longer ones are cut to max_chars code points
        (0 = no limit) before encoding; bos/eos ids frame each. A min_chars
        above a max_chars that is not 0 gives a UserWarning.

        Returns {"token_ids": all ids, of dtype; "doc_offsets": int64, from 0
        to the id count, one more than there are documents (document i is
        token_ids[offsets[i]:offsets[i + 1]]); "doc_lengths": int64 ids per
        document, framing included; "num_docs", "num_skipped": ints;
        "sources": each document's input}.

        Web inputs are downloaded once into vornix_cpp-<uid>/remote_inputs
        under the temporary folder, private to the user, and reused.

        Records passed over (lines that are not JSON objects or lack a
        string value of text_field) give one UserWarning with their count
        and the first file and line.

        Raises RuntimeError for an unknown bos/eos token, a missing,
        unreadable or malformed input, inputs whose records all lack
        text_field, or a cache folder that another user owns or may write
        or that is a symbolic link; no result is returned then. dtype and
        torch errors (as encode_to_torch) come after the reading. Running
        out of memory while reading (an xz window the decoder cannot get
        included) raises MemoryError with the job's message. Holds the
        interpreter lock throughout."""
    def decode(
        self, token_ids: Sequence[int], skip_special_tokens: bool = False, clean_up_tokenization_spaces: bool = True
    ) -> str:
        """The text of the ids; ids outside the vocabulary add nothing.
        The token texts go through the file's decoder as the tokenizers
        library applies it (ByteLevel, WordPiece, Metaspace, Sequences of
        these); without one they are joined by spaces, except in the layouts
        this system writes, which join them as they are.
        skip_special_tokens leaves special tokens out;
        clean_up_tokenization_spaces turns runs of white space into one space
        and trims the ends. Raises RuntimeError "unsupported decoder: ...
        in PATH" for a decoder it cannot follow, and UnicodeDecodeError
        when the ids cut a character of a byte-level model of this system's
        layout (other files give U+FFFD there, as the library does). Runs
        without the interpreter lock."""
    def decode_batch(
        self,
        token_ids_batch: Sequence[Sequence[int]],
        skip_special_tokens: bool = False,
        clean_up_tokenization_spaces: bool = True,
    ) -> list[str]:
        """decode of each id list, one text per list, with the same errors.
        Runs without the interpreter lock."""
    def id_to_token(self, id: int) -> str:
        """The text of the token with this id, or "" when there is none. Runs without the interpreter lock."""

def train(config: TrainConfig, inputs: Sequence[str] = []) -> None:
    """Trains a tokenizer as config says and writes config.output_json
    (and vocab.json, merges.txt when asked). The inputs (paths, file:// or
    http(s) URLs) replace the record's input_entries for this run; with none, data_list or else data_glob
    names the inputs; with neither, it raises at once, naming the three.
    config itself is never changed. Progress goes to standard error. A
    special token with a blank at an end gives a UserWarning first (a
    warning raised as an error stops the call before the job runs). Raises
    RuntimeError "Vornix train failed" when the job fails (running out of
    memory included); its reason is printed on standard error and is the
    exception's note. Runs without the
    interpreter lock; an interrupted run resumes from config.chunk_dir."""

def tokenize(args: TokenizeArgs, inputs: Sequence[str] = []) -> None:
    """Encodes a corpus with args.tokenizer_path into token shards in
    args.out_dir ("shards/train_NNNNNN.bin", ids as little-endian uint16,
    or uint32 when the tokenizer has ids above 65535), with a completion
    list and meta.json. The inputs replace the record's input_entries for this
    run; with none, data_list, data_glob or the env_file's keys name them.
    args itself is never changed. A later run with resume set skips the
    inputs already done. A max_docs that is not 0, and a min_chars above a
    max_chars that is not 0, give UserWarnings first (a warning raised as
    an error stops the call before the job runs); what the env_file holds
    other than KEY=VALUE is warned of on standard error with its line.
    Raises RuntimeError "Vornix tokenize failed" when
    the job fails (running out of memory included); its reason is printed
    on standard error and is the exception's note, and what Tokenizer.load
    would warn of the tokenizer file is printed there once too. Runs
    without the interpreter lock."""
