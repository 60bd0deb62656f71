// ErrText: the failure message of the running step.
#pragma once

#include <string>
#include <string_view>

namespace ballplate {

// Each step names itself here before it works, and some rename their later
// stages, so that a failure sheet shows the message of the step (or stage)
// that failed. Empty before the first step and after the report is saved.
class ErrText {
 public:
  void Set(std::string_view message) { text_ = message; }
  void Clear() { text_.clear(); }
  const std::string& Text() const { return text_; }
  bool Empty() const { return text_.empty(); }

 private:
  std::string text_;
};

}  // namespace ballplate
