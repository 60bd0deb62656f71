#include "output_guard.h"

#include <sys/stat.h>

#include <optional>
#include <system_error>

#include "check_history.h"
#include "eval_error.h"
#include "history_store.h"
#include "text_lines.h"

namespace ballplate {
namespace {

namespace fs = std::filesystem;

// Where a path puts a file: its folder with links and "." and ".." resolved,
// and its name in that folder. Two paths with the same place name one file
// (a link named by a path is itself the file that is replaced).
struct Place {
  fs::path folder;
  std::string name;
  bool operator==(const Place&) const = default;
};

Place PlaceOf(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  absolute = absolute.lexically_normal();
  if (!absolute.has_filename()) absolute = absolute.parent_path();
  fs::path folder = fs::weakly_canonical(absolute.parent_path(), ec);
  if (ec) folder = absolute.parent_path();
  return {folder, absolute.filename().native()};
}

// What kind of existing file an output may not replace, or nothing.
const char* Unreplaceable(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return nullptr;
  if (S_ISDIR(info.st_mode)) return "is a folder";
  if (S_ISSOCK(info.st_mode)) return "is a socket";
  if (S_ISBLK(info.st_mode)) return "is a block device";
  return nullptr;
}

std::string Named(const RequestedOutput& output) {
  return output.option + " " + Printable(TextAsUtf8(output.path.native()));
}

// Why an existing file cannot be a history, or nothing: a history is a
// regular file (a link to one is fine) or does not exist yet.
const char* NoHistory(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return nullptr;
  return S_ISREG(info.st_mode) ? nullptr : "is not a regular file";
}

// A file as the system knows it, whatever name leads to it.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// The file a path leads to (`follow`: through a link), or nothing.
std::optional<FileId> IdOf(const fs::path& path, bool follow) {
  struct stat info {};
  if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

// A history is written in place, in the file its name leads to: through a
// link or under another name (a hard link) that file may be an input, the
// bitmap or an output of the run. Why it may not be the history, or nothing.
std::string HistoryIsAnotherFile(const fs::path& history, const RunOptions& options,
                                 const ReportLayout& layout,
                                 const std::vector<RequestedOutput>& outputs,
                                 const std::vector<std::pair<std::string, fs::path>>& inputs) {
  const std::optional<FileId> held = IdOf(history, true);
  if (!held) return "";
  const std::string named = "--history " + Printable(TextAsUtf8(history.native()));
  for (const auto& [name, path] : inputs) {
    if (IdOf(path, true) == held) return named + " is the input " + Printable(name) + " of the run";
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(options.dir, ec)) {
    const std::string name = entry.path().filename().native();
    for (const std::string* bitmap : {&layout.report_file, &layout.sheet_file}) {
      if (SameNameIgnoringCase(name, *bitmap) && IdOf(entry.path(), true) == held) {
        return named + " is the bitmap " + *bitmap;
      }
    }
  }
  // An output replaces what its name leads to; a link of that name is
  // replaced itself.
  for (const RequestedOutput& output : outputs) {
    if (output.option != "--history" && IdOf(output.path, false) == held) {
      return Named(output) + " and " + named + " name the same file";
    }
  }
  return "";
}

}  // namespace

std::vector<RequestedOutput> RequestedOutputs(const RunOptions& options) {
  std::vector<RequestedOutput> outputs;
  auto add = [&](const char* option, const std::optional<fs::path>& path) {
    if (path) outputs.push_back({option, *path});
  };
  add("--pdf", options.pdf_file);
  add("--svg", options.svg_file);
  add("--png", options.png_file);
  add("--csv", options.csv_file);
  add("--geometry-page", options.geometry_page);
  add("--record", options.record_file);
  add("--json", options.json_file);
  return outputs;
}

std::string OutputConflict(const RunOptions& options, const ReportLayout& layout) {
  std::vector<RequestedOutput> outputs = RequestedOutputs(options);
  // A history in an SQLite file is written like an output, and so are the
  // files SQLite keeps beside it: none may name an input, the bitmap or
  // another output.
  const std::optional<std::string> history = HistoryLocation(options);
  const bool history_file = history && !history::IsPostgresUri(*history);
  // What is shown of each: a file SQLite keeps beside the history is shown
  // by the history's name.
  std::vector<std::string> shown;
  for (const RequestedOutput& output : outputs) shown.push_back(Named(output));
  if (history_file) {
    const RequestedOutput file{"--history", *history};
    if (const char* fault = NoHistory(file.path)) return Named(file) + " " + fault;
    // SQLite keeps its files beside the file a link leads to.
    std::vector<std::string> names = {*history};
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(fs::absolute(file.path, ec), ec);
    if (!ec && real != fs::absolute(file.path, ec).lexically_normal()) names.push_back(real.native());
    for (const std::string& name : names) {
      outputs.push_back({"--history", name});
      for (const char* suffix : history::kSqliteCompanionSuffixes) {
        outputs.push_back({"--history", name + suffix});
      }
    }
    shown.resize(outputs.size(), Named(file));
  }
  if (outputs.empty()) return "";
  const EvalFolder folder(options.dir);
  std::vector<std::pair<std::string, Place>> inputs;
  std::vector<std::pair<std::string, fs::path>> input_paths;
  if (layout.input_names) {
    for (const std::string& name : layout.input_names(folder)) {
      if (name.find('\0') == std::string::npos) {
        inputs.emplace_back(name, PlaceOf(folder.Find(name)));
        input_paths.emplace_back(name, folder.Find(name));
      }
    }
  }
  if (history_file) {
    if (std::string conflict = HistoryIsAnotherFile(*history, options, layout, outputs, input_paths);
        !conflict.empty()) {
      return conflict;
    }
  }
  std::error_code ec;
  fs::path bitmap_dir = fs::weakly_canonical(fs::absolute(options.dir, ec), ec);
  if (ec) bitmap_dir = options.dir;
  std::vector<Place> places;
  for (size_t k = 0; k < outputs.size(); ++k) {
    const RequestedOutput& output = outputs[k];
    if (const char* kind = Unreplaceable(output.path)) return shown[k] + " " + kind;
    const Place place = PlaceOf(output.path);
    for (const auto& [name, input] : inputs) {
      // Inputs are found ignoring case when their exact name is missing: an
      // output of the exact name would be read in their place by later runs.
      if (place.folder == input.folder && SameNameIgnoringCase(place.name, input.name)) {
        return shown[k] + " names the input " + Printable(name) + " of the run";
      }
    }
    for (const std::string* bitmap : {&layout.report_file, &layout.sheet_file}) {
      if (place.folder == bitmap_dir && SameNameIgnoringCase(place.name, *bitmap)) {
        return shown[k] + " names the bitmap " + *bitmap;
      }
    }
    for (size_t i = 0; i < places.size(); ++i) {
      if (place == places[i]) {
        // The history's own files are different files of one output.
        const RequestedOutput& first = outputs[i];
        const bool both_history = first.option == "--history" && output.option == "--history";
        if (!both_history) {
          return shown[i] + " and " + shown[k] + " name the same file";
        }
      }
    }
    places.push_back(place);
  }
  return "";
}

}  // namespace ballplate
