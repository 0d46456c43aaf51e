#include "python/tokenizer_bindings.h"

#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/caught_failure.h"
#include "base/job_threads.h"
#include "python/corpus_tensors.h"
#include "python/docstrings.h"  // made from vornix_cpp.pyi by the build
#include "python/torch_tensors.h"
#include "python/user_warnings.h"
#include "tokenize/settings_warnings.h"
#include "tokenizer/tokenizer_encoder.h"

namespace py = pybind11;
using vornix::tokenize::TokenizerEncoder;
using vornix::tokenize::TokenPieceCache;

namespace {

using Ids = std::vector<uint32_t>;

// -1 for an empty token (none is added); else its id. Throws
// std::runtime_error "<role> token not found in tokenizer: <token>".
int64_t special_token_id(const TokenizerEncoder& encoder, const std::string& token,
                         const char* role) {
  if (token.empty()) return -1;
  uint32_t id = 0;
  if (!encoder.token_to_id(token, id)) {
    throw std::runtime_error(std::string(role) + " token not found in tokenizer: " + token);
  }
  return id;
}

// `value` as the Python object `Annotated` names, made here rather than by
// the binding layer: that reports a result it has no memory for as a
// TypeError ("Unable to convert function return value"), the MemoryError
// only its cause. A failure here raises the MemoryError itself (the
// module's translator does so for a container pybind11 could not
// allocate). Needs the interpreter lock.
template <class Annotated, class T>
Annotated python_result(T&& value) {
  py::object result = py::cast(std::forward<T>(value));
  if (!result) throw py::error_already_set();
  return py::reinterpret_steal<Annotated>(result.release());
}

// `work()` run without the interpreter lock, its result then made the
// Python object `Annotated` names with it.
template <class Annotated, class Work>
Annotated released_result(const Work& work) {
  auto value = [&] {
    py::gil_scoped_release release;
    return work();
  }();
  return python_result<Annotated>(std::move(value));
}

using IdList = py::typing::List<py::int_>;

// The piece cache is emptied whole after a text that leaves it holding more
// than this many pieces or about this many bytes (the ids do not change; a
// piece is only encoded again).
constexpr size_t kCacheMaxEntries = size_t{1} << 19;
constexpr size_t kCacheMaxBytes = size_t{128} << 20;

// One loaded model with its own piece cache. Python threads may call into
// one object at once (several members run without the interpreter lock), so
// `mutex` guards the encoder and the cache: members that only read the
// encoder share it; encoding (which writes the cache) and load take it
// alone. The mutex is only ever held around plain C++ work, never while
// waiting for the interpreter lock, so the two locks cannot deadlock.
class PythonTokenizer {
 public:
  PythonTokenizer() = default;
  explicit PythonTokenizer(const std::string& path) { load(path); }

  // Replaces the model and empties the cache. Throws std::runtime_error with
  // the loader's message on failure, leaving model, path and cache as they
  // were. What the loader says of the file is a UserWarning, given before
  // anything changes, so that one raised as an error refuses the load too.
  // Runs with the interpreter lock held.
  void load(const std::string& path) {
    claim_thread_runtime();
    TokenizerEncoder fresh;
    std::string err;
    if (!fresh.load(path, err)) throw std::runtime_error(err);
    if (!fresh.load_warning.empty() && PyErr_WarnEx(PyExc_UserWarning, fresh.load_warning.c_str(), 1) != 0) {
      throw py::error_already_set();
    }
    std::unique_lock lock(mutex_);
    encoder_ = std::move(fresh);
    path_ = path;
    empty_cache();
  }

