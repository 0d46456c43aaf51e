/*
 * Gives Python the settings records: an enumeration of trainer kinds and two classes whose
 * attributes read and write the fields of Config and Args directly, so a record filled in Python
 * is the very record a job is later given. Text fields go through the module's str-only
 * conversion, which the header pulls in before pybind11's own. Bool fields go through def_flag
 * instead of def_readwrite, so they refuse anything but True or False. Docstrings come from the
 * generated doc constants, one per name.
 */
#include "python/settings_bindings.h"

#include <pybind11/stl.h>

#include "python/docstrings.h"  // made from vornix_cpp.pyi by the build

#include "base/config.h"
#include "tokenize/args.h"

namespace py = pybind11;

namespace vornix::python {
namespace {

// A flag attribute that takes only True or False: the binding layer's own
// conversion would read None, 0.0 or any object with a truth value, so that
// `resume = None` would silently turn resuming off. Integers are refused
// too, as floats are for the count attributes.
template <class Record>
void def_flag(py::class_<Record>& cls, const char* name, bool Record::*member, const char* doc) {
  // Built by hand rather than with def_readwrite because only a cpp_function with an explicit
  // py::arg can carry noconvert. is_method(cls) makes that setter bind as a method, so the record
  // comes in as self and value is the only argument the check applies to. The member pointer is
  // captured by value, so one template serves every flag of every record type.
  cls.def_property(
      name, [member](const Record& record) { return record.*member; },
      py::cpp_function([member](Record& record, bool value) { record.*member = value; },
                       py::is_method(cls), py::arg("value").noconvert()),
      doc);
}

}  // namespace

// The stl.h include lets container fields cross as Python lists. pybind11 copies such a field on
// each read, so editing the returned list in place leaves the record unchanged; only assigning the
// attribute stores a new value.
void bind_settings(py::module_& m) {
  // The classic enumeration type: any integer may be wrapped by calling the
  // type, but members compare equal only to members and an int is never
  // taken where a TrainerKind is expected.
  py::enum_<TrainerKind>(m, "TrainerKind", doc::TrainerKind)
      .value("byte_bpe", TrainerKind::byte_bpe, doc::TrainerKind_byte_bpe)
      .value("bpe", TrainerKind::bpe, doc::TrainerKind_bpe)
      .value("wordpiece", TrainerKind::wordpiece, doc::TrainerKind_wordpiece)
      .value("unigram", TrainerKind::unigram, doc::TrainerKind_unigram);

  // Kept in a variable, not chained, so the def_flag calls below can reach the class between the
  // readwrite runs.
  py::class_<Config> train_config(m, "TrainConfig", doc::TrainConfig);
  // A default-constructed Config, so every attribute starts at the record's own defaults.
  train_config.def(py::init<>(), doc::TrainConfig_init)
      .def_readwrite("env_path", &Config::env_path, doc::TrainConfig_env_path)
      .def_readwrite("data_glob", &Config::data_glob, doc::TrainConfig_data_glob)
      .def_readwrite("data_list", &Config::data_list, doc::TrainConfig_data_list)
      .def_readwrite("input_entries", &Config::input_entries, doc::TrainConfig_input_entries)
      .def_readwrite("text_field", &Config::text_field, doc::TrainConfig_text_field)
      .def_readwrite("output_json", &Config::output_json, doc::TrainConfig_output_json)
      .def_readwrite("output_vocab", &Config::output_vocab, doc::TrainConfig_output_vocab)
      .def_readwrite("output_merges", &Config::output_merges, doc::TrainConfig_output_merges)
      .def_readwrite("unk_token", &Config::unk_token, doc::TrainConfig_unk_token)
      .def_readwrite("special_tokens", &Config::special_tokens, doc::TrainConfig_special_tokens)
      .def_readwrite("trainer", &Config::trainer, doc::TrainConfig_trainer)
      .def_readwrite("vocab_size", &Config::vocab_size, doc::TrainConfig_vocab_size)
      .def_readwrite("min_freq", &Config::min_freq, doc::TrainConfig_min_freq)
      .def_readwrite("min_pair_freq", &Config::min_pair_freq, doc::TrainConfig_min_pair_freq)
      .def_readwrite("chunk_files", &Config::chunk_files, doc::TrainConfig_chunk_files)
      .def_readwrite("chunk_docs", &Config::chunk_docs, doc::TrainConfig_chunk_docs)
      .def_readwrite("top_k", &Config::top_k, doc::TrainConfig_top_k)
      .def_readwrite("max_chars_per_doc", &Config::max_chars_per_doc,
                     doc::TrainConfig_max_chars_per_doc)
      .def_readwrite("threads", &Config::threads, doc::TrainConfig_threads)
      .def_readwrite("progress_interval_ms", &Config::progress_interval_ms,
                     doc::TrainConfig_progress_interval_ms)
      .def_readwrite("max_memory_mb", &Config::max_memory_mb, doc::TrainConfig_max_memory_mb)
      .def_readwrite("pair_max_entries", &Config::pair_max_entries,
                     doc::TrainConfig_pair_max_entries)
      .def_readwrite("records_per_chunk", &Config::records_per_chunk,
                     doc::TrainConfig_records_per_chunk)
      .def_readwrite("queue_capacity", &Config::queue_capacity, doc::TrainConfig_queue_capacity)
      .def_readwrite("max_token_length", &Config::max_token_length,
                     doc::TrainConfig_max_token_length)
      .def_readwrite("unigram_em_iters", &Config::unigram_em_iters,
                     doc::TrainConfig_unigram_em_iters)
      .def_readwrite("unigram_seed_multiplier", &Config::unigram_seed_multiplier,
                     doc::TrainConfig_unigram_seed_multiplier)
      .def_readwrite("unigram_prune_ratio", &Config::unigram_prune_ratio,
                     doc::TrainConfig_unigram_prune_ratio)
      .def_readwrite("wordpiece_continuing_prefix", &Config::wordpiece_continuing_prefix,
                     doc::TrainConfig_wordpiece_continuing_prefix);
  // prescan_records becomes a flag: an int such as 1 raises TypeError here, where def_readwrite
  // would have taken it.
  def_flag(train_config, "prescan_records", &Config::prescan_records,
           doc::TrainConfig_prescan_records);
  train_config.def_readwrite("chunk_dir", &Config::chunk_dir, doc::TrainConfig_chunk_dir);
  // resume, write_vocab and write_merges each keep the record's default until a real bool is
  // assigned.
  def_flag(train_config, "resume", &Config::resume, doc::TrainConfig_resume);
  def_flag(train_config, "write_vocab", &Config::write_vocab, doc::TrainConfig_write_vocab);
  def_flag(train_config, "write_merges", &Config::write_merges, doc::TrainConfig_write_merges);

  using vornix::tokenize::Args;
  // Same pattern as TrainConfig, over the tokenization job's Args record, whose name the
  // using-declaration shortens.
  py::class_<Args> tokenize_args(m, "TokenizeArgs", doc::TokenizeArgs);
  tokenize_args.def(py::init<>(), doc::TokenizeArgs_init)
      .def_readwrite("env_file", &Args::env_file, doc::TokenizeArgs_env_file)
      .def_readwrite("data_glob", &Args::data_glob, doc::TokenizeArgs_data_glob)
      .def_readwrite("data_list", &Args::data_list, doc::TokenizeArgs_data_list)
      .def_readwrite("input_entries", &Args::input_entries, doc::TokenizeArgs_input_entries)
      .def_readwrite("text_field", &Args::text_field, doc::TokenizeArgs_text_field)
      .def_readwrite("tokenizer_path", &Args::tokenizer_path, doc::TokenizeArgs_tokenizer_path)
      .def_readwrite("out_dir", &Args::out_dir, doc::TokenizeArgs_out_dir)
      .def_readwrite("max_tokens_per_shard", &Args::max_tokens_per_shard,
                     doc::TokenizeArgs_max_tokens_per_shard)
      .def_readwrite("encode_batch_size", &Args::encode_batch_size,
                     doc::TokenizeArgs_encode_batch_size)
      .def_readwrite("min_chars", &Args::min_chars, doc::TokenizeArgs_min_chars)
      .def_readwrite("max_chars", &Args::max_chars, doc::TokenizeArgs_max_chars)
      .def_readwrite("max_docs", &Args::max_docs, doc::TokenizeArgs_max_docs);
  // Registered through def_flag, so add_eos = None raises TypeError instead of reading as False.
  def_flag(tokenize_args, "add_eos", &Args::add_eos, doc::TokenizeArgs_add_eos);
  tokenize_args.def_readwrite("eos_token", &Args::eos_token, doc::TokenizeArgs_eos_token)
      .def_readwrite("bos_token", &Args::bos_token, doc::TokenizeArgs_bos_token)
      .def_readwrite("progress_every", &Args::progress_every, doc::TokenizeArgs_progress_every)
      .def_readwrite("threads", &Args::threads, doc::TokenizeArgs_threads)
      .def_readwrite("cache_max_entries", &Args::cache_max_entries,
                     doc::TokenizeArgs_cache_max_entries)
      .def_readwrite("max_memory_mb", &Args::max_memory_mb, doc::TokenizeArgs_max_memory_mb);
  def_flag(tokenize_args, "prescan_records", &Args::prescan_records,
           doc::TokenizeArgs_prescan_records);
  // resume_off is not bound; tokenize_binding fills it with the text "resume = False" on its own
  // copy of the record.
  def_flag(tokenize_args, "resume", &Args::resume, doc::TokenizeArgs_resume);
}

}  // namespace vornix::python
