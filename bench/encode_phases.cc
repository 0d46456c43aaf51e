// Where encode_text_append spends its time, phase by phase, on one
// tokenizer file and the texts of JSON-lines files. Each phase is run alone
// over the whole text (one thread), so the figures add up to about the
// whole call:
//   cut          well-formed UTF-8 check and the pre-tokenizer's pieces
//   hash+find    the piece cache's hash and look-up of every piece (warm)
//   append       the found ids appended to the caller's list
//   model        every distinct piece through the model (the cold path)
//   insert       every distinct piece stored into an empty cache
// and then the call itself: first pass (empty cache) and warm pass.
// Driven by bench/encode.py --phases; runs on its own too.
//
// Usage: bench_encode_phases [--max-mb N] [--repeats N] TOKENIZER_JSON FILE.jsonl...

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "input/json_record_scanner.h"
#include "tokenizer/pretokenize.h"
#include "tokenizer/tokenizer_encoder.h"
#include "tokenizer/utf8.h"

namespace {

using vornix::tokenize::PieceModel;
using vornix::tokenize::TokenizerEncoder;
using vornix::tokenize::TokenPieceCache;

// The best wall time of `repeats` runs of `run`.
template <class Run>
double best_seconds(int repeats, Run&& run) {
  double best = 0;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r == 0 || s < best) best = s;
  }
  return best;
}

// The pieces the model sees, as encode_text_append cuts them; added tokens
// found by a custom pipeline are counted, not kept.
template <class OnPiece>
void cut(const TokenizerEncoder& enc, std::string_view text, std::string& storage, size_t& added,
         OnPiece&& on_piece) {
  const std::string_view valid = as_valid_utf8(text, storage);
  if (enc.custom_pipeline) {
    enc.for_each_pipeline_piece(valid, on_piece, [&](uint32_t) { ++added; });
  } else if (enc.pre_tokenizer_kind == PreTokenizerKind::ByteLevel) {
    vornix::tokenize::for_each_space_headed_piece(valid, on_piece);
  } else {
    vornix::tokenize::for_each_whitespace_word(valid, on_piece);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double max_mb = 0;
  int repeats = 3;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--max-mb" && i + 1 < argc) {
      max_mb = std::atof(argv[++i]);
    } else if (arg == "--repeats" && i + 1 < argc) {
      repeats = std::max(1, std::atoi(argv[++i]));
    } else {
      args.push_back(arg);
    }
  }
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: bench_encode_phases [--max-mb N] [--repeats N] TOKENIZER_JSON FILE.jsonl...\n");
    return 2;
  }
  TokenizerEncoder enc;
  std::string err;
  if (!enc.load(args[0], err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  // The same share of every file, as bench/encode.py takes it.
  const auto budget = static_cast<uint64_t>(max_mb * 1e6 / static_cast<double>(args.size() - 1));
  std::vector<std::string> texts;
  uint64_t bytes = 0;
  for (size_t f = 1; f < args.size(); ++f) {
    std::ifstream in(args[f], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot open: %s\n", args[f].c_str());
      return 1;
    }
    uint64_t taken = 0;
    std::string line;
    std::string text;
    while ((budget == 0 || taken < budget) && std::getline(in, line)) {
      if (!extract_json_field(line, "text", text) || text.empty()) continue;
      taken += text.size();
      texts.push_back(text);
    }
    bytes += taken;
  }

  // The pieces once, kept for the phases that start from them.
  std::vector<std::string> pieces;
  std::string storage;
  size_t added = 0;
  for (const std::string& text : texts) {
    cut(enc, text, storage, added, [&](std::string_view p) { pieces.emplace_back(p); });
  }
  const PieceModel model = enc.piece_model();
  std::vector<std::string_view> distinct;
  {
    std::unordered_set<std::string_view> seen;
    for (const std::string& p : pieces) {
      if (seen.insert(p).second) distinct.push_back(p);
    }
  }

  size_t sink = 0;
  const double t_cut = best_seconds(repeats, [&] {
    for (const std::string& text : texts) cut(enc, text, storage, added, [&](std::string_view p) { sink += p.size(); });
  });

  std::vector<uint32_t> ids;
  vornix::tokenize::EncodeScratch scratch;
  const double t_model = best_seconds(repeats, [&] {
    for (std::string_view p : distinct) {
      ids.clear();
      enc.encode_piece_uncached(p, scratch, ids);
      sink += ids.size();
    }
  });

  // Every distinct piece's ids, stored into an empty cache.
  std::vector<std::vector<uint32_t>> distinct_ids(distinct.size());
  for (size_t i = 0; i < distinct.size(); ++i) {
    enc.encode_piece_uncached(distinct[i], scratch, distinct_ids[i]);
  }
  TokenPieceCache warm;
  const double t_insert = best_seconds(repeats, [&] {
    TokenPieceCache fresh;
    for (size_t i = 0; i < distinct.size(); ++i) {
      fresh.insert(model, distinct[i], vornix::tokenize::piece_hash(model, distinct[i]), distinct_ids[i]);
    }
    sink += fresh.size();
    warm.swap(fresh);
  });

  std::vector<std::span<const uint32_t>> found(pieces.size());
  const double t_find = best_seconds(repeats, [&] {
    for (size_t i = 0; i < pieces.size(); ++i) {
      const uint64_t hash = vornix::tokenize::piece_hash(model, pieces[i]);
      if (!warm.find(model, pieces[i], hash, found[i])) std::abort();
    }
  });

  std::vector<uint32_t> all;
  const double t_append = best_seconds(repeats, [&] {
    all.clear();
    for (const std::span<const uint32_t>& f : found) all.insert(all.end(), f.begin(), f.end());
  });

  // The whole call: from an empty cache, then warm.
  TokenPieceCache cache;
  size_t tokens = 0;
  const double t_first = best_seconds(repeats, [&] {
    TokenPieceCache().swap(cache);
    tokens = 0;
    for (const std::string& text : texts) {
      ids.clear();
      enc.encode_text_append(text, cache, ids);
      tokens += ids.size();
    }
  });
  const double t_warm = best_seconds(repeats, [&] {
    for (const std::string& text : texts) {
      ids.clear();
      enc.encode_text_append(text, cache, ids);
    }
  });

  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("%s: %zu texts, %.1f MB, %zu pieces (%zu distinct), %zu added tokens, %zu tokens, "
              "cache %zu entries %.1f MB%s\n",
              args[0].c_str(), texts.size(), mb, pieces.size(), distinct.size(), added / repeats, tokens,
              cache.size(), static_cast<double>(cache.bytes()) / 1e6,
              enc.custom_pipeline ? ", custom pipeline" : "");
  std::printf("  %-22s %8s %8s %10s\n", "phase", "seconds", "MB/s", "ns/piece");
  const auto row = [&](const char* name, double s, size_t count) {
    std::printf("  %-22s %8.3f %8.1f %10.1f\n", name, s, mb / s, s * 1e9 / static_cast<double>(count));
  };
  row("cut", t_cut, pieces.size());
  row("hash+find (warm)", t_find, pieces.size());
  row("append", t_append, pieces.size());
  row("model (distinct)", t_model, distinct.size());
  row("insert (distinct)", t_insert, distinct.size());
  row("call, first pass", t_first, pieces.size());
  row("call, warm", t_warm, pieces.size());
  std::printf("  sum warm phases %.3f s, + model and insert %.3f s\n", t_cut + t_find + t_append,
              t_cut + t_find + t_append + t_model + t_insert);
  return sink == 0 && all.empty() ? 3 : 0;
}
