// Tasks through YOTSYNC.dll as a 32-bit host calls them: the port and the
// auto-free flag each arrive in a full 32-bit argument slot, of which only
// the low 16 bits and the lowest byte count.
#include <gtest/gtest.h>
#include <windows.h>

#include "yotsync.h"

namespace yot::test {
namespace {

// The host's view of the entry: every argument a 32-bit slot.
using CreateTaskSlots = YOTTask*(__stdcall*)(int, const char*, const char*, unsigned int,
                                             unsigned int, YOTTaskCallback, unsigned int);
using DestroyTask = void(__stdcall*)(YOTTask*);

template <typename Function>
Function Find(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

TEST(TaskThroughDll, PortAndFlagKeepOnlyTheirLowBitsOfTheSlot) {
  HMODULE module = LoadLibraryA("YOTSYNC.dll");
  ASSERT_NE(module, nullptr);
  auto create = Find<CreateTaskSlots>(module, "_Create_YOTTask@28");
  auto destroy = Find<DestroyTask>(module, "Destroy_YOTTask");
  ASSERT_NE(create, nullptr);
  ASSERT_NE(destroy, nullptr);
  struct Case {
    unsigned int portSlot;
    unsigned int flagSlot;
    unsigned int port;
    bool autoFree;
  };
  for (const Case& c :
       {Case{0xABCD1234u, 0x100u, 0x1234u, false}, Case{0x0001FFFFu, 0xFF01u, 0xFFFFu, true},
        Case{0x00000050u, 0x1u, 0x50u, true}}) {
    YOTTask* task = create(eCLR_PLU, "unused.txt", "127.0.0.1", c.portSlot, 7, nullptr, c.flagSlot);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->port, c.port);
    EXPECT_EQ(task->autoFree, c.autoFree);
    EXPECT_EQ(task->userValue, 7u);
    EXPECT_EQ(task->code, eCLR_PLU);
    destroy(task);
  }
  EXPECT_EQ(create(0, "unused.txt", "127.0.0.1", 1, 0, nullptr, 0), nullptr);
  destroy(nullptr);
  FreeLibrary(module);
}

}  // namespace
}  // namespace yot::test
