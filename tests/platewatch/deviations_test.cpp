/*
 * Checks ComputeDeviations, which pairs nominal distances (parsed by ParseNominalDistances) with
 * measured ones along the pair sequence and writes each deviation as "i TO j = value" through a
 * ListingWriter. Each case captures that writer's output in memory. The deviation is measured
 * minus nominal in micrometres: 100.0025 mm measured against 100.0 mm nominal gives 2.5. The cases
 * cover pair and chain mode, the decimal mark, the DevMin/DevMax seeds, listings longer than one
 * buffer, and failures that stop the listing partway.
 */
#include "deviations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace ballplate::platewatch {
namespace {

using testing::CauseOf;
using testing::Crlf;

// What a ListingWriter wrote, collected in memory.
class MemoryStream {
 public:
  // data_ and size_ are declared before file_, so their initialisers run first and open_memstream
  // gets valid addresses to write into.
  MemoryStream() : file_(open_memstream(&data_, &size_)) {}
  ~MemoryStream() {
    // The stream is closed before data_ is freed, because closing writes the final bytes into that
    // buffer.
    std::fclose(file_);
    std::free(data_);
  }
  std::FILE* File() { return file_; }
  std::string Text() {
    // open_memstream updates data_ and size_ only on a flush or a close, so the text must be
    // flushed before it is read.
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
};

struct PairOutcome {
  Deviations deviations;
  std::string listing;
};

// Pair mode: the nominal lines and the measured distances of `n` spheres.
PairOutcome PairRun(long n, const std::vector<std::string>& nominal_lines,
            const std::vector<double>& measured, char decimal_mark = '.') {
  // The nominal text is joined with CRLF line ends. CountN is passed as text, and false selects
  // pair mode, so n spheres give n(n-1)/2 pairs.
  NominalDistances nominal =
      ParseNominalDistances("NOM.txt", Crlf(nominal_lines), std::to_string(n), false);
  MemoryStream out;
  PairOutcome run;
  {
    // The writer lives in its own scope so that the listing is finished and the writer is gone
    // before out.Text() reads the stream.
    ListingWriter listing(out.File(), decimal_mark);
    run.deviations = ComputeDeviations(nominal, {measured, 0}, listing);
    listing.Finish();
  }
  run.listing = out.Text();
  return run;
}

TEST(Deviations, ListingLines) {
  // The nominal text may use either decimal mark, but decimal_mark alone sets the mark in the
  // listing. In the full-precision case, 100.0 - 100.00012345678 mm is -0.12345678 µm, which is
  // listed as -0.1234568. In the last case, 12.5 mm against 0 gives 12500.
  struct Case {
    const char* name;
    std::string nominal;
    double measured;
    char decimal_mark;
    std::string line;
  } cases[] = {
      {"2.5 µm", "100.0", 100.0025, '.', "1 TO 2 = 2.5\n"},
      {"under a comma locale", "100.0", 100.0025, ',', "1 TO 2 = 2,5\n"},
      {"nominal written with a comma", "100,0", 100.0025, '.', "1 TO 2 = 2.5\n"},
      {"measured equal to nominal", "250.125", 250.125, '.', "1 TO 2 = 0\n"},
      {"every decimal of the nominal text counts", "100.00012345678", 100.0, '.',
       "1 TO 2 = -0.1234568\n"},
      {"the same with a comma", "100.00012345678", 100.0, ',', "1 TO 2 = -0,1234568\n"},
      {"a large deviation", "0", 12.5, '.', "1 TO 2 = 12500\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two spheres give the single pair 1 TO 2, so each case's listing is one line.
    EXPECT_EQ(PairRun(2, {c.nominal}, {c.measured}, c.decimal_mark).listing, c.line);
  }
}

TEST(Deviations, PairModeOrderAndExtremes) {
  // Three spheres pair as (1,2), (1,3), (2,3), and the nominal lines are read in that order. This
  // gives 100.001-100 = 1 µm, 199.998-200 = -2 µm and 100.0005-100 = 0.5 µm.
  PairOutcome run = PairRun(3, {"100", "200", "100"}, {100.001, 199.998, 100.0005});
  EXPECT_EQ(run.listing, "1 TO 2 = 1\n1 TO 3 = -2\n2 TO 3 = 0.5\n");
  EXPECT_EQ(run.deviations.Dev, (std::vector<float>{1, -2, 0.5}));
  EXPECT_EQ(run.deviations.DevMin, -2);
  EXPECT_EQ(run.deviations.DevMax, 1);
}

TEST(Deviations, ChainModeUsesTheRepeatedChain) {
  // In chain mode, CountN "2" repeats the three-step chain 10, 20, 30 into six steps. Each
  // measured value differs from its step by k µm, so the deviations run 1 to 6.
  NominalDistances nominal = ParseNominalDistances("NOM.txt", Crlf({"10", "20", "30"}), "2", true);
  MeasuredDistances measured{{10.001, 20.002, 30.003, 10.004, 20.005, 30.006}, 30.006};
  MemoryStream out;
  Deviations deviations;
  {
    ListingWriter listing(out.File(), '.');
    deviations = ComputeDeviations(nominal, measured, listing);
  }
  EXPECT_EQ(out.Text(),
            "1 TO 2 = 1\n2 TO 3 = 2\n3 TO 4 = 3\n4 TO 5 = 4\n5 TO 6 = 5\n6 TO 7 = 6\n");
  EXPECT_EQ(deviations.DevMin, 1);
  EXPECT_EQ(deviations.DevMax, 6);
}

// The results need each pair's nominal distance as it was converted; only
// they ask for it.
TEST(Deviations, NominalDistancesAreKeptWhenAsked) {
  MemoryStream out;
  ListingWriter listing(out.File(), '.');
  // The pair-mode lines are kept as written, with a comma decimal and surrounding blanks, and are
  // converted only when the deviations are computed.
  NominalDistances pairs = ParseNominalDistances(
      "NOM.txt", Crlf({"100,5", " 200 ", "100.00012345678"}), "3", false);
  MeasuredDistances measured{{100, 200, 100}, 200};
  // The fourth argument asks for NomDist. The values keep the full precision of the text,
  // 100.00012345678 included.
  EXPECT_EQ(ComputeDeviations(pairs, measured, listing, true).NomDist,
            (std::vector<double>{100.5, 200, 100.00012345678}));
  // Without the fourth argument, NomDist stays empty.
  EXPECT_TRUE(ComputeDeviations(pairs, measured, listing).NomDist.empty());

  NominalDistances chain =
      ParseNominalDistances("NOM.txt", Crlf({"10", "20.1234567"}), "2", true);
  // Chain values are already rounded to five decimals when parsed (20.1234567 becomes 20.12346).
  // NomDist follows the repeated chain, one entry per step.
  EXPECT_EQ(ComputeDeviations(chain, {{10, 20, 10, 20}, 20}, listing, true).NomDist,
            (std::vector<double>{10, 20.12346, 10, 20.12346}));
}

TEST(Deviations, SeedsHoldWithoutPairsAndBeyondThem) {
  PairOutcome none = PairRun(1, {}, {});
  EXPECT_EQ(none.listing, "");
  // DevMin starts at 10000 µm and DevMax at -10000 µm, and with no pairs neither seed is replaced.
  EXPECT_EQ(none.deviations.DevMin, 10000);
  EXPECT_EQ(none.deviations.DevMax, -10000);

  PairOutcome above = PairRun(3, {"0", "0", "0"}, {20, 30, 40});
  // All three deviations (20000, 30000, 40000 µm) lie above the DevMin seed, so DevMin keeps
  // 10000.
  EXPECT_EQ(above.deviations.DevMin, 10000);
  EXPECT_EQ(above.deviations.DevMax, 40000);

  PairOutcome below = PairRun(2, {"50"}, {0});
  // The single deviation of -50000 µm lies below the DevMax seed, so DevMax keeps -10000.
  EXPECT_EQ(below.deviations.DevMin, -50000);
  EXPECT_EQ(below.deviations.DevMax, -10000);
}

TEST(Deviations, LongListingGoesThroughTheBufferWhole) {
  // 5000 pairs: several buffers of lines.
  NominalDistances nominal = ParseNominalDistances("NOM.txt", "", "0", true);
  // 5000 steps exceed the 999 that parsing accepts, so the sequence and chain are set directly.
  // The one chain step of 100 mm serves all 5000 pairs, since every line expects 250.
  nominal.sequence = ChainModeSequence(5000);
  nominal.chain = {100};
  MeasuredDistances measured{std::vector<double>(5000, 100.25), 100.25};
  MemoryStream out;
  {
    ListingWriter listing(out.File(), '.');
    ComputeDeviations(nominal, measured, listing);
  }
  std::string text = out.Text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5000);
  EXPECT_EQ(text.substr(0, 14), "1 TO 2 = 250\n2");
  // The last line, "5000 TO 5001 = 250" plus its line end, is 19 characters long.
  EXPECT_EQ(text.substr(text.size() - 19), "5000 TO 5001 = 250\n");
}

TEST(Deviations, Failures) {
  // Nominal text is converted pair by pair while listing, so the pairs before a bad line stay
  // written. The third pair, 1e36 mm against 0, is 1E+39 µm, which is beyond the float range of
  // Dev.
  struct Case {
    const char* name;
    std::vector<std::string> nominal;
    std::vector<double> measured;
    std::string cause;
    std::string listed;  // the lines before the failure
  } cases[] = {
      {"a nominal line that is not a number", {"100", "abc", "100"}, {100, 100, 100},
       "NOM.txt:2: \"abc\" is not a number", "1 TO 2 = 0\n"},
      {"an empty nominal line", {"", "1", "1"}, {1, 1, 1}, "NOM.txt:1: \"\" is not a number", ""},
      {"a deviation beyond single precision", {"0", "0", "0"}, {1, 1e36, 1},
       "the deviation of 1 TO 3, 1E+39 µm, does not fit single precision", "1 TO 2 = 1000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NominalDistances nominal = ParseNominalDistances("NOM.txt", Crlf(c.nominal), "3", false);
    MemoryStream out;
    std::string cause;
    {
      ListingWriter listing(out.File(), '.');
      // CauseOf returns the cause that the call fails with, so each case checks both the message
      // and the partial listing.
      cause = CauseOf([&] { ComputeDeviations(nominal, {c.measured, 0}, listing); });
    }
    EXPECT_EQ(cause, c.cause);
    EXPECT_EQ(out.Text(), c.listed);
  }
}

TEST(Deviations, AListingThatCannotBeWrittenGivesItsCause) {
  // A stream with room for 8 bytes only.
  char room[8];
  // "1 TO 2 = 500" plus its line end is 13 bytes, more than this 8-byte stream can hold.
  std::FILE* full = fmemopen(room, sizeof room, "w");
  ASSERT_NE(full, nullptr);
  NominalDistances nominal = ParseNominalDistances("NOM.txt", Crlf({"1"}), "2", false);
  ListingWriter listing(full, '.');
  ComputeDeviations(nominal, {{1.5}, 1.5}, listing);
  // ComputeDeviations itself completes. The failed write is reported only by Finish, as a
  // non-empty cause.
  EXPECT_FALSE(listing.Finish().empty());
  std::fclose(full);
}

}  // namespace
}  // namespace ballplate::platewatch
