/*
 * Builds the annotated page's footer from the same figures as the summary, plus the distances
 * line, the vector scale and a colour legend.
 */
#include "ballmap_annotation.h"

#include "ballmap_results.h"
#include "error_analysis.h"
#include "number_text.h"
#include "sphere_map_plot.h"
#include "vector_plot.h"

namespace ballplate::ballmap {

PageFooter BallmapFooter(const BallmapState& state, const SphereDistances& distances,
                         char decimal_mark) {
  PageFooter footer;
  // A verdict appears only when the distances were judged.
  if (distances.judged) footer.verdict = PageVerdict(distances.rule, distances.decisions);
  // The same figures as the summary, written as sentences.
  for (std::string line : BallmapSummary(state, decimal_mark)) {
    // Capitalises the summary's leading lowercase letter by ASCII offset, so the 'l' of "largest"
    // becomes 'L'.
    if (!line.empty()) line[0] = static_cast<char>(line[0] - 'a' + 'A');
    footer.lines.push_back(std::move(line));
  }
  footer.lines.push_back(DistancesLine(distances, decimal_mark));
  // The length of the red bar in mm comes from ScaleBarLen.
  footer.lines.push_back("Vector scale " + ScaleCaption(state.analysis.ScaleUm, decimal_mark) +
                         " of deviation; 1 cm of the report is the red bar, " +
                         FormatNumber(state.analysis.ScaleBarLen, decimal_mark) + " mm");
  footer.legend = {
      {LegendMark::kRing, kRingBlue, "nominal sphere"},
      {LegendMark::kCross, kBlack, "nominal centre"},
      {LegendMark::kLine, kGridGreen, "measured grid"},
      {LegendMark::kLine, kVectorRed, "deviation vector, form bar"},
  };
  return footer;
}

}  // namespace ballplate::ballmap
