#pragma once
// EncodeScratch: the work buffers of the per-piece encoders. The caller owns
// them (each encoding thread's piece cache holds one), so the encoder stays
// const and shared between threads, and no buffer sits in thread-local
// storage: a module loaded at run time gets its thread-local blocks
// allocated on a thread's first touch, and when that allocation fails the
// C library ends the process instead of letting std::bad_alloc be thrown.

#include <cstdint>
#include <string>
#include <vector>

namespace vornix::tokenize {

struct EncodeScratch {
  // A piece's ids as encoded, before the cache keeps a copy.
  std::vector<uint32_t> ids;
  // BPE: the symbols of a piece, and the linked list and heaps of a long one.
  std::vector<uint32_t> symbols;
  std::vector<int32_t> prev;
  std::vector<int32_t> next;
  std::vector<uint64_t> heap;
  std::vector<uint64_t> pending;
  // WordPiece and Unigram: the word re-encoded with its code-point offsets.
  std::string norm;
  std::vector<uint32_t> bounds;
  std::string candidate;  // WordPiece: the vocabulary entry tried
  // Unigram: the lattice and the best path's ends.
  std::vector<double> best_score;
  std::vector<int32_t> best_start;
  std::vector<int32_t> best_piece;
  std::vector<int32_t> ends;
};

}  // namespace vornix::tokenize
