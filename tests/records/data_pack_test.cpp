// The data pack through the exported functions: the category rules of Push,
// and the download data file byte for byte (key order, push order for equal
// keys, the empty pack, truncation, saving twice, paths that do not open).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/records_helpers.h"
#include "support/temp_folder.h"
#include "yotsync.h"

namespace yot::test {
namespace {

namespace fs = std::filesystem;

// The tests compare these messages in full, so a change of wording, even the missing blank after a
// comma, fails them.
const std::string kDifferentTypes = "Different data types!It is not allowed to gather together!";
const std::string kNullFileName = "File name cannot be empty";
const std::string kEmptyPack = "Data is empty,A blank file will be generated";
const std::string kOpenFailed = "File cannot be created / opened";
const std::string kNullType =
    "The data type is NULL. You need to reset the data type before operating";

// GoogleTest builds a new fixture object for each test, so every test has its own TempFolder and a
// file name used in one cannot meet a file left by another.
class DataPack : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return folder.File(name); }
  // A record of `code` with field 2 set to `key` and, where given, field 3.
  static int PushRecord(const Pack& pack, int code, const std::string& key,
                        const std::string& third = "") {
    // A field that is refused gives -1, apart from the 0 of a refused push, so a test that expects
    // 0 passes only when Push itself said no. An empty `third` leaves field 3 unset.
    Builder record(code);
    if (record.Set(2, key) != 1) return -1;
    if (!third.empty() && record.Set(3, third) != 1) return -1;
    return pack.Push(record);
  }

  TempFolder folder;
};

// The keys tell a number sort from the other orders: pushed as 30, -5, 7, they would sort as text
// to -5, 30, 7, but the file must hold -5, 7, 30, which is lines[1], lines[2], lines[0].
TEST_F(DataPack, ThreePluRecordsInKeyOrder) {
  Pack pack(eDWL_PLU);
  std::string lines[3];
  const char* keys[] = {"30", "-5", "7"};
  for (int i = 0; i < 3; ++i) {
    Builder record(eDWL_PLU);
    ASSERT_EQ(record.Set(2, keys[i]), 1);
    ASSERT_EQ(record.Set(4, std::string("item ") + keys[i]), 1);
    lines[i] = record.Line();
    ASSERT_EQ(pack.Push(record), 1);
    EXPECT_EQ(record.Message(), lines[i]) << "pushing formats the record";
  }
  const std::string path = PathOf("plu.txt");
  ASSERT_EQ(VAKDataPack_SaveFile(pack.get(), path.c_str()), 1);
  EXPECT_EQ(pack.Message(), "");
  const std::string file = ReadBytes(path);
  EXPECT_EQ(file, lines[1] + lines[2] + lines[0]);
  EXPECT_EQ(file.substr(0, 9), "PLU\t-5\t0\t");
  std::size_t lineEnds = 0;
  // Each line end found must be the end of the file or stand right before the next "PLU\t", so a
  // blank line or stray bytes between records would show.
  for (std::size_t at = file.find("\t\r\n"); at != std::string::npos;
       at = file.find("\t\r\n", at + 1)) {
    ++lineEnds;
    EXPECT_TRUE(at + 3 == file.size() || file.compare(at + 3, 4, "PLU\t") == 0);
  }
  EXPECT_EQ(lineEnds, 3u);
}

TEST_F(DataPack, EqualKeysKeepPushOrder) {
  // Enough records that a sort which is not stable would show.
  Pack scp(eDWL_SCP);
  std::string byKey[3];
  for (int i = 0; i < 60; ++i) {
    // The keys come as 2, 1, 0, 2, 1, 0 and so on, 20 records to a key, so the file must reverse
    // the key order while the push number in field 3 still rises within each key.
    const int key = 2 - i % 3;
    ASSERT_EQ(PushRecord(scp, eDWL_SCP, std::to_string(key), std::to_string(i)), 1);
    // Field 4 is never set and comes out as 0: the first record, i = 0, gives
    // "SCP\t2\t0\t0\t\r\n".
    byKey[key] += "SCP\t" + std::to_string(key) + "\t" + std::to_string(i) + "\t0\t\r\n";
  }
  const std::string keyed = PathOf("scp.txt");
  ASSERT_EQ(VAKDataPack_SaveFile(scp.get(), keyed.c_str()), 1);
  EXPECT_EQ(ReadBytes(keyed), byKey[0] + byKey[1] + byKey[2]);

  // From DPT on there is no key: the file is in push order.
  Pack dpt(eDWL_DPT);
  std::string pushed;
  for (int i = 0; i < 60; ++i) {
    // The values run 0, 37, 74, 11, 48 and so on, 60 different ones out of order, so any sorting
    // by field 2 would change the file.
    const std::string value = std::to_string((i * 37) % 100);
    ASSERT_EQ(PushRecord(dpt, eDWL_DPT, value), 1);
    pushed += "DPT\t" + value + "\t\t\r\n";
  }
  const std::string unkeyed = PathOf("dpt.txt");
  ASSERT_EQ(VAKDataPack_SaveFile(dpt.get(), unkeyed.c_str()), 1);
  EXPECT_EQ(ReadBytes(unkeyed), pushed);
}

