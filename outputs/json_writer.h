// A JSON document written as it is produced: no document is held in memory,
// so that the results of half a million pairs cost no more than their bytes
// in a buffer. Pretty-printed with an indent of two, records of long arrays
// on one line each; the caller writes the keys of an object in the order
// they are to appear.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "eval_folder.h"

namespace ballplate {

class JsonWriter {
 public:
  // Hands the text to `sink` in pieces of some 64 KiB.
  explicit JsonWriter(const ByteSink& sink);
  ~JsonWriter();
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void StartObject();
  void EndObject();
  void StartArray();
  void EndArray();
  void Key(std::string_view key);

  // Text as UTF-8, which every text is from where it entered (TextAsUtf8);
  // bytes that are not UTF-8 all the same become U+FFFD.
  void String(std::string_view text);
  // The shortest text that reads back to the same double; null when the
  // value is not finite.
  void Double(double value);
  // The shortest text that reads back to the same single-precision value
  // (0.55, not the 0.550000011920929 of the double it converts to), with
  // ".0" after a whole number; null when the value is not finite.
  void Single(float value);
  void Int(int64_t value);
  void Unsigned(uint64_t value);
  void Bool(bool value);
  void Null();

  // A key and its value in one call.
  void StringField(std::string_view key, std::string_view text) { Key(key); String(text); }
  void DoubleField(std::string_view key, double value) { Key(key); Double(value); }
  void SingleField(std::string_view key, float value) { Key(key); Single(value); }
  void IntField(std::string_view key, int64_t value) { Key(key); Int(value); }
  void BoolField(std::string_view key, bool value) { Key(key); Bool(value); }

  // A record of a long array (an object of plain values) on a line of its
  // own, without spaces: every call in between writes into it. Half a
  // million pairs then take a third fewer bytes and lines than indented.
  void StartRecord();
  void EndRecord();

  // Ends the document with a line feed and hands the rest to the sink.
  void Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ballplate
