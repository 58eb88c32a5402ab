// The public header from C and C++: it compiles in both languages (the C
// half with -std=c99 -pedantic -Werror), and YOTTask keeps its fixed layout.
#include <gtest/gtest.h>

#include <cstddef>

#include "yotsync.h"

extern "C" int yot_header_c_check(void);

#if defined(_WIN32) && !defined(_WIN64)
// The layout hosts rely on: 32-bit Windows.
static_assert(offsetof(YOTTask, code) == 0);
static_assert(offsetof(YOTTask, total) == 4);
static_assert(offsetof(YOTTask, count) == 8);
static_assert(offsetof(YOTTask, state) == 12);
static_assert(offsetof(YOTTask, error) == 16);
static_assert(offsetof(YOTTask, closeError) == 20);
static_assert(offsetof(YOTTask, port) == 24);
static_assert(offsetof(YOTTask, connectionId) == 28);
static_assert(offsetof(YOTTask, address) == 32);
static_assert(offsetof(YOTTask, filePath) == 36);
static_assert(offsetof(YOTTask, userValue) == 40);
static_assert(offsetof(YOTTask, autoFree) == 44);
static_assert(offsetof(YOTTask, callback) == 48);
static_assert(sizeof(YOTTask) == 52);
#endif

TEST(PublicHeader, UsableFromCAndCxx) {
  EXPECT_EQ(yot_header_c_check(), 1);
  EXPECT_EQ(sizeof(eZUM_XXX), sizeof(int));
  EXPECT_EQ(sizeof(bool), 1u);
  EXPECT_STREQ(YOTSYNC_VERSION, "0.1.0");
}
