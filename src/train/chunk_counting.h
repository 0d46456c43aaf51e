#pragma once
// Counting a whole corpus into chunk files, in parallel and resumably. The
// calling thread reads the inputs in order and cuts their documents into
// batches, one chunk id each, which a bounded queue hands to `threads`
// workers; each worker counts its batch's words, cuts the table to its most
// frequent words and writes it as that id's chunk file. A resumed run takes
// over every whole chunk already on disk that counts its batch's documents,
// and recounts the others.

#include <cstdint>
#include <string>
#include <vector>

#include "base/held_folder.h"
#include "input/input_sources.h"
#include "input/text_records.h"
#include "train/word_counting.h"

struct Config;

// One batch of documents, moved from the reader through the queue to one
// worker. A batch never spans two inputs.
struct ChunkTask {
  uint64_t id = 0;          // names the chunk file
  uint64_t file_index = 0;  // position of its input in the input list
  std::vector<std::string> docs;  // the counted part of each (counted_part)
};

struct ChunkBuildStats {
  uint64_t chunk_count = 0;  // ids handed out: the run's chunks are 0 .. chunk_count - 1
  uint64_t docs = 0;         // documents counted, those of reused chunks included
  uint64_t reused = 0;       // chunks taken over from disk (resume)
  uint64_t recounted = 0;    // damaged or foreign chunks counted again (resume)
  SkippedRecords skipped;    // records of the inputs that gave no text
};

// Bytes after which an input's batch is closed: the input's size split into
// 64 parts, kept within 8 MiB and 128 MiB; 8 MiB for a size of 0. It follows
// the input alone, never the thread count, so the batches (and with them
// every cut of a batch's table) are the same on any machine, and a resume
// may run on any number of threads.
uint64_t input_byte_budget(uint64_t input_size);

// The queue's capacity: queue_capacity, or the larger of 16 and 4 x threads
// when that is 0.
uint64_t task_queue_capacity(const Config& config);

// Counts `inputs` into the chunk files of config.chunk_dir with
// config.threads (at least 1) workers, calling process_text(text, table,
// docs, since_cut, local_cap) for each document's counted part (a batch
// still closes by the documents' whole sizes); with `prescan_records` the
// records are counted first for the progress total. With `resume`, a chunk
// whose file reads whole and sound (header and records, as the merge reads
// it) and whose header counts as many documents as its batch holds is taken
// over; any other is counted again and replaced. True
// with `stats`; false with the first failure's message (a failed read of an
// input replaces a worker's message, since the reader's failure is the cause
// to fix):
// "no files to process", "internal: process_text callback is empty",
// no_text_records_message when no input gave a text, "failed to scan input file: " or
// "failed to read input file: " + id when the reader gave no message,
// "failed to write chunk: " + path (and the reason when one is known),
// "out of memory while starting counting thread N of M" (no room left for
// a thread), "failed to start counting thread N of M: ...",
// or "out of memory while reading input file: " + id (or "counting input
// file: "; any other exception the standard library throws is reported as
// "unexpected failure while ...").
// Every thread started is joined before it returns; chunks written stay.
// With `chunk_folder`, the chunks are written into that held folder (the
// chunk folder, opened once by the job), whatever stands at its name now.
bool build_count_chunks(const Config& config, const std::vector<InputSource>& inputs,
                        uint64_t local_cap, const ProcessTextFn& process_text,
                        ChunkBuildStats& stats, std::string& err,
                        const HeldFolder* chunk_folder = nullptr);
