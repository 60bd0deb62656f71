/*
 * Tests EvalFolder against a real temporary folder. Read looks up a name exactly, then ignoring
 * case, with "\" separating folders, and its failures name the file. Save replaces a file: a
 * failed replacement keeps the old entry and leaves no temporary file, and a symlink is replaced
 * rather than written through.
 */
#include "eval_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "eval_error.h"
#include "test_support.h"

namespace ballplate {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::CauseOf;

TEST(EvalFolder, FindsNamesExactlyThenIgnoringCase) {
  TempDir dir;
  // This is the only match for "VAR.txt" ignoring case; "VAR.txt.bak" shares the prefix but must
  // not match.
  dir.Write("var.TXT", "lower");
  dir.Write("VAR.txt.bak", "other");
  dir.Write("Plates/P1.txt", "nominal");
  EvalFolder folder(dir.Path());
  EXPECT_EQ(folder.Read("VAR.txt"), "lower");
  EXPECT_EQ(folder.Read("PLATES\\P1.TXT"), "nominal");  // "\" separates folders
  // The same folder object now prefers the new exact name, so lookups are not fixed when the
  // folder is constructed.
  dir.Write("VAR.txt", "exact");
  EXPECT_EQ(folder.Read("VAR.txt"), "exact");
}

TEST(EvalFolder, ReadFailuresNameTheFile) {
  TempDir dir;
  fs::create_directory(dir / "VAR.txt");
  EvalFolder folder(dir.Path());
  EXPECT_EQ(CauseOf([&] { folder.Read("NOM.txt"); }), "NOM.txt: not found in the evaluation folder");
  EXPECT_EQ(CauseOf([&] { folder.Read("VAR.txt"); }), "VAR.txt: is a folder, not a file");
}

TEST(EvalFolder, SaveReplacesAtomicallyAndKeepsTheOldFileOnFailure) {
  TempDir dir;
  EvalFolder folder(dir.Path());
  folder.Save("Graphic.bmp", "first");
  folder.Save("Graphic.bmp", "second");
  EXPECT_EQ(dir.Read("Graphic.bmp"), "second");

  // A non-empty folder cannot be replaced by a file, so Save must fail and leave it untouched.
  dir.Write("Busy.bmp/inside", "x");  // a non-empty folder of the bitmap's name
  EXPECT_NE(CauseOf([&] { folder.Save("Busy.bmp", "data"); }).find("Busy.bmp: cannot replace"),
            std::string::npos);
  EXPECT_EQ(dir.Read("Busy.bmp/inside"), "x");
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path())) ++entries;
  // Only Graphic.bmp and the Busy.bmp folder remain; a leftover temporary file would make three.
  EXPECT_EQ(entries, 2);
}

TEST(EvalFolder, SaveReplacesASymlinkInsteadOfWritingThroughIt) {
  TempDir dir, elsewhere;
  elsewhere.Write("target.bmp", "keep");
  // Graphic.bmp points into another folder, so writing through it would change target.bmp.
  fs::create_symlink(elsewhere / "target.bmp", dir / "Graphic.bmp");
  EvalFolder(dir.Path()).Save("Graphic.bmp", "new");
  EXPECT_EQ(elsewhere.Read("target.bmp"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / "Graphic.bmp"));
  EXPECT_EQ(dir.Read("Graphic.bmp"), "new");
}

}  // namespace
}  // namespace ballplate
