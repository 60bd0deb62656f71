/*
 * Runs the frame's steps: the first ones store their error message before they do their work, and
 * the last one annotates the finished page.
 */
#include "frame_steps.h"

#include "check_identity.h"

namespace ballplate {

double PictureSettings(ErrText& err_text, Canvas& canvas) {
  err_text.Set("GRAPHIK FEHLER");
  canvas.SetFontName("Arial");
  canvas.SetFontBold(false);
  canvas.SetLineWidth(1);
  return 11.0 / 10.0;
}

VarFile ReadVar(ErrText& err_text, EvalFolder& folder, const DecimalSeparator& separator,
                std::string_view message) {
  // The message is stored first, so a failure while reading or parsing VAR.txt is reported under
  // it.
  err_text.Set(message);
  return ParseVarFile(kVarFileName, folder.Read(kVarFileName), separator);
}

void AnnotatePage(Canvas& page, const RunOptions& options, const ReportLayout& layout,
                  const EvalFolder& folder, const std::optional<PageFooter>& footer) {
  // Without --annotate the page is left exactly as it was.
  if (!options.annotate) return;
  page = AnnotatedPage(page, HeaderOf(options, folder, layout.program, layout.measured_file),
                       footer);
}

}  // namespace ballplate