// Some keys test a sort that works byte by byte: 65536 and 131072 agree in their low 16 bits,
// 99999999 and 99999744 differ only in the lowest byte, and a negative key must come before 0
// although its top bit is set.
TEST_F(DataPack, KeysOverTheWholeRangeInOrder) {
  // Keys that differ in each of their bytes, negative and positive, some
  // alike in their low bytes only, each pushed several times: the file holds
  // them in key order, equal keys in push order.
  const std::int32_t base[] = {99999999, -99999999, 65536,  -65536,   16777216, -16777217, 256,
                               -256,     0,         -1,     1,        255,      65535,     65281,
                               16711935, -16711935, 131072, 99999744, 12345678, -12345678};
  Pack pack(eDWL_PLU);
  std::vector<std::pair<std::int32_t, std::string>> pushed;
  for (int i = 0; i < 200; ++i) {
    // 7 and 20 share no factor, so every 20 pushes visit each key once, in mixed order (index 0,
    // 7, 14, 1, ...), and 200 pushes give each key ten times.
    const std::int32_t key = base[(i * 7) % 20];
    Builder record(eDWL_PLU);
    ASSERT_EQ(record.Set(2, std::to_string(key)), 1);
    // The push number makes lines with equal keys differ, so two of them in the wrong order show
    // in the file.
    ASSERT_EQ(record.Set(3, std::to_string(i)), 1);
    pushed.emplace_back(key, record.Line());
    ASSERT_EQ(pack.Push(record), 1);
  }
  // The expected order is worked out apart from the library: the comparison looks at the key
  // alone, and stable_sort leaves equal keys as they were pushed.
  std::stable_sort(pushed.begin(), pushed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string expected;
  for (const auto& entry : pushed) expected += entry.second;
  const std::string path = PathOf("plu.txt");
  ASSERT_EQ(VAKDataPack_SaveFile(pack.get(), path.c_str()), 1);
  EXPECT_EQ(ReadBytes(path), expected);
}

TEST_F(DataPack, SavingTwiceAndInBetweenPushes) {
  Pack pack(eDWL_LCK);
  ASSERT_EQ(PushRecord(pack, eDWL_LCK, "5"), 1);
  ASSERT_EQ(PushRecord(pack, eDWL_LCK, "2"), 1);
  const std::string first = PathOf("first.txt"), second = PathOf("second.txt");
  ASSERT_EQ(VAKDataPack_SaveFile(pack.get(), first.c_str()), 1);
  ASSERT_EQ(VAKDataPack_SaveFile(pack.get(), second.c_str()), 1);
  EXPECT_EQ(ReadBytes(first), "LCK\t2\t\r\nLCK\t5\t\r\n");
  EXPECT_EQ(ReadBytes(second), ReadBytes(first));
  // These keys fall after, between and before the ones already saved (2 and 5), so the next save
  // must order old and new records together, not append the new ones.
  ASSERT_EQ(PushRecord(pack, eDWL_LCK, "9"), 1);
  ASSERT_EQ(PushRecord(pack, eDWL_LCK, "3"), 1);
  ASSERT_EQ(PushRecord(pack, eDWL_LCK, "-1"), 1);
  ASSERT_EQ(VAKDataPack_SaveFile(pack.get(), first.c_str()), 1);
  EXPECT_EQ(ReadBytes(first), "LCK\t-1\t\r\nLCK\t2\t\r\nLCK\t3\t\r\nLCK\t5\t\r\nLCK\t9\t\r\n");
}

TEST_F(DataPack, LongerExistingFileIsTruncated) {
  const std::string path = PathOf("old.txt");
  {
    // The inner block closes the stream, so the old 10000 bytes are on disk before the save opens
    // the same path; the new content is only 8 bytes.
    std::ofstream old(path, std::ios::binary);
    old << Repeat("old line\r\n", 1000);
  }
  Pack pack(eDWL_LCK);
  ASSERT_EQ(PushRecord(pack, eDWL_LCK, "1"), 1);
  ASSERT_EQ(VAKDataPack_SaveFile(pack.get(), path.c_str()), 1);
  EXPECT_EQ(ReadBytes(path), "LCK\t1\t\r\n");
}

TEST_F(DataPack, EmptyPackWritesOneEmptyLineAndFails) {
  const std::string path = PathOf("empty.txt");
  {
    std::ofstream old(path, std::ios::binary);
    old << "something longer";
  }
  Pack pack(eDWL_PLU);
  // The save gives 0 although it does write the file: the result tells that there was no data, not
  // that the path failed.
  EXPECT_EQ(VAKDataPack_SaveFile(pack.get(), path.c_str()), 0);
  EXPECT_EQ(pack.Message(), kEmptyPack);
  EXPECT_EQ(ReadBytes(path), "\r\n");
  ASSERT_EQ(PushRecord(pack, eDWL_PLU, "1"), 1);
  EXPECT_EQ(VAKDataPack_SaveFile(pack.get(), path.c_str()), 1);
  // The message can therefore be older than the last call; only the return value tells whether
  // this save worked.
  EXPECT_EQ(pack.Message(), kEmptyPack) << "a success leaves the message";
  EXPECT_EQ(ReadBytes(path).substr(0, 6), "PLU\t1\t");
}

TEST_F(DataPack, PathsThatDoNotOpen) {
  Pack pack(eDWL_LCK);
  ASSERT_EQ(PushRecord(pack, eDWL_LCK, "1"), 1);
  EXPECT_EQ(VAKDataPack_SaveFile(pack.get(), nullptr), 0);
  EXPECT_EQ(pack.Message(), kNullFileName);
  for (const std::string& path : {std::string(), folder.Path().string(), PathOf("missing/x.txt")}) {
    // The pack is emptied on each pass, so the same path is tried first without records and then
    // with one. Without records the message is about the empty pack, even though the path does not
    // open either.
    VAKDataPack_Clear(pack.get());
    EXPECT_EQ(VAKDataPack_SaveFile(pack.get(), path.c_str()), 0) << path;
    EXPECT_EQ(pack.Message(), kEmptyPack) << path;
    ASSERT_EQ(PushRecord(pack, eDWL_LCK, "1"), 1);
    EXPECT_EQ(VAKDataPack_SaveFile(pack.get(), path.c_str()), 0) << path;
    EXPECT_EQ(pack.Message(), kOpenFailed) << path;
  }
  // A failed save does not create the folder it lacked.
  EXPECT_FALSE(fs::exists(PathOf("missing")));
}

#if defined(__linux__)
TEST_F(DataPack, IncompleteWriteIsAFailure) {
  // The device accepts the open and refuses every byte written.
  Pack pack(eDWL_PLU);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(PushRecord(pack, eDWL_PLU, std::to_string(i)), 1);
  // With buffered output a refused write may show only at the flush or close, so a save that
  // checked just the open would give 1 here.
  EXPECT_EQ(VAKDataPack_SaveFile(pack.get(), "/dev/full"), 0);
  EXPECT_EQ(pack.Message(), "File cannot be written completely");
}
#endif

TEST_F(DataPack, CategoryRules) {
  const std::string path = PathOf("rules.txt");
  Pack plu(eDWL_PLU);
  ASSERT_EQ(PushRecord(plu, eDWL_PLU, "4"), 1);
  EXPECT_EQ(PushRecord(plu, eDWL_TMT, "4"), 0);
  EXPECT_EQ(plu.Message(), kDifferentTypes);
  // The refused TMT record left the pack usable, with its PLU record still in it.
  ASSERT_EQ(VAKDataPack_SaveFile(plu.get(), path.c_str()), 1);
  EXPECT_EQ(ReadBytes(path).substr(0, 6), "PLU\t4\t");

  // Clear reopens the category, whatever the pack was created with.
  VAKDataPack_Clear(plu.get());
  // Clear drops the records and the category but keeps the last message.
  EXPECT_EQ(plu.Message(), kDifferentTypes);
  ASSERT_EQ(PushRecord(plu, eDWL_TMT, "4"), 1);
  EXPECT_EQ(PushRecord(plu, eDWL_PLU, "4"), 0);
  ASSERT_EQ(VAKDataPack_SaveFile(plu.get(), path.c_str()), 1);
  EXPECT_EQ(ReadBytes(path), "TMT\t4\t\t\r\n");

  // A pack of category 0 takes the first record's; any code of a category
  // fixes that category.
  Pack open(eDAT_NIL);
  // The upload code fixes the category LCK, so the download code of LCK is taken below and TMT is
  // not. Both records carry the same tag and sort together by key.
  ASSERT_EQ(PushRecord(open, eUPL_LCK, "2"), 1);
  EXPECT_EQ(PushRecord(open, eDWL_TMT, "2"), 0);
  EXPECT_EQ(open.Message(), kDifferentTypes);
  ASSERT_EQ(PushRecord(open, eDWL_LCK, "1"), 1);
  ASSERT_EQ(VAKDataPack_SaveFile(open.get(), path.c_str()), 1);
  EXPECT_EQ(ReadBytes(path), "LCK\t1\t\r\nLCK\t2\t\r\n");
}

TEST_F(DataPack, RecordsThatCannotBePushed) {
  Pack open(eDWL_NIL);
  Builder noType(eDWL_NIL);
  EXPECT_EQ(open.Push(noType), 0);
  EXPECT_EQ(open.Message(), kNullType);
  Pack plu(eDWL_PLU);
  // The same record is refused with another message here, because this pack already has a category
  // that it does not match.
  EXPECT_EQ(plu.Push(noType), 0);
  EXPECT_EQ(plu.Message(), kDifferentTypes);
  // A null record changes nothing, the message included.
  EXPECT_EQ(VAKDataPack_Push(plu.get(), nullptr), 0);
  EXPECT_EQ(plu.Message(), kDifferentTypes);
  // The record with no type fixed nothing: the open pack takes PLU still.
  ASSERT_EQ(PushRecord(open, eDWL_PLU, "1"), 1);
  const std::string path = PathOf("one.txt");
  ASSERT_EQ(VAKDataPack_SaveFile(open.get(), path.c_str()), 1);
  EXPECT_EQ(ReadBytes(path).substr(0, 6), "PLU\t1\t");
}

TEST_F(DataPack, UnsupportedRecordsGiveEmptyLines) {
  // An unsupported record has category -1 and formats as CR LF alone; a pack
  // whose category is open takes it, and then takes nothing else.
  Pack open(eDWL_NIL);
  Builder unsupported(eDWL_INF);
  ASSERT_EQ(open.Push(unsupported), 1);
  ASSERT_EQ(open.Push(unsupported), 1);
  EXPECT_EQ(PushRecord(open, eDWL_PLU, "1"), 0);
  EXPECT_EQ(open.Message(), kDifferentTypes);
  const std::string path = PathOf("unsupported.txt");
  // The save succeeds because the pack holds two records, even though each adds only its CR LF. A
  // pack with no records writes one such line and gives 0.
  ASSERT_EQ(VAKDataPack_SaveFile(open.get(), path.c_str()), 1);
  EXPECT_EQ(ReadBytes(path), "\r\n\r\n");
  // Created with the unsupported code itself, a pack refuses even a record of that code; only a
  // pack with an open category takes one.
  Pack inf(eDWL_INF);
  EXPECT_EQ(inf.Push(unsupported), 0);
  EXPECT_EQ(inf.Message(), kDifferentTypes);
}

TEST_F(DataPack, LinesAreCopies) {
  Pack pack(eDWL_LCK);
  Builder record(eDWL_LCK);
  ASSERT_EQ(record.Set(2, "3"), 1);
  ASSERT_EQ(pack.Push(record), 1);
  // The record is changed and then given another category after the push; the pack must still
  // write key 3 as LCK, so a builder can be reused for the next record.
  ASSERT_EQ(record.Set(2, "4"), 1);
  ASSERT_EQ(VAKData_ResetType(record.get(), eDWL_PLU), 1);
  const std::string path = PathOf("copy.txt");
  ASSERT_EQ(VAKDataPack_SaveFile(pack.get(), path.c_str()), 1);
  EXPECT_EQ(ReadBytes(path), "LCK\t3\t\r\n");
}

TEST(DataPackHandles, NullHandles) {
  Builder record(eDWL_PLU);
  EXPECT_EQ(VAKDataPack_Push(nullptr, record.get()), 0);
  EXPECT_EQ(VAKDataPack_SaveFile(nullptr, "x"), 0);
  // A null handle gives a null pointer, while a pack without an error gives an empty string, so
  // the two can be told apart.
  EXPECT_EQ(VAKDataPack_GetLastError(nullptr), nullptr);
  VAKDataPack_Clear(nullptr);
  Pack pack(eDWL_PLU);
  EXPECT_EQ(pack.Message(), "");
}

}  // namespace
}  // namespace yot::test
