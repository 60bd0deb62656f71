#include "eval_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "eval_error.h"
#include "test_support.h"

namespace ballplate {
namespace {

namespace fs = std::filesystem;
using testing::CauseOf;
using testing::TempDir;

TEST(EvalFolder, FindsNamesExactlyThenIgnoringCase) {
  TempDir dir;
  dir.Write("var.TXT", "lower");
  dir.Write("VAR.txt.bak", "other");
  dir.Write("Plates/P1.txt", "nominal");
  EvalFolder folder(dir.Path());
  EXPECT_EQ(folder.Read("VAR.txt"), "lower");
  EXPECT_EQ(folder.Read("PLATES\\P1.TXT"), "nominal");  // "\" separates folders
  dir.Write("VAR.txt", "exact");
  EXPECT_EQ(folder.Read("VAR.txt"), "exact");
}

TEST(EvalFolder, ReadFailuresNameTheFile) {
  TempDir dir;
  fs::create_directory(dir / "VAR.txt");
  EvalFolder folder(dir.Path());
  EXPECT_EQ(CauseOf([&] { folder.Read("NOM.txt"); }),
            "NOM.txt: not found in the evaluation folder " + dir.Path().native());
  EXPECT_EQ(CauseOf([&] { folder.Read("VAR.txt"); }), "VAR.txt: is a folder, not a file");
  // Once a file was found, the folder is not in doubt and is not named.
  dir.Write("NOM.txt", "");
  folder.Read("NOM.txt");
  EXPECT_EQ(CauseOf([&] { folder.Read("MESSDATA.txt"); }),
            "MESSDATA.txt: not found in the evaluation folder");
}

TEST(EvalFolder, MissingFileInTheProgramsOwnFolderSuggestsDir) {
  EvalFolder folder(ExecutableFolder());
  EXPECT_EQ(CauseOf([&] { folder.Read("VAR.txt"); }),
            "VAR.txt: not found in " + ExecutableFolder().native() +
                ", the program's own folder, which is evaluated when no --dir is given; "
                "name the folder of the measurement with --dir DIR");
}

TEST(EvalFolder, SaveReplacesAtomicallyAndKeepsTheOldFileOnFailure) {
  TempDir dir;
  EvalFolder folder(dir.Path());
  folder.Save("Graphic.bmp", "first");
  folder.Save("Graphic.bmp", "second");
  EXPECT_EQ(dir.Read("Graphic.bmp"), "second");

  dir.Write("Busy.bmp/inside", "x");  // a non-empty folder of the bitmap's name
  EXPECT_NE(CauseOf([&] { folder.Save("Busy.bmp", "data"); }).find("Busy.bmp: cannot replace"),
            std::string::npos);
  EXPECT_EQ(dir.Read("Busy.bmp/inside"), "x");
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path())) ++entries;
  EXPECT_EQ(entries, 2);
}

// A save holds no descriptor once it is done: many saves over one file leave
// none open behind them.
TEST(EvalFolder, SavesLeaveNoFileOpen) {
  auto open_files = [] {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
  };
  TempDir dir;
  EvalFolder folder(dir.Path());
  folder.Save("Graphic.bmp", "first");
  const int before = open_files();
  auto content = [](int k) { return std::string(5000, static_cast<char>('a' + k % 26)); };
  for (int k = 0; k < 30; ++k) folder.Save("Graphic.bmp", content(k));
  EXPECT_EQ(dir.Read("Graphic.bmp"), content(29));
  EXPECT_EQ(open_files(), before);
}

// A file that is not kept after all (the JSON written on an assumption that
// failed) leaves the old one and nothing else.
TEST(EvalFolder, FileNotKeptLeavesTheTargetAsItWas) {
  TempDir dir;
  dir.Write("r.json", "old");
  bool asked = false;
  const bool saved = SaveAtomically(
      dir / "r.json", [](const ByteSink& sink) { sink("new"); }, "r.json", 0,
      [&] {
        asked = true;
        return false;
      });
  EXPECT_TRUE(asked);
  EXPECT_FALSE(saved);
  EXPECT_EQ(dir.Read("r.json"), "old");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path())) ++entries;
  EXPECT_EQ(entries, 1);
  EXPECT_TRUE(SaveAtomically(dir / "r.json", [](const ByteSink& sink) { sink("new"); }, "r.json", 0,
                             [] { return true; }));
  EXPECT_EQ(dir.Read("r.json"), "new");
}

