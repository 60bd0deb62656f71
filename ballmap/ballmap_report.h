// Ballmap's report: its page and the order of its steps.
#pragma once

#include "evaluation_run.h"

namespace ballplate {

const ReportLayout& BallmapLayout();

// The steps of a Ballmap run, in order.
void RunBallmapSteps(Evaluation& evaluation);

}  // namespace ballplate
