// The steps of the frame that both programs run first.
#pragma once

#include <string_view>

#include "evaluation_run.h"

namespace ballplate {

// PictureSettings: stores "GRAPHIK FEHLER", sets SheetFactor to 1.1 and the
// canvas font to Arial, not bold, and the line width to one pixel.
void PictureSettings(Evaluation& evaluation);

// ReadVar: stores the program's message in ErrText, then reads VAR.txt from
// the evaluation folder.
void ReadVar(Evaluation& evaluation, std::string_view message);

}  // namespace ballplate
