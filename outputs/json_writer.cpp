#include "json_writer.h"

#include <rapidjson/prettywriter.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "text_lines.h"

namespace ballplate {
namespace {

// The output stream that RapidJSON's writer asks for, buffered into the
// sink. The writer reserves room before it writes a run of characters
// (PutReserve, then PutUnsafe without a check per character); the free
// functions below, found by argument-dependent lookup, are that protocol.
class SinkStream {
 public:
  using Ch = char;
  explicit SinkStream(const ByteSink& sink) : sink_(sink), buffer_(kSize) {}
  void Put(char c) {
    if (used_ == buffer_.size()) Drain();
    buffer_[used_++] = c;
  }
  void Flush() {}
  // Makes room for `count` characters.
  void Reserve(size_t count) {
    if (buffer_.size() - used_ >= count) return;
    Drain();
    if (count > buffer_.size()) buffer_.resize(count);
  }
  void PutUnchecked(char c) { buffer_[used_++] = c; }
  void Write(const char* text, size_t count) {
    Reserve(count);
    std::copy(text, text + count, buffer_.data() + used_);
    used_ += count;
  }
  void Drain() {
    if (used_ == 0) return;
    sink_(std::string_view(buffer_.data(), used_));
    used_ = 0;
  }

 private:
  static constexpr size_t kSize = 1 << 16;
  const ByteSink& sink_;
  std::vector<char> buffer_;
  size_t used_ = 0;
};

void PutReserve(SinkStream& stream, size_t count) { stream.Reserve(count); }
void PutUnsafe(SinkStream& stream, char c) { stream.PutUnchecked(c); }
// The indent of a pretty-printed line.
void PutN(SinkStream& stream, char c, size_t n) {
  stream.Reserve(n);
  for (size_t k = 0; k < n; ++k) stream.PutUnchecked(c);
}

// RapidJSON's pretty writer, which places the commas, line ends and indents,
// with more calls: a value (or a key) whose JSON text is known already,
// copied as it is rather than byte by byte as RawValue does; and the place
// of a value that another writer writes (Open, then Close).
class Writer : public rapidjson::PrettyWriter<SinkStream> {
 public:
  explicit Writer(SinkStream& stream) : PrettyWriter(stream) {}
  void Text(rapidjson::Type type, const char* text, size_t length) {
    PrettyPrefix(type);
    os_->Write(text, length);
    EndValue(true);
  }
  void Open(rapidjson::Type type) { PrettyPrefix(type); }
  void Close() { EndValue(true); }
};

// RapidJSON's compact writer, for a record on one line, with the same Text.
class CompactWriter : public rapidjson::Writer<SinkStream> {
 public:
  explicit CompactWriter(SinkStream& stream) : rapidjson::Writer<SinkStream>(stream) {}
  void Text(rapidjson::Type type, const char* text, size_t length) {
    Prefix(type);
    os_->Write(text, length);
    EndValue(true);
  }
};

}  // namespace

struct JsonWriter::Impl {
  explicit Impl(const ByteSink& sink) : stream(sink), writer(stream), compact(stream) {
    writer.SetIndent(' ', 2);
  }
  // Calls `write` with the writer of the value at hand: the record's while
  // one is open, else the pretty one.
  template <class Write>
  void With(Write write) {
    if (in_record) {
      write(compact);
    } else {
      write(writer);
    }
  }
  SinkStream stream;
  Writer writer;
  CompactWriter compact;
  bool in_record = false;
};

JsonWriter::JsonWriter(const ByteSink& sink) : impl_(std::make_unique<Impl>(sink)) {}
JsonWriter::~JsonWriter() = default;

void JsonWriter::StartObject() {
  impl_->With([](auto& writer) { writer.StartObject(); });
}
void JsonWriter::EndObject() {
  impl_->With([](auto& writer) { writer.EndObject(); });
}
void JsonWriter::StartArray() {
  impl_->With([](auto& writer) { writer.StartArray(); });
}
void JsonWriter::EndArray() {
  impl_->With([](auto& writer) { writer.EndArray(); });
}

void JsonWriter::StartRecord() {
  impl_->writer.Open(rapidjson::kObjectType);
  impl_->compact.Reset(impl_->stream);
  impl_->in_record = true;
  impl_->compact.StartObject();
}

void JsonWriter::EndRecord() {
  impl_->compact.EndObject();
  impl_->in_record = false;
  impl_->writer.Close();
}

void JsonWriter::Key(std::string_view key) {
  // Keys are the program's own ASCII names: written as they are, without
  // the escaping that a text of an input file needs.
  char quoted[64];
  if (key.size() + 2 > sizeof quoted) {
    impl_->With([&](auto& writer) { writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size())); });
    return;
  }
  quoted[0] = '"';
  std::copy(key.begin(), key.end(), quoted + 1);
  quoted[key.size() + 1] = '"';
  impl_->With([&](auto& writer) { writer.Text(rapidjson::kStringType, quoted, key.size() + 2); });
}

void JsonWriter::String(std::string_view text) {
  auto write = [&](std::string_view utf8) {
    impl_->With([&](auto& writer) {
      writer.String(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()));
    });
  };
  if (IsUtf8(text)) {  // no copy needed
    write(text);
  } else {
    write(ValidUtf8(text));
  }
}

void JsonWriter::Double(double value) {
  // RapidJSON's own shortest form (Grisu) is faster here than std::to_chars.
  impl_->With([&](auto& writer) { std::isfinite(value) ? writer.Double(value) : writer.Null(); });
}

void JsonWriter::Single(float value) {
  if (!std::isfinite(value)) {
    Null();
    return;
  }
  char text[32];
  char* end = std::to_chars(text, text + sizeof text - 2, value).ptr;
  // A whole number keeps a fraction, as RapidJSON writes a double's.
  if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
    *end++ = '.';
    *end++ = '0';
  }
  impl_->With([&](auto& writer) {
    writer.Text(rapidjson::kNumberType, text, static_cast<size_t>(end - text));
  });
}

void JsonWriter::Int(int64_t value) {
  impl_->With([&](auto& writer) { writer.Int64(value); });
}
void JsonWriter::Unsigned(uint64_t value) {
  impl_->With([&](auto& writer) { writer.Uint64(value); });
}
void JsonWriter::Bool(bool value) {
  impl_->With([&](auto& writer) { writer.Bool(value); });
}
void JsonWriter::Null() {
  impl_->With([](auto& writer) { writer.Null(); });
}

void JsonWriter::Finish() {
  impl_->stream.Put('\n');
  impl_->stream.Drain();
}

}  // namespace ballplate
