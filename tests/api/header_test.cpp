// The public header from C and C++: it compiles in both languages (the C
// half with -std=c99 -pedantic -Werror), and its tables of states, errors
// and results keep the values pinned in pinned_values.inc. YOTTask's fixed
// 32-bit layout is held by the static_asserts beside the library's task
// record.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "yotsync.h"

extern "C" int yot_header_c_check(void);

namespace yot::test {
namespace {

TEST(PublicHeader, UsableFromCAndCxx) {
  EXPECT_EQ(yot_header_c_check(), 1);
  EXPECT_EQ(sizeof(eZUM_XXX), sizeof(int));
  EXPECT_EQ(sizeof(bool), 1u);
  EXPECT_STREQ(YOTSYNC_VERSION, "0.1.0");
  EXPECT_EQ(YOTSYNC_VERSION_NUMBER, 1000);
}

// The loaded library tells the version it was built as, in both forms, so
// a host can tell it from the header's whatever the file is named.
TEST(PublicHeader, TheLibraryTellsItsVersion) {
  EXPECT_STREQ(YOT_GetVersion(), YOTSYNC_VERSION);
  EXPECT_EQ(YOT_GetVersion(), YOT_GetVersion());  // one text, never freed
  EXPECT_EQ(YOT_GetVersionNumber(), YOTSYNC_VERSION_NUMBER);
}

// One row of a table: its name and value as the header has them, or as the
// pinned list has them.
struct Row {
  std::string table;
  std::string name;
  int value;
};

std::vector<Row> HeaderRows() {
  std::vector<Row> rows;
#define YOT_HEADER_ROW_(table, name, value, text) rows.push_back({#table, #name, value});
#define YOT_TASK_STATE_ROW_(name, value, text) \
  YOT_HEADER_ROW_(YOT_TASK_STATE_MAP, name, value, text)
#define YOT_TASK_ERROR_ROW_(name, value, text) \
  YOT_HEADER_ROW_(YOT_TASK_ERROR_MAP, name, value, text)
#define YOT_AGENT_STATE_ROW_(name, value, text) \
  YOT_HEADER_ROW_(YOT_AGENT_STATE_MAP, name, value, text)
#define YOT_AGENT_ERROR_ROW_(name, value, text) \
  YOT_HEADER_ROW_(YOT_AGENT_ERROR_MAP, name, value, text)
#define YOT_PULL_RESULT_ROW_(name, value, text) \
  YOT_HEADER_ROW_(YOT_PULL_RESULT_MAP, name, value, text)
  YOT_TASK_STATE_MAP(YOT_TASK_STATE_ROW_)
  YOT_TASK_ERROR_MAP(YOT_TASK_ERROR_ROW_)
  YOT_AGENT_STATE_MAP(YOT_AGENT_STATE_ROW_)
  YOT_AGENT_ERROR_MAP(YOT_AGENT_ERROR_ROW_)
  YOT_PULL_RESULT_MAP(YOT_PULL_RESULT_ROW_)
#undef YOT_TASK_STATE_ROW_
#undef YOT_TASK_ERROR_ROW_
#undef YOT_AGENT_STATE_ROW_
#undef YOT_AGENT_ERROR_ROW_
#undef YOT_PULL_RESULT_ROW_
  // The fleet's tables.
#define YOT_FLEET_COMMAND_ROW_(name, value, text) \
  YOT_HEADER_ROW_(YOT_FLEET_COMMAND_MAP, name, value, text)
  YOT_FLEET_COMMAND_MAP(YOT_FLEET_COMMAND_ROW_)
#undef YOT_FLEET_COMMAND_ROW_
#define YOT_FLEET_OPTION_ROW_(name, value, text) \
  YOT_HEADER_ROW_(YOT_FLEET_OPTION_MAP, name, value, text)
  YOT_FLEET_OPTION_MAP(YOT_FLEET_OPTION_ROW_)
#undef YOT_FLEET_OPTION_ROW_
#define YOT_FLEET_STATE_ROW_(name, value, text) \
  YOT_HEADER_ROW_(YOT_FLEET_STATE_MAP, name, value, text)
  YOT_FLEET_STATE_MAP(YOT_FLEET_STATE_ROW_)
#undef YOT_FLEET_STATE_ROW_
#define YOT_DEVICE_STATE_ROW_(name, value, text) \
  YOT_HEADER_ROW_(YOT_DEVICE_STATE_MAP, name, value, text)
  YOT_DEVICE_STATE_MAP(YOT_DEVICE_STATE_ROW_)
#undef YOT_DEVICE_STATE_ROW_
#define YOT_FLEET_VALUE_ROW_(name, value, text) \
  YOT_HEADER_ROW_(YOT_FLEET_VALUE_MAP, name, value, text)
  YOT_FLEET_VALUE_MAP(YOT_FLEET_VALUE_ROW_)
#undef YOT_FLEET_VALUE_ROW_
#define YOT_FLEET_DEVICE_TEXT_ROW_(name, value, text) \
  YOT_HEADER_ROW_(YOT_FLEET_DEVICE_TEXT_MAP, name, value, text)
  YOT_FLEET_DEVICE_TEXT_MAP(YOT_FLEET_DEVICE_TEXT_ROW_)
#undef YOT_FLEET_DEVICE_TEXT_ROW_
#define YOT_FLEET_TEXT_ROW_(name, value, text) \
  YOT_HEADER_ROW_(YOT_FLEET_TEXT_MAP, name, value, text)
  YOT_FLEET_TEXT_MAP(YOT_FLEET_TEXT_ROW_)
#undef YOT_FLEET_TEXT_ROW_
#undef YOT_HEADER_ROW_
  return rows;
}

std::vector<Row> PinnedRows() {
  return {
#define YOT_PINNED(table, name, value) {#table, name, value},
#include "api/pinned_values.inc"
#undef YOT_PINNED
  };
}

// The numbers hosts store: every pinned row is in its table with its value,
// every row of the tables is pinned, and no table uses a value twice.
TEST(PublicHeader, TablesKeepThePinnedValues) {
  const std::vector<Row> rows = HeaderRows();
  std::map<std::string, const Row*> header;
  std::map<std::string, std::set<int>> valuesOf;
  for (const Row& row : rows) {
    header[row.name] = &row;
    EXPECT_TRUE(valuesOf[row.table].insert(row.value).second)
        << row.table << " uses " << row.value << " twice (" << row.name << ")";
  }
  std::set<std::string> pinned;
  for (const Row& pin : PinnedRows()) {
    pinned.insert(pin.name);
    const auto found = header.find(pin.name);
    if (found == header.end()) {
      ADD_FAILURE() << pin.name << " is pinned but gone from the header";
      continue;
    }
    EXPECT_EQ(found->second->table, pin.table) << pin.name;
    EXPECT_EQ(found->second->value, pin.value) << pin.name << " changed its value";
  }
  for (const Row& row : rows) {
    EXPECT_EQ(pinned.count(row.name), 1u)
        << row.name << " (" << row.table << ") is not pinned in pinned_values.inc";
  }
}

}  // namespace
}  // namespace yot::test