  std::string tokenizer_path() const {
    claim_thread_runtime();
    std::shared_lock lock(mutex_);
    return path_;
  }
  uint64_t vocab_size() const {
    claim_thread_runtime();
    std::shared_lock lock(mutex_);
    return encoder_.vocab_size();
  }
  std::string model_name() const {
    claim_thread_runtime();
    std::shared_lock lock(mutex_);
    return encoder_.model_name();
  }
  std::optional<uint32_t> token_to_id(const std::string& token) const {
    claim_thread_runtime();
    std::shared_lock lock(mutex_);
    uint32_t id = 0;
    if (!encoder_.token_to_id(token, id)) return std::nullopt;
    return id;
  }
  std::string id_to_token(uint32_t id) const {
    claim_thread_runtime();
    std::shared_lock lock(mutex_);
    return encoder_.id_to_token(id);
  }
  // Throw std::runtime_error naming the file's decoder when decoding cannot
  // follow it.
  std::string decode(const Ids& ids, bool skip_special, bool clean_up) const {
    claim_thread_runtime();
    std::shared_lock lock(mutex_);
    require_loaded();
    if (!encoder_.decoder.refusal.empty()) throw std::runtime_error(encoder_.decoder.refusal);
    return encoder_.decode(ids, skip_special, clean_up);
  }
  std::vector<std::string> decode_batch(const std::vector<Ids>& batch, bool skip_special,
                                        bool clean_up) const {
    claim_thread_runtime();
    std::shared_lock lock(mutex_);
    require_loaded();
    if (!encoder_.decoder.refusal.empty()) throw std::runtime_error(encoder_.decoder.refusal);
    return encoder_.decode_batch(batch, skip_special, clean_up);
  }

  // The ids of `text`, framed by the BOS and EOS ids when those tokens are
  // given. Throws std::runtime_error naming a token that is not in the
  // vocabulary (BOS checked first), after the cache reset, before encoding.
  Ids encode(const std::string& text, const std::string& bos_token, const std::string& eos_token,
             bool reset_cache) {
    claim_thread_runtime();
    std::unique_lock lock(mutex_);
    require_loaded();
    if (reset_cache) empty_cache();
    const int64_t bos = special_token_id(encoder_, bos_token, "bos");
    const int64_t eos = special_token_id(encoder_, eos_token, "eos");
    Ids ids;
    encode_framed(text, bos, eos, ids);
    return ids;
  }

  // encode() of each text with one token lookup for the whole batch; one
  // row per text, empty texts included.
  std::vector<Ids> encode_batch(const std::vector<std::string>& texts, const std::string& bos_token,
                                const std::string& eos_token, bool reset_cache) {
    claim_thread_runtime();
    std::unique_lock lock(mutex_);
    require_loaded();
    if (reset_cache) empty_cache();
    const int64_t bos = special_token_id(encoder_, bos_token, "bos");
    const int64_t eos = special_token_id(encoder_, eos_token, "eos");
    std::vector<Ids> rows(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) encode_framed(texts[i], bos, eos, rows[i]);
    return rows;
  }

  // A one-dimensional tensor of encode()'s ids. The dtype name is checked
  // only after encoding; import and torch errors pass through unchanged.
  py::object encode_to_torch(const std::string& text, const std::string& bos_token,
                             const std::string& eos_token, const std::string& dtype,
                             bool reset_cache) {
    const Ids ids = encode(text, bos_token, eos_token, reset_cache);
    py::module_ torch = py::module_::import("torch");
    return vornix::python::ids_tensor(torch, vornix::python::torch_dtype(torch, dtype), ids);
  }

  // {"input_ids": rows padded with pad_id to the longest, "lengths": int64
  // row lengths before padding}. Same order of checks as encode_to_torch.
  py::dict encode_batch_to_torch(const std::vector<std::string>& texts, const std::string& bos_token,
                                 const std::string& eos_token, int64_t pad_id,
                                 const std::string& dtype, bool reset_cache) {
    const std::vector<Ids> rows = encode_batch(texts, bos_token, eos_token, reset_cache);
    std::vector<int64_t> lengths;
    lengths.reserve(rows.size());
    for (const Ids& row : rows) lengths.push_back(static_cast<int64_t>(row.size()));
    py::module_ torch = py::module_::import("torch");
    const vornix::python::TorchDtype dtype_object = vornix::python::torch_dtype(torch, dtype);
    py::dict out;
    out["input_ids"] = vornix::python::padded_ids_tensor(torch, dtype_object, rows, pad_id);
    out["lengths"] = vornix::python::int64_tensor(lengths);
    return out;
  }

