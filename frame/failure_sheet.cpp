/*
 * Produces the page a failed evaluation saves in place of its report, together with the messages
 * that go to stderr. FailureSheet decides what happens from the evaluation's state. With no step
 * message yet, it only writes to stderr. Otherwise it paints the sheet with PaintFailureSheet, and
 * stops there if the report's own save already failed. If not, it adds the cause under the message
 * (with --annotate), annotates the page and saves it. PrintFailureCause writes below the message
 * anchor, so it has to follow the painting.
 */
#include "failure_sheet.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "eval_error.h"
#include "frame_steps.h"
#include "text_metrics.h"

namespace ballplate {
namespace {

constexpr Color kSheetRed{255, 0, 0};
const Font kCauseFont{"Arial", 10, false};
constexpr double kCauseGap = 9;         // from the message's top to the cause's
constexpr double kCauseLinePitch = 5;
constexpr double kCauseRightMargin = 4;
// Lines past this count are dropped, and the last kept line ends in " ...".
constexpr size_t kCauseLines = 6;

}  // namespace

void PrintFailureCause(Canvas& canvas, const ReportLayout& layout, std::string_view cause) {
  const double x = layout.message_anchor.x;
  const double room = canvas.Width() - x - kCauseRightMargin;
  // Six lines hold a few hundred characters: a cause that quotes megabytes
  // (a name of an input) is cut long before it is measured.
  constexpr size_t kShownBytes = 4096;
  // One byte past the limit is taken, so a longer cause, or one that Printable makes longer, still
  // reaches the cut below.
  std::string shown = Printable(cause.substr(0, kShownBytes + 1));
  if (shown.size() > kShownBytes) {
    // The cut steps back over UTF-8 continuation bytes (10xxxxxx), so no character is split. For
    // example, if byte 4096 is the second byte of "ä", the cut moves to 4095 and the whole "ä" is
    // dropped.
    size_t cut = kShownBytes;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xc0) == 0x80) --cut;
    shown.resize(cut);
  }
  std::vector<std::string> lines = WrappedText(shown, kCauseFont, room);
  if (lines.size() > kCauseLines) {
    lines.resize(kCauseLines);
    // The marker is appended to the sixth line and the result fitted to the room, showing that
    // text was left out.
    lines.back() = FittedText(lines.back() + " ...", kCauseFont, room, false);
  }
  canvas.SetFont(kCauseFont);
  canvas.SetForeColor(kBlack);
  // The first line sits kCauseGap below the message's anchor and each next one kCauseLinePitch
  // further, so a sixth line lands 9 + 5 * 5 = 34 units below it.
  double y = layout.message_anchor.y + kCauseGap;
  for (const std::string& line : lines) {
    canvas.PrintAt(x, y, line);
    y += kCauseLinePitch;
  }
}

void PaintFailureSheet(Canvas& canvas, const ReportLayout& layout, std::string_view message) {
  canvas.Clear();
  canvas.SetFont(Font{"Arial", 16, true});
  canvas.SetForeColor(kSheetRed);
  canvas.PrintAt(layout.headline_anchor.x, layout.headline_anchor.y, kFailureHeadline);
  canvas.PrintAt(layout.message_anchor.x, layout.message_anchor.y, message);
}

SheetOutcome FailureSheet(Evaluation& evaluation, const std::string& cause) {
  const ReportLayout& layout = evaluation.Layout();
  const char* program = layout.program.c_str();
  const std::string& message = evaluation.Err().Text();
  const std::string shown_cause = Printable(cause);
  // An empty step message means no step has begun: nothing is painted or saved, and painted stays
  // false.
  if (message.empty()) {
    std::fprintf(stderr, "%s: the evaluation failed before its first step: %s\n", program,
                 shown_cause.c_str());
    return {kNothingSaved, false};
  }
  PaintFailureSheet(evaluation.Page(), layout, message);
  // The sheet stays painted but unsaved; painted is true so the caller knows the canvas holds it.
  if (evaluation.ReportSaveFailed()) {
    std::fprintf(stderr, "%s\n%s: %s\n", layout.save_failure_message.c_str(), program,
                 shown_cause.c_str());
    return {kNothingSaved, true};
  }
  std::fprintf(stderr, "%s: %s: %s\n%s: %s\n", program, kFailureHeadline,
               Printable(message).c_str(), program, shown_cause.c_str());
  // With --annotate the sheet names the check too: which folder, machine
  // and plate failed, and what in its inputs made it fail.
  if (evaluation.Options().annotate && !cause.empty()) {
    // Printed only after the painting above, since Clear would erase it and the cause belongs
    // under the message.
    PrintFailureCause(evaluation.Page(), layout, cause);
  }
  // Annotating after the cause is printed makes the cause part of the annotated page. The failure
  // sheet passes no footer.
  AnnotatePage(evaluation.Page(), evaluation.Options(), layout, evaluation.Folder(), std::nullopt);
  try {
    evaluation.SavePage(layout.sheet_file);
  } catch (const std::exception& error) {
    // Resource exhaustion is rethrown. Any other save error gives kNothingSaved, with the sheet
    // still painted.
    if (IsResourceExhaustion(error)) throw;
    std::fprintf(stderr, "%s: the failure sheet could not be saved: %s\n", program,
                 Printable(error.what()).c_str());
    return {kNothingSaved, true};
  }
  return {kSheetSaved, true};
}

}  // namespace ballplate
