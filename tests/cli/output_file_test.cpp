// The complete-or-absent output file on real files of a temporary folder:
// the target keeps its previous content until Commit, an output given up
// leaves no trace (or its .partial with keepPartial), two outputs on one
// target end as one whole result, a handed-over file is renamed as it was
// filled, and a failed write is an error (/dev/full on Linux).
#include "io/output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "io/tool_support.h"
#include "support/tool_process.h"

namespace yot::test {
namespace {

using cli::CannotWriteMessage;
using cli::OutputFile;
using cli::PartialPathOf;
using cli::SystemErrorMessage;
using cli::ToolError;

namespace fs = std::filesystem;

std::size_t EntriesIn(const fs::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

TEST(OutputFile, TheTargetChangesOnlyOnCommit) {
  TempFolder folder;
  const std::string target = folder.File("out.txt");
  WriteBytes(target, "old\n");
  {
    OutputFile out(target);
    // Larger than the buffer, so bytes reach the temporary file before Commit.
    const std::string big(200 * 1024, 'x');
    out.Write(big);
    out.Write("\n");
    EXPECT_NE(out.WritePath(), target);
    EXPECT_EQ(fs::path(out.WritePath()).parent_path(), fs::path(target).parent_path());
    EXPECT_EQ(ReadBytes(target), "old\n");
    out.Commit();
    EXPECT_EQ(ReadBytes(target), big + "\n");
  }
  EXPECT_EQ(EntriesIn(folder.Path()), 1u);
}

TEST(OutputFile, AnOutputGivenUpLeavesThePreviousFile) {
  for (const bool keepPartial : {false, true}) {
    TempFolder folder;
    const std::string target = folder.File("out.txt");
    WriteBytes(target, "old\n");
    {
      OutputFile out(target, keepPartial);
      out.Write("half a line");
    }
    EXPECT_EQ(ReadBytes(target), "old\n") << keepPartial;
    const fs::path partial = PartialPathOf(target);
    EXPECT_EQ(fs::exists(partial), keepPartial);
    if (keepPartial) {
      EXPECT_EQ(ReadBytes(partial), "half a line");
    }
    EXPECT_EQ(EntriesIn(folder.Path()), keepPartial ? 2u : 1u);
  }
}

TEST(OutputFile, TwoOutputsOnOneTargetEndAsOneWholeResult) {
  TempFolder folder;
  const std::string target = folder.File("out.txt");
  const std::string first(100 * 1024, 'a');
  const std::string second(150 * 1024, 'b');
  OutputFile one(target);
  OutputFile two(target);
  EXPECT_NE(one.WritePath(), two.WritePath());
  one.Write(first.substr(0, 1000));
  two.Write(second.substr(0, 1000));
  one.Write(first.substr(1000));
  two.Write(second.substr(1000));
  one.Commit();
  EXPECT_EQ(ReadBytes(target), first);
  two.Commit();
  EXPECT_EQ(ReadBytes(target), second);
  EXPECT_EQ(EntriesIn(folder.Path()), 1u);
}

TEST(OutputFile, AHandedOverFileIsRenamedAsItsWriterLeftIt) {
  TempFolder folder;
  const std::string target = folder.File("up.txt");
  WriteBytes(target, "old\n");
  OutputFile out(target);
  out.Write("from the tool\n");
  const std::string path = out.HandOver();
  EXPECT_EQ(ReadBytes(path), "from the tool\n");
  WriteBytes(path, "from another writer\n");
  EXPECT_EQ(ReadBytes(target), "old\n");
  out.Commit();
  EXPECT_EQ(ReadBytes(target), "from another writer\n");
  EXPECT_FALSE(fs::exists(path));
}

TEST(OutputFile, AFolderOrAMissingFolderIsAnErrorWithItsPath) {
  TempFolder folder;
  EXPECT_THROW(OutputFile(folder.Path().string()), ToolError);
  try {
    OutputFile out(folder.File("missing/out.txt"));
    FAIL() << "no error for a missing folder";
  } catch (const ToolError& e) {
    EXPECT_NE(std::string(e.what()).find("missing/out.txt: cannot be written: "), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(EntriesIn(folder.Path()), 0u);
}

// The null device takes the bytes where it is; nothing is made beside it.
TEST(OutputFile, TheNullDeviceIsWrittenInPlace) {
#if defined(_WIN32)
  const std::string null = "NUL";
#else
  const std::string null = "/dev/null";
#endif
  OutputFile out(null);
  EXPECT_EQ(out.WritePath(), null);
  out.Write("a record\n");
  out.Commit();
}

#if !defined(_WIN32)
// A link stays a link and the file it names gets the result.
TEST(OutputFile, ASymbolicLinkStaysALink) {
  TempFolder folder;
  fs::create_directory(folder.Path() / "real");
  const std::string file = folder.File("real/out.txt");
  WriteBytes(file, "old\n");
  fs::create_symlink(file, folder.Path() / "link.txt");
  OutputFile out(folder.File("link.txt"));
  out.Write("new\n");
  out.Commit();
  EXPECT_TRUE(fs::is_symlink(folder.Path() / "link.txt"));
  EXPECT_EQ(ReadBytes(file), "new\n");
  EXPECT_EQ(EntriesIn(folder.Path() / "real"), 1u);
}

// A device is written in place (never renamed over), and its write error is
// the system's, at the latest on Commit.
TEST(OutputFile, AFullDeviceIsAnError) {
  OutputFile out("/dev/full");
  EXPECT_EQ(out.WritePath(), "/dev/full");
  out.Write("a record\n");
  try {
    out.Commit();
    FAIL() << "no error for /dev/full";
  } catch (const ToolError& e) {
    EXPECT_EQ(std::string(e.what()), CannotWriteMessage("/dev/full", SystemErrorMessage(ENOSPC)));
  }
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}
#endif

}  // namespace
}  // namespace yot::test
