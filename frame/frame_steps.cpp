#include "frame_steps.h"

namespace ballplate {

void PictureSettings(Evaluation& evaluation) {
  evaluation.Err().Set("GRAPHIK FEHLER");
  evaluation.SetSheetFactor(11.0 / 10.0);
  Canvas& canvas = evaluation.Page();
  canvas.SetFontName("Arial");
  canvas.SetFontBold(false);
  canvas.SetLineWidth(1);
}

void ReadVar(Evaluation& evaluation, std::string_view message) {
  evaluation.Err().Set(message);
  evaluation.SetVar(ParseVarFile(kVarFileName, evaluation.Folder().Read(kVarFileName),
                                 evaluation.Separator()));
  evaluation.Warn(evaluation.Folder().TakeWarnings());
}

}  // namespace ballplate
