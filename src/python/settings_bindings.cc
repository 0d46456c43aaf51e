#include "python/settings_bindings.h"

#include <pybind11/stl.h>

#include "tokenize/args.h"
#include "train/config.h"

namespace py = pybind11;

namespace vornix::python {
namespace {

// A flag attribute that takes only True or False: the binding layer's own
// conversion would read None, 0.0 or any object with a truth value, so that
// `resume = None` would silently turn resuming off. Integers are refused
// too, as floats are for the count attributes.
template <class Record>
void def_flag(py::class_<Record>& cls, const char* name, bool Record::*member) {
  cls.def_property(
      name, [member](const Record& record) { return record.*member; },
      py::cpp_function([member](Record& record, bool value) { record.*member = value; },
                       py::is_method(cls), py::arg("value").noconvert()));
}

}  // namespace

void bind_settings(py::module_& m) {
  // The classic enumeration type: any integer may be wrapped by calling the
  // type, but members compare equal only to members and an int is never
  // taken where a TrainerKind is expected.
  py::enum_<TrainerKind>(m, "TrainerKind")
      .value("byte_bpe", TrainerKind::byte_bpe)
      .value("bpe", TrainerKind::bpe)
      .value("wordpiece", TrainerKind::wordpiece)
      .value("unigram", TrainerKind::unigram);

  py::class_<Config> train_config(m, "TrainConfig");
  train_config.def(py::init<>())
      .def_readwrite("env_path", &Config::env_path)
      .def_readwrite("data_glob", &Config::data_glob)
      .def_readwrite("data_list", &Config::data_list)
      .def_readwrite("input_entries", &Config::input_entries)
      .def_readwrite("text_field", &Config::text_field)
      .def_readwrite("output_json", &Config::output_json)
      .def_readwrite("output_vocab", &Config::output_vocab)
      .def_readwrite("output_merges", &Config::output_merges)
      .def_readwrite("unk_token", &Config::unk_token)
      .def_readwrite("special_tokens", &Config::special_tokens)
      .def_readwrite("trainer", &Config::trainer)
      .def_readwrite("vocab_size", &Config::vocab_size)
      .def_readwrite("min_freq", &Config::min_freq)
      .def_readwrite("min_pair_freq", &Config::min_pair_freq)
      .def_readwrite("chunk_files", &Config::chunk_files)
      .def_readwrite("chunk_docs", &Config::chunk_docs)
      .def_readwrite("top_k", &Config::top_k)
      .def_readwrite("max_chars_per_doc", &Config::max_chars_per_doc)
      .def_readwrite("threads", &Config::threads)
      .def_readwrite("progress_interval_ms", &Config::progress_interval_ms)
      .def_readwrite("max_memory_mb", &Config::max_memory_mb)
      .def_readwrite("pair_max_entries", &Config::pair_max_entries)
      .def_readwrite("records_per_chunk", &Config::records_per_chunk)
      .def_readwrite("queue_capacity", &Config::queue_capacity)
      .def_readwrite("max_token_length", &Config::max_token_length)
      .def_readwrite("unigram_em_iters", &Config::unigram_em_iters)
      .def_readwrite("unigram_seed_multiplier", &Config::unigram_seed_multiplier)
      .def_readwrite("unigram_prune_ratio", &Config::unigram_prune_ratio)
      .def_readwrite("wordpiece_continuing_prefix", &Config::wordpiece_continuing_prefix);
  def_flag(train_config, "prescan_records", &Config::prescan_records);
  train_config.def_readwrite("chunk_dir", &Config::chunk_dir);
  def_flag(train_config, "resume", &Config::resume);
  def_flag(train_config, "write_vocab", &Config::write_vocab);
  def_flag(train_config, "write_merges", &Config::write_merges);

  using vornix::tokenize::Args;
  py::class_<Args> tokenize_args(m, "TokenizeArgs");
  tokenize_args.def(py::init<>())
      .def_readwrite("env_file", &Args::env_file)
      .def_readwrite("data_glob", &Args::data_glob)
      .def_readwrite("data_list", &Args::data_list)
      .def_readwrite("input_entries", &Args::input_entries)
      .def_readwrite("text_field", &Args::text_field)
      .def_readwrite("tokenizer_path", &Args::tokenizer_path)
      .def_readwrite("out_dir", &Args::out_dir)
      .def_readwrite("max_tokens_per_shard", &Args::max_tokens_per_shard)
      .def_readwrite("encode_batch_size", &Args::encode_batch_size)
      .def_readwrite("min_chars", &Args::min_chars)
      .def_readwrite("max_chars", &Args::max_chars)
      .def_readwrite("max_docs", &Args::max_docs);
  def_flag(tokenize_args, "add_eos", &Args::add_eos);
  tokenize_args.def_readwrite("eos_token", &Args::eos_token)
      .def_readwrite("bos_token", &Args::bos_token)
      .def_readwrite("progress_every", &Args::progress_every)
      .def_readwrite("threads", &Args::threads)
      .def_readwrite("cache_max_entries", &Args::cache_max_entries)
      .def_readwrite("max_memory_mb", &Args::max_memory_mb);
  def_flag(tokenize_args, "prescan_records", &Args::prescan_records);
  def_flag(tokenize_args, "resume", &Args::resume);
}

}  // namespace vornix::python