// Every input read has its digest, small or large, in the order of reading,
// also one read again.
TEST(EvalFolder, DigestsOfSmallAndLargeInputs) {
  TempDir dir;
  dir.Write("small.txt", "abc");
  dir.Write("large.txt", std::string((size_t{1} << 20) + 1, 'x'));
  EvalFolder folder(dir.Path());
  folder.HashInputs(true);
  folder.Read("small.txt");
  const std::string large = folder.Read("large.txt");
  ASSERT_EQ(folder.Inputs().size(), 2u);
  EXPECT_EQ(folder.Inputs()[0].sha256,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(folder.Inputs()[1].sha256, Sha256Hex(large));
  folder.Read("small.txt");  // read again after the first digests were made
  EXPECT_EQ(folder.Inputs()[2].sha256, folder.Inputs()[0].sha256);
}

TEST(EvalFolder, ReadsAFileOfManyReadsWhole) {
  TempDir dir;
  std::string content;
  for (int k = 0; content.size() < 300000; ++k) content += std::to_string(k) + "\r\n";
  dir.Write("NOM.txt", content);
  dir.Write("empty.txt", "");
  EvalFolder folder(dir.Path());
  EXPECT_EQ(folder.Read("NOM.txt"), content);
  EXPECT_EQ(folder.Read("empty.txt"), "");
}

TEST(EvalFolder, SaveFromPiecesWritesThemInOrderOrNothing) {
  TempDir dir;
  EvalFolder folder(dir.Path());
  folder.Save("Graphic.bmp", [](const ByteSink& sink) {
    sink("BM");
    sink("");
    sink(std::string(100000, 'x'));
    sink("end");
  });
  EXPECT_EQ(dir.Read("Graphic.bmp"), "BM" + std::string(100000, 'x') + "end");

  // The size given beforehand is a hint only: the file holds what was written.
  folder.Save("Hinted.bmp", [](const ByteSink& sink) { sink("short"); }, 1 << 20);
  EXPECT_EQ(dir.Read("Hinted.bmp"), "short");
  EXPECT_EQ(fs::file_size(dir / "Hinted.bmp"), 5u);
  fs::remove(dir / "Hinted.bmp");

  // A producer that fails half-way leaves the earlier file and no temporary.
  EXPECT_THROW(folder.Save("Graphic.bmp",
                           [](const ByteSink& sink) {
                             sink("half");
                             throw std::runtime_error("out of pixels");
                           }),
               std::runtime_error);
  EXPECT_EQ(dir.Read("Graphic.bmp"), "BM" + std::string(100000, 'x') + "end");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(EvalFolder, SaveReplacesASymlinkInsteadOfWritingThroughIt) {
  TempDir dir, elsewhere;
  elsewhere.Write("target.bmp", "keep");
  fs::create_symlink(elsewhere / "target.bmp", dir / "Graphic.bmp");
  EvalFolder(dir.Path()).Save("Graphic.bmp", "new");
  EXPECT_EQ(elsewhere.Read("target.bmp"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / "Graphic.bmp"));
  EXPECT_EQ(dir.Read("Graphic.bmp"), "new");
}

TEST(EvalFolder, SaveReplacesCaseVariantsUnlessOneIsWriteProtected) {
  TempDir dir;
  EvalFolder folder(dir.Path());
  dir.Write("GRAPHIC.BMP", "old");
  folder.Save("Graphic.bmp", "new");
  EXPECT_FALSE(dir.Has("GRAPHIC.BMP"));
  EXPECT_EQ(dir.Read("Graphic.bmp"), "new");

  dir.Write("graphic.BMP", "kept");
  fs::permissions(dir / "graphic.BMP", fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(CauseOf([&] { folder.Save("Graphic.bmp", "newer"); }),
            "graphic.BMP: is write-protected; it is not replaced");
  EXPECT_EQ(dir.Read("graphic.BMP"), "kept");
  EXPECT_EQ(dir.Read("Graphic.bmp"), "new");
}

TEST(Sha256Hex, KnownDigest) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace ballplate
