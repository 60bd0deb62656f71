// A warning: input that is valid but probably not what the measuring routine
// meant. It never changes a result; with --strict it fails the run.
#pragma once

#include <string>

namespace ballplate {

struct Warning {
  std::string code;     // stable, for scripts: "missing-spheres"
  std::string file;     // the input file it is about
  long line = 0;        // its line (from 1); 0 for the file as a whole
  std::string message;  // what was seen and what it does to the results

  // "FILE:LINE: message", or "FILE: message" for the whole file.
  std::string Text() const {
    return file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + message;
  }
};

}  // namespace ballplate
