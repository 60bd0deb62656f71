// The trends as a record on A4 sheets for an audit: the heading and the
// fleet overview first, then each machine from a new sheet with its status,
// its charts and the table of its checks. Every sheet carries a header
// (title, history) and a footer with "page N of M".
#pragma once

#include <vector>

#include "canvas.h"
#include "trend_plot.h"
#include "trend_report.h"

namespace ballplate::trend {

inline constexpr double kA4Width = 210, kA4Height = 297;  // mm, portrait

// The sheets in order, each kA4Width x kA4Height.
std::vector<Canvas> TrendRecord(const TrendReport& report, const PageHeading& heading,
                                const ChartSettings& settings);

}  // namespace ballplate::trend
