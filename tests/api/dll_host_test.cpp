// A real Win32 host: loads YOTSYNC.dll with LoadLibrary, finds every export
// under the names hosts use, calls through stdcall pointers, and sees the
// library start and stop the socket layer at load and unload.
#include <gtest/gtest.h>
#include <winsock2.h>
// windows.h after winsock2.h: on its own it would bring the old winsock.h
#include <windows.h>

#include <cstring>
#include <string>

namespace yot::test {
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

// A host that loads the DLL by name and declares the functions itself: a
// text that would break the record line is refused, and the upload reader
// tells a last line cut short, through __stdcall pointers.
TEST(DllHost, RefusesLineBreakingTextsAndReadsUploadsThroughStdcallPointers) {
  Dll dll;
  ASSERT_NE(dll.get(), nullptr);
  auto create = dll.Get<void*(__stdcall*)(int)>("Create_VAKData");
  auto setItem = dll.Get<int(__stdcall*)(void*, int, const char*)>("VAKData_SetItem");
  auto lastError = dll.Get<const char*(__stdcall*)(void*)>("_VAKData_GetLastError@4");
  auto destroy = dll.Get<void(__stdcall*)(void*)>("Destroy_VAKData");
  ASSERT_TRUE(create && setItem && lastError && destroy);
  void* record = create(2);
  EXPECT_EQ(setItem(record, 4, "Red Pears"), 1);
  EXPECT_EQ(setItem(record, 4, "Red\nPears"), 0);
  EXPECT_STREQ(lastError(record),
               "The parameter transfer data holds a byte that would break the record line: "
               "field 4, byte 0x0A (LF)");
  destroy(record);

  auto createReader = dll.Get<void*(__stdcall*)(int)>("Create_VAKReader");
  auto feed = dll.Get<int(__stdcall*)(void*, const char*, int)>("_VAKReader_Feed@12");
  auto finish = dll.Get<int(__stdcall*)(void*)>("VAKReader_Finish");
  auto next = dll.Get<int(__stdcall*)(void*)>("VAKReader_Next");
  auto reason = dll.Get<int(__stdcall*)(void*)>("VAKReader_GetReason");
  auto lineNumber = dll.Get<unsigned(__stdcall*)(void*)>("VAKReader_GetLineNumber");
  auto destroyReader = dll.Get<void(__stdcall*)(void*)>("Destroy_VAKReader");
  ASSERT_TRUE(createReader && feed && finish && next && reason && lineNumber && destroyReader);
  void* reader = createReader(63);
  const char bytes[] = "TMT\t1\tA\t\r\nTMT\t2\tB";
  EXPECT_EQ(feed(reader, bytes, static_cast<int>(sizeof bytes - 1)), 1);
  EXPECT_EQ(next(reader), 1);
  EXPECT_EQ(next(reader), 0);
  EXPECT_EQ(finish(reader), 1);
  EXPECT_EQ(next(reader), 2);
  EXPECT_EQ(reason(reader), 5);
  EXPECT_EQ(lineNumber(reader), 2u);
  EXPECT_EQ(next(reader), 0);
  destroyReader(reader);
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
}  // namespace yot::test