  // {"token_ids", "doc_offsets", "doc_lengths", "num_docs", "num_skipped",
  // "sources"} of every kept document of `inputs` (see corpus_tensors.h).
  // The interpreter lock stays held, as for every tensor member; the object
  // is locked only while the corpus is read, never around calls into
  // Python. A failure raises before any tensor is made.
  py::dict tokenize_inputs_to_torch(const std::vector<std::string>& inputs,
                                    const std::string& text_field, uint64_t min_chars,
                                    uint64_t max_chars, const std::string& bos_token,
                                    const std::string& eos_token, const std::string& dtype,
                                    bool reset_cache) {
    claim_thread_runtime();
    {
      std::shared_lock lock(mutex_);
      require_loaded();
    }
    const std::string bounds =
        vornix::tokenize::document_bounds_warning(min_chars, max_chars, SettingNames::members);
    if (!bounds.empty()) vornix::python::warn_user({bounds});
    vornix::python::CorpusTokens tokens;
    {
      std::unique_lock lock(mutex_);
      if (reset_cache) empty_cache();
      const int64_t bos = special_token_id(encoder_, bos_token, "bos");
      const int64_t eos = special_token_id(encoder_, eos_token, "eos");
      std::string err;
      const bool ok = vornix::python::read_corpus_tokens(
          inputs, text_field, {min_chars, max_chars},
          [&](const std::string& text, Ids& ids) { encode_framed(text, bos, eos, ids); }, tokens,
          err);
      if (!ok && says_out_of_memory(err)) {
        PyErr_SetString(PyExc_MemoryError, err.c_str());
        throw py::error_already_set();
      }
      if (!ok) throw std::runtime_error(err);
    }
    if (tokens.passed_over.count != 0) {
      vornix::python::warn_user({skipped_records_warning(text_field, tokens.passed_over)});
    }
    return vornix::python::corpus_tensors(tokens, dtype);
  }

  // Test hook: (pieces, bytes) the cache holds now.
  std::pair<size_t, size_t> piece_cache_size() const {
    claim_thread_runtime();
    std::unique_lock lock(mutex_);
    return {cache_.size(), cache_.bytes()};
  }

 private:
  // Encoding or decoding with the empty model gives empty results that look
  // like a tokenizer's answer. Caller holds `mutex_`.
  void require_loaded() const {
    if (path_.empty()) {
      throw std::runtime_error(
          "no tokenizer file is loaded: give Tokenizer the path of a tokenizer.json or call load(path) "
          "first");
    }
  }

  // The members below: caller holds `mutex_` alone.
  void encode_framed(const std::string& text, int64_t bos, int64_t eos, Ids& ids) {
    if (bos != -1) ids.push_back(static_cast<uint32_t>(bos));
    encoder_.encode_text_append(text, cache_, ids);
    if (eos != -1) ids.push_back(static_cast<uint32_t>(eos));
    bound_cache();
  }

  void bound_cache() {
    if (cache_.size() > kCacheMaxEntries || cache_.bytes() > kCacheMaxBytes) empty_cache();
  }

  // Releases the table and arena too, so memory goes back after a large batch.
  void empty_cache() { TokenPieceCache().swap(cache_); }

  TokenizerEncoder encoder_;
  TokenPieceCache cache_;
  std::string path_;
  mutable std::shared_mutex mutex_;
};

}  // namespace

