#include "option_table.h"

#include <gtest/gtest.h>

namespace ballplate {
namespace {

TEST(SynopsisText, NamesTheOptionsOfEachLineInTheTablesOrder) {
  const std::vector<OptionHelp> options = {
      {"--dir", "DIR", {"the folder"}, 1},
      {"--quiet", "", {"say less"}, 2},
      {"--late", "", {"shown on line 1, after --dir"}, 1},
      {"--help-only", "", {"not in the synopsis"}, 0},
      {"--json", "FILE", {"write JSON"}, 2},
      {"--far", "N", {"after a line without options"}, 4},
  };
  EXPECT_EQ(SynopsisText("prog", options),
            "Usage: prog [--dir DIR] [--late]\n"
            "       [--quiet] [--json FILE]\n"
            "       [--far N]\n");
}

TEST(SynopsisText, WritesEachOptionInItsForm) {
  // A choice between one option and two others, across a line end.
  const std::vector<OptionHelp> options = {
      {"--count", "N", {"a count"}, 1, "[% |"},
      {"--from", "TIME", {"a start"}, 1, "%"},
      {"--to", "TIME", {"an end"}, 2, "%]"},
      {"--fast", "", {"faster"}, 2},
  };
  EXPECT_EQ(SynopsisText("prog", options),
            "Usage: prog [--count N | --from TIME\n"
            "       --to TIME] [--fast]\n");
  EXPECT_EQ(SynopsisText("prog", {}), "Usage: prog\n");
}

TEST(OptionListText, StartsTheHelpInOneColumnUnlessTheOptionIsWider) {
  struct Case {
    const char* name;
    OptionHelp option;
    const char* line;
  } cases[] = {
      {"flag", {"--strict", "", {"fail"}}, "  --strict      fail\n"},
      {"13 wide", {"--record", "FILE", {"write"}}, "  --record FILE write\n"},
      {"14 wide", {"--machine", "NAME", {"the machine"}}, "  --machine NAME  the machine\n"},
      {"wider", {"--geometry-page", "FILE", {"a page"}}, "  --geometry-page FILE  a page\n"},
      {"further lines under the column",
       {"--measured-at", "TIME", {"when the check", "was measured", "(ISO 8601)"}},
       "  --measured-at TIME  when the check\n"
       "                was measured\n"
       "                (ISO 8601)\n"},
  };
  const std::string standard = "  --help        show this text\n"
                               "  --version     show the version\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OptionListText({&c.option, 1}), c.line + standard);
  }
}

TEST(OptionListText, ListsTheOptionsInOrderThoseMarkedLastAfterTheOthers) {
  const std::vector<OptionHelp> options = {
      {"--dir", "DIR", {"the folder"}, 1},
      {"--record", "FILE", {"the drawing as text"}, 1, "[%]", true},
      {"--dpi", "N", {"the resolution"}, 0},
      {"--trace", "", {"every step"}, 0, "[%]", true},
  };
  EXPECT_EQ(OptionListText(options),
            "  --dir DIR     the folder\n"
            "  --dpi N       the resolution\n"
            "  --record FILE the drawing as text\n"
            "  --trace       every step\n"
            "  --help        show this text\n"
            "  --version     show the version\n");
}

// A typo gets the nearest name; an argument near to none gets no guess.
TEST(NearestName, SuggestsTheOptionATypoMeant) {
  const std::vector<std::string> names = {"--dir", "--dpi", "--json", "--png", "--pdf",
                                          "--annotate", "--history", "--help", "--since"};
  const struct {
    const char* given;
    const char* nearest;
  } cases[] = {
      {"--anotate", "--annotate"},      // a letter dropped
      {"--histroy", "--history"},       // two neighbours swapped
      {"-dir", "--dir"},                // a dash short
      {"dir", "--dir"},                 // no dash at all
      {"--anotate=yes", "--annotate"},  // with a value
      {"--jsno", "--json"},
      {"--sinse", "--since"},
      {"--HISTORY", ""},                // case counts: seven changes
      {"--dri", "--dir"},               // as near to --dpi: the first in the table
      {"--dpx", "--dpi"},
      {"--xyz", ""},
      {"--", ""},
      {"stray", ""},
      {"--annotations", ""},            // four edits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NearestName(c.given, names), c.nearest) << c.given;
  }
  EXPECT_EQ(UnknownArgument("--histroy", names),
            "unknown argument \"--histroy\"; did you mean --history?");
  EXPECT_EQ(UnknownArgument("--xyz", names), "unknown argument \"--xyz\"");
}

}  // namespace
}  // namespace ballplate
