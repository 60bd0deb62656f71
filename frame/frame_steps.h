// The steps of the frame that both programs run first, and the annotated
// page that both make last.
#pragma once

#include <optional>
#include <string_view>

#include "canvas.h"
#include "decimal_separator.h"
#include "err_text.h"
#include "eval_folder.h"
#include "page_bands.h"
#include "run_options.h"
#include "var_file.h"

namespace ballplate {

// PictureSettings: stores "GRAPHIK FEHLER", sets the canvas font to Arial,
// not bold, and the line width to one pixel. Returns SheetFactor, 1.1.
double PictureSettings(ErrText& err_text, Canvas& canvas);

// ReadVar: stores the program's message in ErrText, then reads VAR.txt from
// the evaluation folder (what the folder warns of is left in it).
VarFile ReadVar(ErrText& err_text, EvalFolder& folder, const DecimalSeparator& separator,
                std::string_view message);

// With --annotate, replaces `page` by its annotated page: the check's header
// (outputs/check_identity) above the report, `footer` below it (the failure
// sheet passes none). Without, leaves it alone.
void AnnotatePage(Canvas& page, const RunOptions& options, const ReportLayout& layout,
                  const EvalFolder& folder, const std::optional<PageFooter>& footer);

}  // namespace ballplate
