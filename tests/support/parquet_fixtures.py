"""Writes the Parquet fixtures of the parquet reader tests with pyarrow.

Usage: parquet_fixtures.py OUT_DIR

Every NAME.parquet comes with NAME.FIELD.expected: the column's non-null,
non-empty values in order, each as "<byte length>\n<bytes>".
"""
import os
import sys

import pyarrow as pa
import pyarrow.parquet as pq

out = sys.argv[1]


def text_values(n, salt):
    values = []
    for i in range(n):
        k = (i * 7 + salt) % 23
        if k == 0:
            values.append(None)
        elif k == 1:
            values.append("")
        elif k == 2:
            values.append("héllo wörld — 日本語テキスト 🙂 %d" % i)
        elif k == 3:
            values.append("long " + "abcdefghij" * (300 + i % 50))
        else:
            # Few distinct values so dictionary pages matter.
            values.append("record %d of the corpus" % (i % 40))
    return values


def write_expected(name, field, values):
    with open(os.path.join(out, "%s.%s.expected" % (name, field)), "wb") as f:
        for v in values:
            if v:
                b = v.encode("utf-8")
                f.write(b"%d\n" % len(b))
                f.write(b)


def write(name, table, fields, **options):
    pq.write_table(table, os.path.join(out, name + ".parquet"), **options)
    for field in fields:
        write_expected(name, field, table.column(field).to_pylist())


def main_table(n):
    text = text_values(n, 0)
    meta_text = text_values(n, 5)
    meta = pa.StructArray.from_arrays(
        [pa.array(meta_text, pa.string()), pa.array(range(n), pa.int64())],
        names=["text", "n"],
        mask=pa.array([i % 31 == 4 for i in range(n)], pa.bool_()))
    return pa.table({
        "meta": meta,
        "id": pa.array(range(n), pa.int64()),
        "text": pa.array(text, pa.string()),
        "nulls": pa.array([None] * n, pa.string()),
        "required": pa.array(["r%d" % (i % 9) if i % 5 else "" for i in range(n)], pa.string()),
    }, schema=pa.schema([
        pa.field("meta", meta.type),
        pa.field("id", pa.int64()),
        pa.field("text", pa.string()),
        pa.field("nulls", pa.string()),
        pa.field("required", pa.string(), nullable=False),
    ]))


def meta_text_values(table):
    meta = table.column("meta").combine_chunks()
    texts = meta.field("text").to_pylist()
    valid = meta.is_valid().to_pylist()
    return [t if ok else None for t, ok in zip(texts, valid)]


table = main_table(3000)
fields = ["text", "nulls", "required"]
for codec in ["none", "snappy", "gzip"]:
    for version in ["1.0", "2.0"]:
        for dictionary in [True, False]:
            name = "m_%s_v%s_%s" % (codec, version[0], "dict" if dictionary else "plain")
            write(name, table, fields, compression=codec, data_page_version=version,
                  use_dictionary=dictionary, row_group_size=700, data_page_size=4096)
            write_expected(name, "meta.text", meta_text_values(table))

# A dictionary that outgrows its page limit: later pages fall back to PLAIN.
write("dict_fallback", table, fields, compression="snappy", row_group_size=1500,
      data_page_size=4096, dictionary_pagesize_limit=2048)
write_expected("dict_fallback", "meta.text", meta_text_values(table))

small = main_table(250)
write("small", small, ["text"], compression="snappy", row_group_size=100,
      data_page_size=512)
write("small_gzip_v2", small, ["text"], compression="gzip", data_page_version="2.0",
      use_dictionary=False, row_group_size=100, data_page_size=512)
write_expected("small", "meta.text", meta_text_values(small))

write("empty", main_table(0), ["text"])
write("zstd", small, [], compression="zstd")
write("delta", small, [], use_dictionary=False,
      column_encoding={"text": "DELTA_BYTE_ARRAY"})
write("list", pa.table({"tags": pa.array([["a", "b"], [], None, ["c"]],
                                         pa.list_(pa.string()))}), [])
write("map", pa.table({
    "meta": pa.array([{"n": 1}, {"n": 2}], pa.struct([("n", pa.int64())])),
    "pairs": pa.array([[("k", "v")], []], pa.map_(pa.string(), pa.string())),
}), [])
