// Platewatch's report: its page and the order of its steps.
#pragma once

#include "evaluation_run.h"

namespace ballplate {

const ReportLayout& PlatewatchLayout();

// The steps of a Platewatch run, in order.
void RunPlatewatchSteps(Evaluation& evaluation);

}  // namespace ballplate
