// The --help text of a command line, made from its table of options: the
// synopsis and the list of options with their help.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ballplate {

// One option of a command line as --help shows it.
struct OptionHelp {
  std::string name;                // "--json"
  std::string value;               // "FILE"; empty for an option without a value
  std::vector<std::string> lines;  // its help in the list of options, a line each
  // The line of the synopsis that names it (1 the line of "Usage:"), or 0
  // for none; options of one line follow the table's order.
  int synopsis_line = 0;
  // How the synopsis names it: "%" stands for the name and the value, so
  // "[% |" opens a choice of two ("[--baseline N | --baseline-since TIME").
  std::string synopsis_form = "[%]";
  // Listed after the other options (and before --help and --version).
  bool listed_last = false;

  bool TakesValue() const { return !value.empty(); }
};

// "Usage: PROGRAM" and the options of synopsis line 1, then each further line
// that has options, indented under the first; each line ends with "\n".
std::string SynopsisText(std::string_view program, std::span<const OptionHelp> options);

// A line "  --name VALUE  help" per option, further lines of its help below the
// first, then --help and --version, which every command line has:
//   --dir DIR     the evaluation folder
//   --machine NAME  the machine checked (default: $BALLPLATE_MACHINE, else the
//                 host name)
std::string OptionListText(std::span<const OptionHelp> options);

// The name among `names` nearest to the argument `given`, when it is near
// enough to be a typo of it; "" when none is. Names and argument are
// compared without their leading dashes and without a value after "=", by
// the edits that turn one into the other (a letter added, dropped, changed,
// or two neighbours swapped): at most one for a name of up to four letters,
// two for a longer one. Of names equally near, the first.
std::string NearestName(std::string_view given, std::span<const std::string> names);

// "unknown argument \"--anotate\"", followed by "; did you mean
// --annotate?" when NearestName finds one.
std::string UnknownArgument(std::string_view given, std::span<const std::string> names);

}  // namespace ballplate
