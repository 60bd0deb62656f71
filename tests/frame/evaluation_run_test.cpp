// The evaluation frame in-process, with stand-in steps.
#include "evaluation_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "eval_error.h"
#include "ballmap_steps.h"
#include "frame_steps.h"
#include "page_sizes.h"
#include "platewatch_steps.h"
#include "test_support.h"

namespace ballplate {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The bitmap names and the save-failure message are what the tests below check for; the other
// fields only need to describe a usable page.
const ReportLayout kLayout{
    .program = "frametest",
    .width_mm = 50,
    .height_mm = 40,
    .headline_anchor = {1, 2},
    .message_anchor = {3, 4},
    .report_file = "Report.bmp",
    .sheet_file = "Sheet.bmp",
    .save_failure_message = "FEHLER BEIM ABSPEICHERN DER REPORT.BMP",
};

struct RunCase {
  const char* name;
  Steps steps;
  int status;
  const char* file_written;  // nullptr: nothing written
};

TEST(RunEvaluation, EndsInOneOfThreeOutcomes) {
  RunCase cases[] = {
      {"report saved",
       [](Evaluation& e) {
         PictureSettings(e.Err(), e.Page());
         e.Page().Line(0, 0, 10, 10);
         e.SaveReport();
       },
       kReportSaved, "Report.bmp"},
      {"a step fails",
       [](Evaluation& e) {
         // The message is set before FailIn throws, so the failure has a named step and ends in a
         // saved sheet.
         e.Err().Set("FEHLER MIT DER TEST.TXT");
         FailIn("TEST.txt", "not found");
       },
       kSheetSaved, "Sheet.bmp"},
      {"steps return without saving",
       [](Evaluation& e) { e.Err().Set("FEHLER X"); },
       kSheetSaved, "Sheet.bmp"},
      // Only a save that was started and did not end is the save's failure,
      // whatever the message reads.
      {"a step fails under the save's message",
       [](Evaluation& e) {
         // The message starts like the layout's save-failure message, yet no save was begun, so
         // this still counts as a step failure.
         e.Err().Set("FEHLER BEIM ABSPEICHERN");
         FailIn("TEST.txt", "not found");
       },
       kSheetSaved, "Sheet.bmp"},
      {"failure before any step named itself",
       [](Evaluation&) { throw std::runtime_error("early"); },
       kNothingSaved, nullptr},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RunOptions options{.dir = dir.Path()};
    EXPECT_EQ(RunEvaluation(kLayout, options, c.steps), c.status);
    // A null file_written means neither bitmap may exist; otherwise only the named one.
    EXPECT_EQ(dir.Has("Report.bmp"), c.file_written && std::string(c.file_written) == "Report.bmp");
    EXPECT_EQ(dir.Has("Sheet.bmp"), c.file_written && std::string(c.file_written) == "Sheet.bmp");
  }
}

TEST(RunEvaluation, FailedReportSaveWritesNothingAndKeepsTheOldBitmap) {
  TempDir dir;
  // A non-empty folder under the report's name makes the report's save fail.
  fs::create_directories(dir / "Report.bmp" / "full");
  // An existing sheet shows that a failed save does not overwrite it with a fresh failure sheet.
  dir.Write("Sheet.bmp", "earlier");
  RunOptions options{.dir = dir.Path(), .record_file = dir / "record.txt"};
  ::testing::internal::CaptureStderr();
  int status = RunEvaluation(kLayout, options, [](Evaluation& e) {
    PictureSettings(e.Err(), e.Page());
    e.SaveReport();
  });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, kNothingSaved);
  // The layout's save_failure_message must be the first line on stderr.
  EXPECT_EQ(err.rfind("FEHLER BEIM ABSPEICHERN DER REPORT.BMP\n", 0), 0u) << err;
  EXPECT_EQ(dir.Read("Sheet.bmp"), "earlier");
  EXPECT_TRUE(fs::is_directory(dir / "Report.bmp" / "full"));
  // The failure sheet was painted, though not saved.
  EXPECT_NE(dir.Read("record.txt").find("\"FEHLER BEIM ABSPEICHERN\""), std::string::npos);
}

// The tests that draw without a run take the programs' page sizes from
// page_sizes.h.
TEST(ReportLayout, PageSizesOfTheTests) {
  // The page sizes in page_sizes.h must stay equal to the programs' layouts, or the tests that
  // draw without a run would draw on the wrong page.
  EXPECT_EQ(ballmap::BallmapLayout().width_mm, kBallmapPageWidth);
  EXPECT_EQ(ballmap::BallmapLayout().height_mm, kBallmapPageHeight);
  EXPECT_EQ(platewatch::PlatewatchLayout().width_mm, kPlatewatchPageWidth);
  EXPECT_EQ(platewatch::PlatewatchLayout().height_mm, kPlatewatchPageHeight);
}

}  // namespace
}  // namespace ballplate
