#include "json_writer.h"

#include <rapidjson/prettywriter.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace ballplate {
namespace {

// The output stream that RapidJSON's writer asks for, buffered into the sink.
class SinkStream {
 public:
  using Ch = char;
  explicit SinkStream(const ByteSink& sink) : sink_(sink) { buffer_.reserve(kSize); }
  void Put(char c) {
    buffer_.push_back(c);
    if (buffer_.size() >= kSize) Drain();
  }
  void Flush() {}
  void Drain() {
    if (buffer_.empty()) return;
    sink_(buffer_);
    buffer_.clear();
  }

 private:
  static constexpr size_t kSize = 1 << 16;
  const ByteSink& sink_;
  std::string buffer_;
};

// Whether `byte` may follow as the `index`-th byte (from 1) of the sequence
// that `lead` starts (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool Continues(unsigned char lead, size_t index, unsigned char byte) {
  if (byte < 0x80 || byte > 0xBF) return false;
  if (index != 1) return true;
  if (lead == 0xE0) return byte >= 0xA0;
  if (lead == 0xED) return byte <= 0x9F;
  if (lead == 0xF0) return byte >= 0x90;
  if (lead == 0xF4) return byte <= 0x8F;
  return true;
}

// How many bytes the sequence that `lead` starts has; 0 when it starts none.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = SequenceLength(lead);
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t good = 1;
    while (good < length && i + good < text.size() &&
           Continues(lead, good, static_cast<unsigned char>(text[i + good]))) {
      ++good;
    }
    if (good == length) {
      out.append(text.substr(i, length));
    } else {
      // Cut short: the sequence so far is one replacement, and the byte that
      // cut it (if any) is read again as the start of what follows.
      out += kReplacement;
    }
    i += good;
  }
  return out;
}

struct JsonWriter::Impl {
  explicit Impl(const ByteSink& sink) : stream(sink), writer(stream) {
    writer.SetIndent(' ', 2);
  }
  SinkStream stream;
  rapidjson::PrettyWriter<SinkStream> writer;
};

JsonWriter::JsonWriter(const ByteSink& sink) : impl_(std::make_unique<Impl>(sink)) {}
JsonWriter::~JsonWriter() = default;

void JsonWriter::StartObject() { impl_->writer.StartObject(); }
void JsonWriter::EndObject() { impl_->writer.EndObject(); }
void JsonWriter::StartArray() { impl_->writer.StartArray(); }
void JsonWriter::EndArray() { impl_->writer.EndArray(); }

void JsonWriter::Key(std::string_view key) {
  impl_->writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
}

void JsonWriter::String(std::string_view text) {
  const std::string valid = ValidUtf8(text);
  impl_->writer.String(valid.data(), static_cast<rapidjson::SizeType>(valid.size()));
}

void JsonWriter::Double(double value) {
  if (std::isfinite(value)) {
    impl_->writer.Double(value);
  } else {
    impl_->writer.Null();
  }
}

void JsonWriter::Single(float value) {
  if (!std::isfinite(value)) {
    impl_->writer.Null();
    return;
  }
  char text[32];
  char* end = std::to_chars(text, text + sizeof text - 2, value).ptr;
  if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
    *end++ = '.';
    *end++ = '0';
  }
  impl_->writer.RawValue(text, static_cast<size_t>(end - text), rapidjson::kNumberType);
}

void JsonWriter::Int(int64_t value) { impl_->writer.Int64(value); }
void JsonWriter::Unsigned(uint64_t value) { impl_->writer.Uint64(value); }
void JsonWriter::Bool(bool value) { impl_->writer.Bool(value); }
void JsonWriter::Null() { impl_->writer.Null(); }

void JsonWriter::Finish() {
  impl_->stream.Put('\n');
  impl_->stream.Drain();
}

}  // namespace ballplate
