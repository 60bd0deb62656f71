/*
 * Tests the conformity decision: DecisionRule judges one deviation against a permitted error (MPE)
 * at a length, by simple acceptance or by guard bands of width U. DecisionCounts tallies the
 * decisions and gives the worst as the verdict. VerdictLine and PageVerdict turn a rule and its
 * counts into text. ParseLengthUncertainty reads U as A or A+L/K.
 */
#include "decision_rule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace ballplate {
namespace {

// Short names for the three decisions, from best to worst.
constexpr Decision kC = Decision::kConforms, kI = Decision::kInconclusive,
                   kN = Decision::kDoesNotConform;

// Parses text as U and wraps it in a rule. A parse failure is reported through EXPECT with the
// parser's message, and the rule is still returned with an empty U.
DecisionRule WithUncertainty(const char* text) {
  std::string error;
  const std::optional<LengthUncertainty> u = ParseLengthUncertainty(text, &error);
  EXPECT_TRUE(u.has_value()) << error;
  return DecisionRule{u};
}

// MPE 2.5 µm and U 0.5 µm: guard bands from 2.0 to 3.0; without U the limit
// alone. A value on a boundary goes to the better side.
TEST(DecisionRule, GuardBandsAndSimpleAcceptance) {
  // A default rule has no U and judges by simple acceptance.
  const DecisionRule simple;
  const DecisionRule guarded = WithUncertainty("0.5");
  struct Case {
    float deviation;
    Decision with_u, without_u;
  } cases[] = {
      {1.9f, kC, kC},  {2.2f, kI, kC},  {2.8f, kI, kN},   {3.1f, kN, kN},
      {2.0f, kC, kC},  {3.0f, kI, kN},  {2.5f, kI, kC},   {-2.0f, kC, kC},
      {-3.1f, kN, kN}, {0.0f, kC, kC},  {3.0001f, kN, kN}, {2.0001f, kI, kC},
  };
  // Negative deviations are judged like positive ones: -2.0 conforms like 2.0 and -3.1 fails like
  // 3.1. With U 0.5 a value at 2.0 conforms and one at 3.0 is still inconclusive; without U, 2.5
  // itself conforms and 3.0 does not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deviation);
    EXPECT_EQ(guarded.Judge(c.deviation, 2.5, 100), c.with_u);
    EXPECT_EQ(simple.Judge(c.deviation, 2.5, 100), c.without_u);
  }
  // A = 1.2, K = 400 at L = 200 mm permits 1.7 µm: a deviation that shows as
  // 1.70 µm (1.70000005 in single precision) is within, the next float not.
  const double permitted = 1.2 + 200.0 / 400;
  EXPECT_EQ(simple.Judge(1.70f, permitted, 200), kC);
  EXPECT_EQ(simple.Judge(std::nextafter(1.70f, 2.0f), permitted, 200), kN);
  // MPE - U computed in double (1.7 - 0.4 = 1.2999999999999998) still
  // takes a deviation of 1.3 as conforming.
  EXPECT_EQ(WithUncertainty("0.4").Judge(1.3f, 1.7, 0), kC);
  // U grows with the length: 0.4 + 600/1000 = 1.0 µm at 600 mm.
  const DecisionRule growing = WithUncertainty("0.4+L/1000");
  // At 600 mm the band runs from 2.5 - 1.0 = 1.5 to 2.5 + 1.0 = 3.5: 1.5 conforms, 1.6 and 3.5 are
  // inconclusive and 3.6 fails.
  EXPECT_EQ(growing.Judge(1.5f, 2.5, 600), kC);
  EXPECT_EQ(growing.Judge(1.6f, 2.5, 600), kI);
  EXPECT_EQ(growing.Judge(3.5f, 2.5, 600), kI);
  EXPECT_EQ(growing.Judge(3.6f, 2.5, 600), kN);
}

