// A real Win32 host: loads YOTSYNC.dll with LoadLibrary, finds every export
// under the names hosts use, calls through stdcall pointers, and sees the
// library start and stop the socket layer at load and unload.
#include <gtest/gtest.h>
#include <winsock2.h>
// windows.h after winsock2.h: on its own it would bring the old winsock.h
#include <windows.h>

#include <cstring>
#include <string>

namespace {

struct Export {
  const char* name;
  int bytes;
  bool plain;
};

const Export kExports[] = {
#define YOT_EXPORT(name, bytes, plain) {#name, bytes, plain != 0},
#include "api/exports.inc"
#undef YOT_EXPORT
};

class Dll {
 public:
  Dll() : module_(LoadLibraryA("YOTSYNC.dll")) {}
  ~Dll() { Unload(); }
  void Unload() {
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = nullptr;
  }
  HMODULE get() const { return module_; }
  FARPROC Find(const std::string& name) const { return GetProcAddress(module_, name.c_str()); }
  // The export as a function pointer of its own type (through the generic
  // function pointer type, which converts to any other without a warning).
  template <typename Function>
  Function Get(const std::string& name) const {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(Find(name)));
  }

 private:
  HMODULE module_;
};

TEST(DllHost, EveryFunctionUnderItsNames) {
  Dll dll;
  ASSERT_NE(dll.get(), nullptr) << "LoadLibrary failed: " << GetLastError();
  for (const Export& e : kExports) {
    const std::string decorated = "_" + std::string(e.name) + "@" + std::to_string(e.bytes);
    FARPROC viaDecorated = dll.Find(decorated);
    EXPECT_NE(viaDecorated, nullptr) << decorated;
    FARPROC viaPlain = dll.Find(e.name);
    if (e.plain) {
      EXPECT_EQ(viaPlain, viaDecorated) << e.name;
    } else {
      EXPECT_EQ(viaPlain, nullptr) << e.name << " must be exported decorated only";
    }
  }
}

TEST(DllHost, CallsTheConstantTextThroughStdcallPointers) {
  Dll dll;
  ASSERT_NE(dll.get(), nullptr);
  using GetConstant = char*(__stdcall*)();
  using PutFreeConstant = void(__stdcall*)(const char*);
  auto get = dll.Get<GetConstant>("_YOT_GetConstant@0");
  auto put = dll.Get<PutFreeConstant>("YOT_PutFreeConstant");
  ASSERT_NE(get, nullptr);
  ASSERT_NE(put, nullptr);
  char* text = get();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::strlen(text), 8066u);
  EXPECT_EQ(std::strncmp(text, ".\xB0\xE6\xB1\xBE 2\r\n\r\n", 11), 0);
  put(text);
  put(nullptr);
}

TEST(DllHost, LoadingStartsTheSocketLayerAndUnloadingStopsIt) {
  // This host never calls WSAStartup itself: sockets work only while the
  // library is loaded.
  SOCKET before = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_EQ(before, INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);

  Dll dll;
  ASSERT_NE(dll.get(), nullptr);
  SOCKET during = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_NE(during, INVALID_SOCKET);
  if (during != INVALID_SOCKET) closesocket(during);

  dll.Unload();
  SOCKET after = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_EQ(after, INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

}  // namespace