namespace vornix::python {

void bind_tokenizer(py::module_& m) {
  using release = py::call_guard<py::gil_scoped_release>;
  // Flags take True or False only; None, 0.0 or 1 raise TypeError.
  const auto flag = [](const char* name) { return py::arg(name).noconvert(); };
  py::class_<PythonTokenizer>(m, "Tokenizer", doc::Tokenizer)
      .def(py::init<>(), doc::Tokenizer_init_1)
      .def(py::init<const std::string&>(), py::arg("tokenizer_path"), doc::Tokenizer_init_2)
      .def("load", &PythonTokenizer::load, py::arg("tokenizer_path"), doc::Tokenizer_load)
      .def_property_readonly("tokenizer_path", &PythonTokenizer::tokenizer_path,
                             doc::Tokenizer_tokenizer_path)
      .def_property_readonly(
          "vocab_size", [](const PythonTokenizer& self) { return python_result<py::int_>(self.vocab_size()); },
          doc::Tokenizer_vocab_size)
      .def_property_readonly("model_name", &PythonTokenizer::model_name,
                             doc::Tokenizer_model_name)
      .def(
          "token_to_id",
          [](const PythonTokenizer& self, const std::string& token) {
            return python_result<py::typing::Optional<py::int_>>(self.token_to_id(token));
          },
          py::arg("token"), doc::Tokenizer_token_to_id)
      .def(
          "encode",
          [](PythonTokenizer& self, const std::string& text, const std::string& bos, const std::string& eos,
             bool reset_cache) {
            return released_result<IdList>([&] { return self.encode(text, bos, eos, reset_cache); });
          },
          py::arg("text"), py::arg("bos_token") = "", py::arg("eos_token") = "", flag("reset_cache") = false,
          doc::Tokenizer_encode)
      .def(
          "encode_batch",
          [](PythonTokenizer& self, const std::vector<std::string>& texts, const std::string& bos,
             const std::string& eos, bool reset_cache) {
            return released_result<py::typing::List<IdList>>(
                [&] { return self.encode_batch(texts, bos, eos, reset_cache); });
          },
          py::arg("texts"), py::arg("bos_token") = "", py::arg("eos_token") = "", flag("reset_cache") = false,
          doc::Tokenizer_encode_batch)
      .def("encode_to_torch", &PythonTokenizer::encode_to_torch, py::arg("text"),
           py::arg("bos_token") = "", py::arg("eos_token") = "", py::arg("dtype") = "int64",
           flag("reset_cache") = false, doc::Tokenizer_encode_to_torch)
      .def("encode_batch_to_torch", &PythonTokenizer::encode_batch_to_torch, py::arg("texts"),
           py::arg("bos_token") = "", py::arg("eos_token") = "", py::arg("pad_id") = 0,
           py::arg("dtype") = "int64", flag("reset_cache") = false,
           doc::Tokenizer_encode_batch_to_torch)
      .def("tokenize_inputs_to_torch", &PythonTokenizer::tokenize_inputs_to_torch,
           py::arg("inputs"), py::arg("text_field") = "text", py::arg("min_chars") = 1,
           py::arg("max_chars") = 20000, py::arg("bos_token") = "", py::arg("eos_token") = "",
           py::arg("dtype") = "int64", flag("reset_cache") = false,
           doc::Tokenizer_tokenize_inputs_to_torch)
      .def("decode", &PythonTokenizer::decode, py::arg("token_ids"),
           flag("skip_special_tokens") = false, flag("clean_up_tokenization_spaces") = true,
           release(), doc::Tokenizer_decode)
      .def(
          "decode_batch",
          [](const PythonTokenizer& self, const std::vector<Ids>& batch, bool skip_special, bool clean_up) {
            return released_result<py::typing::List<py::str>>(
                [&] { return self.decode_batch(batch, skip_special, clean_up); });
          },
          py::arg("token_ids_batch"), flag("skip_special_tokens") = false,
          flag("clean_up_tokenization_spaces") = true, doc::Tokenizer_decode_batch)
      .def("id_to_token", &PythonTokenizer::id_to_token, py::arg("id"), doc::Tokenizer_id_to_token,
           release())
      .def_property_readonly("_piece_cache_size", [](const PythonTokenizer& self) {
        return python_result<py::tuple>(self.piece_cache_size());
      });
}

}  // namespace vornix::python
