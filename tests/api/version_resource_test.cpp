// The version resource of YOTSYNC.dll, read back by Windows' own version
// functions: the numbers and texts carry the header's version.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "yotsync.h"

namespace yot::test {
namespace {

// Looks up one name in the block's 040904B0 string table. A missing name and an empty value both
// come back as "", and the text is copied out, so the result does not depend on the block staying
// alive.
std::string StringValue(const std::vector<char>& block, const std::string& name) {
  void* value = nullptr;
  UINT length = 0;
  const std::string path = "\\StringFileInfo\\040904B0\\" + name;
  if (!VerQueryValueA(block.data(), path.c_str(), &value, &length) || length == 0) return "";
  return std::string(static_cast<const char*>(value));
}

TEST(VersionResource, CarriesTheHeadersVersionAndTheProductsNames) {
  char self[MAX_PATH];
  const DWORD selfLength = GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string dll(self, selfLength);
  // Swaps the test program's file name for the library's and keeps the last separator:
  // C:\out\tests.exe gives C:\out\YOTSYNC.dll. The library must therefore lie beside the test
  // program.
  dll = dll.substr(0, dll.find_last_of("\\/") + 1) + "YOTSYNC.dll";

  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(dll.c_str(), &handle);
  ASSERT_GT(size, 0u) << dll;
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(dll.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedLength = 0;
  // The path "\\" names the root block; fixed then points into block, which must stay unchanged
  // while it is read.
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedLength));
  ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Each DWORD packs two 16-bit parts, so 0.1.0 gives high = 1 and low = 0. The fourth part has to
  // be zero.
  const DWORD high = (YOTSYNC_VERSION_MAJOR << 16) | YOTSYNC_VERSION_MINOR;
  const DWORD low = YOTSYNC_VERSION_PATCH << 16;
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  EXPECT_EQ(StringValue(block, "FileVersion"), YOTSYNC_VERSION);
  EXPECT_EQ(StringValue(block, "ProductVersion"), YOTSYNC_VERSION);
  EXPECT_EQ(StringValue(block, "ProductName"), "YOTSYNC");
  EXPECT_EQ(StringValue(block, "OriginalFilename"), "YOTSYNC.dll");
  EXPECT_NE(StringValue(block, "FileDescription"), "");
}

}  // namespace
}  // namespace yot::test
