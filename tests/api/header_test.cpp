// The public header from C and C++: it compiles in both languages (the C
// half with -std=c99 -pedantic -Werror). YOTTask's fixed 32-bit layout is
// held by the static_asserts beside the library's task record.
#include <gtest/gtest.h>

#include "yotsync.h"

extern "C" int yot_header_c_check(void);

TEST(PublicHeader, UsableFromCAndCxx) {
  EXPECT_EQ(yot_header_c_check(), 1);
  EXPECT_EQ(sizeof(eZUM_XXX), sizeof(int));
  EXPECT_EQ(sizeof(bool), 1u);
  EXPECT_STREQ(YOTSYNC_VERSION, "0.1.0");
}
