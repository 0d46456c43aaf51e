#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Decodes one raw Snappy block (a length preamble, then literals and copies)
// into out, replacing its content. The preamble may not exceed max_output, and
// the output may never grow beyond the preamble; the output must end exactly
// at the preamble's length. On failure returns false and assigns err ("invalid
// snappy varint length", "truncated snappy literal", "invalid snappy copy
// offset", "snappy output length mismatch", ...); out is then unspecified.
bool snappy_decompress(const uint8_t* data, uint64_t size, uint64_t max_output,
                       std::vector<uint8_t>& out, std::string& err);
