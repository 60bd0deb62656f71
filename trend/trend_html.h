// The trends as one self-contained web page: per machine and program its
// charts (inline SVG) and a table of its checks that sorts by any column.
// The page asks for nothing over the network: style and script are inline.
#pragma once

#include "eval_folder.h"
#include "trend_plot.h"
#include "trend_report.h"

namespace ballplate::trend {

void WriteTrendHtml(const TrendReport& report, const PageHeading& heading,
                    const ChartSettings& settings, const ByteSink& sink);

// The text with &, <, >, " and ' written as entities.
std::string HtmlEscaped(std::string_view text);

}  // namespace ballplate::trend
