// A second stop request removes the command's unfinished files: also one
// that the library still holds open for a moment, as an interrupted
// upload's file is until its exchange has closed (Windows refuses to remove
// a file that is open without delete sharing).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "io/stop_signal_state.h"
#include "support/temp_folder.h"

namespace yot::test {
namespace {

namespace stop_state = cli::stop_state;
using namespace std::chrono_literals;

TEST(StopSignal, ASecondRequestRemovesAFileThatIsClosedAMomentLater) {
  const TempFolder folder;
  const std::filesystem::path path = folder.Path() / ".up.txt.abc123.tmp";
  auto file = std::make_unique<std::fstream>(path, std::ios::out | std::ios::binary);
  ASSERT_TRUE(file->is_open());
  *file << "PLU\t1\tone\t\r\n" << std::flush;
  std::thread closer([&] {
    std::this_thread::sleep_for(300ms);
    file.reset();
  });
  stop_state::RemoveQuitFile(path.string().c_str());
  closer.join();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(StopSignal, AFileThatIsGoneAlreadyIsNoFault) {
  const TempFolder folder;
  const std::filesystem::path path = folder.Path() / "never-made.tmp";
  stop_state::RemoveQuitFile(path.string().c_str());
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace yot::test