// Verdict is the worst decision added so far, or kC when nothing was added, and the counts keep
// one tally per decision. VerdictLine names U with k = 2 and lists every tally. The PageVerdict
// text for a rule without U lists only the conform and do-not-conform tallies.
TEST(DecisionRule, TheChecksVerdictIsItsWorstResult) {
  DecisionCounts counts;
  EXPECT_EQ(counts.Verdict(), kC);  // nothing judged: nothing against it
  counts.Add(kC);
  EXPECT_EQ(counts.Verdict(), kC);
  counts.Add(kI);
  EXPECT_EQ(counts.Verdict(), kI);
  counts.Add(kN);
  counts.Add(kC);
  EXPECT_EQ(counts.Verdict(), kN);
  EXPECT_EQ(counts.conforms, 2u);
  EXPECT_EQ(VerdictLine(WithUncertainty("0.4+L/1000"), counts),
            "verdict: does not conform by guard band U = 0.4+L/1000 µm (k = 2); 2 conform, 1 "
            "inconclusive, 1 do not conform");
  EXPECT_EQ(PageVerdict(DecisionRule{}, counts).text,
            "Verdict: does not conform (simple acceptance): 2 conform, 1 do not conform");
}

// U is A alone or A+L/K, with blanks, a comma mark, a lowercase l and E exponents accepted; k is
// nullopt when there is no L term, and At(L) gives A + L/K.
TEST(LengthUncertainty, ReadsAOrAPlusLOverK) {
  struct Good {
    const char* text;
    double a;
    std::optional<double> k;
  } good[] = {{"0.4", 0.4, std::nullopt},
              {"0.4+L/1000", 0.4, 1000},
              {" 0,4 + L / 1000 ", 0.4, 1000},
              {"0+l/500", 0, 500},
              {"1E-1+L/2E3", 0.1, 2000}};
  for (const Good& g : good) {
    SCOPED_TRACE(g.text);
    std::string error;
    const std::optional<LengthUncertainty> u = ParseLengthUncertainty(g.text, &error);
    ASSERT_TRUE(u.has_value()) << error;
    EXPECT_DOUBLE_EQ(u->a_um, g.a);
    EXPECT_EQ(u->k, g.k);
  }
  std::string error;
  EXPECT_DOUBLE_EQ(ParseLengthUncertainty("0.4+L/1000", &error)->At(600), 1.0);
  struct Bad {
    const char* text;
    const char* message;
  } bad[] = {{"", "\"\" is not A or A+L/K in µm (e.g. 0.4+L/1000)"},
             {"x", "\"x\" is not A or A+L/K in µm (e.g. 0.4+L/1000)"},
             {"-0.1", "\"-0.1\": A must be a number from 0 to 1000 (µm)"},
             {"1E308", "\"1E308\": A must be a number from 0 to 1000 (µm)"},
             {"inf", "\"inf\" is not A or A+L/K in µm (e.g. 0.4+L/1000)"},
             {"0.4+L", "\"0.4+L\" is not A or A+L/K (e.g. 0.4+L/1000)"},
             {"0.4+L/0", "\"0.4+L/0\": K must be a number of 1 or more"},
             {"0.4+L/-5", "\"0.4+L/-5\": K must be a number of 1 or more"},
             {"0.4+L/1e-300", "\"0.4+L/1e-300\": K must be a number of 1 or more"},
             {"0.4+X/1000", "\"0.4+X/1000\" is not A or A+L/K in µm (e.g. 0.4+L/1000)"}};
  // error is cleared first so that each message is checked alone. A outside 0 to 1000 µm and K
  // below 1 have their own wording, inf is not read as a number, and for a term with no /K the
  // hint leaves out "in µm".
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    error.clear();
    EXPECT_FALSE(ParseLengthUncertainty(b.text, &error).has_value());
    EXPECT_EQ(error, b.message);
  }
}

}  // namespace
}  // namespace ballplate
