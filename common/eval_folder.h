// The evaluation folder: the only place where the programs touch the disk.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ballplate {

class EvalFolder {
 public:
  explicit EvalFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}

  const std::filesystem::path& Dir() const { return dir_; }

  // The path of a file named as the input files name it: relative to the
  // folder, "\" or "/" between folders; each part is taken by its exact name
  // if it exists, otherwise by a name that differs only in case.
  std::filesystem::path Find(std::string_view name) const;

  // The whole content of a file; raises EvalError naming the file when it is
  // missing, a folder, or cannot be read.
  std::string Read(std::string_view name) const;

  // Replaces the file `name` (in the folder itself) atomically: the bytes go
  // to a temporary file beside it, which is then renamed over it. A failure
  // raises EvalError and leaves an existing file as it was.
  void Save(std::string_view name, std::string_view bytes) const;

 private:
  std::filesystem::path dir_;
};

// The folder that holds the running executable.
std::filesystem::path ExecutableFolder();

}  // namespace ballplate
