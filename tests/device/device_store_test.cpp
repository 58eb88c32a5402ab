// The device's record store and its exchange over lines: keys, replacement,
// order, multi-line records, clearing, and what the exchange ignores.
#include "device/device_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/device_exchange.h"

namespace yot::test {
namespace {

using device::DeviceExchange;
using device::DeviceStore;
using device::LineEffect;

using Records = std::vector<std::string>;

// Keys compare as numbers, not text: -5, 7, 30 is the expected order, where text order would put
// "30" before "7". A replacement swaps the whole line, so the record for key 7 comes back spelled
// "007".
TEST(DeviceStore, KeyedCategoriesReplaceByKeyAndKeepKeyOrder) {
  DeviceStore store;
  store.Put(eDWL_PLU, "PLU\t30\ta\t\r\n");
  store.Put(eDWL_PLU, "PLU\t-5\tb\t\r\n");
  store.Put(eDWL_PLU, "PLU\t7\tc\t\r\n");
  store.Put(eDWL_PLU, "PLU\t007\td\t\r\n");  // the same key as 7
  store.Put(eDWL_TMT, "TMT\t1\tx\t\r\n");
  EXPECT_EQ(store.Records(eDWL_PLU),
            (Records{"PLU\t-5\tb\t\r\n", "PLU\t007\td\t\r\n", "PLU\t30\ta\t\r\n"}));
  store.Clear(eDWL_PLU);
  EXPECT_TRUE(store.Records(eDWL_PLU).empty());
  EXPECT_EQ(store.Records(eDWL_TMT), Records{"TMT\t1\tx\t\r\n"});
}

// Here the first field is no key: 9 stays ahead of 1, and the identical third line is held a
// second time instead of replacing the first.
TEST(DeviceStore, UnkeyedCategoriesKeepArrivalOrder) {
  DeviceStore store;
  store.Put(eDWL_DPT, "DPT\t9\ta\t\r\n");
  store.Put(eDWL_DPT, "DPT\t1\tb\t\r\n");
  store.Put(eDWL_DPT, "DPT\t9\ta\t\r\n");
  EXPECT_EQ(store.Records(eDWL_DPT),
            (Records{"DPT\t9\ta\t\r\n", "DPT\t1\tb\t\r\n", "DPT\t9\ta\t\r\n"}));
  EXPECT_TRUE(store.Records(0).empty());
  EXPECT_TRUE(store.Records(22).empty());
}

LineEffect Feed(DeviceExchange& exchange, std::string_view line) { return exchange.OnLine(line); }

TEST(DeviceExchange, DownloadStoresItsCategoryAndOwesTheEndLine) {
  DeviceStore store;
  DeviceExchange exchange(store);
  EXPECT_EQ(Feed(exchange, "\r\n"), LineEffect::kIgnored);
  EXPECT_EQ(Feed(exchange, "PLU\t1\t\r\n"), LineEffect::kIgnored);  // before the command
  EXPECT_EQ(Feed(exchange, "DWL\tPLU\t\r\n"), LineEffect::kCommand);
  EXPECT_EQ(exchange.Command(), eDWL_PLU);
  EXPECT_EQ(Feed(exchange, "PLU\t2\t\r\n"), LineEffect::kData);
  // A record of another category is dropped, not filed under its own; the empty TMT list at the
  // end of the test confirms it.
  EXPECT_EQ(Feed(exchange, "TMT\t3\t\r\n"), LineEffect::kIgnored);
  EXPECT_EQ(Feed(exchange, "ACK\tPLU\t\r\n"), LineEffect::kIgnored);
  // Only an end line naming the command's category finishes the download.
  EXPECT_EQ(Feed(exchange, "END\tTMT\t\r\n"), LineEffect::kIgnored);
  EXPECT_EQ(Feed(exchange, "END\tPLU\t\r\n"), LineEffect::kAnswer);
  EXPECT_EQ(exchange.AnswerLine(), "END\tPLU\t\r\n");
  EXPECT_EQ(Feed(exchange, "PLU\t4\t\r\n"), LineEffect::kIgnored);  // after the end
  EXPECT_EQ(store.Records(eDWL_PLU), Records{"PLU\t2\t\r\n"});
  EXPECT_TRUE(store.Records(eDWL_TMT).empty());
}

// A LAB line opens a record and LAE closes it. The nine data lines make four records of 4, 2, 1
// and 2 lines.
TEST(DeviceExchange, MultiLineRecordsAreGatheredToTheirClosingLine) {
  DeviceStore store;
  DeviceExchange exchange(store);
  Feed(exchange, "DWL\tLAB\t\r\n");
  // The effect is reported per line, so LAS and LAE lines count as data just as the head line
  // does.
  for (const char* line :
       {"LAB\t1\t\r\n", "LAS\ta\t\r\n", "LAS\tb\t\r\n", "LAE\t\r\n", "LAB\t2\t\r\n", "LAE\t\r\n",
        "LAB\t3\t\r\n",                   // left open by the next head line
        "LAB\t4\t\r\n", "LAS\tc\t\r\n"})  // left open by the end line
    EXPECT_EQ(Feed(exchange, line), LineEffect::kData) << line;
  EXPECT_EQ(Feed(exchange, "END\tLAB\t\r\n"), LineEffect::kAnswer);
  // Records 3 and 4 are stored as far as they came, with no LAE line added.
  EXPECT_EQ(store.Records(eDWL_LAB),
            (Records{"LAB\t1\t\r\nLAS\ta\t\r\nLAS\tb\t\r\nLAE\t\r\n", "LAB\t2\t\r\nLAE\t\r\n",
                     "LAB\t3\t\r\n", "LAB\t4\t\r\nLAS\tc\t\r\n"}));
}

TEST(DeviceExchange, ClearEmptiesAtItsConfirmationLine) {
  DeviceStore store;
  store.Put(eDWL_PLU, "PLU\t1\t\r\n");
  store.Put(eDWL_TMT, "TMT\t1\t\r\n");
  DeviceExchange exchange(store);
  EXPECT_EQ(Feed(exchange, "CLR\tPLU\t\r\n"), LineEffect::kCommand);
  // The command only selects the category; the record is still there until CLR END arrives.
  EXPECT_EQ(store.Records(eDWL_PLU).size(), 1u);
  EXPECT_EQ(Feed(exchange, "CLR\tEND\t\r\n"), LineEffect::kAnswer);
  EXPECT_EQ(exchange.AnswerLine(), "CLR\tEND\t\r\n");
  // A lone LF does not end a line, so these three bytes reach the exchange as one line.
  EXPECT_EQ(Feed(exchange, "\n\r\n"), LineEffect::kIgnored);
  EXPECT_TRUE(store.Records(eDWL_PLU).empty());
  EXPECT_EQ(store.Records(eDWL_TMT).size(), 1u);
}

// An upload has no closing line from the host. The effect is kCommand, not kAnswer, so the caller
// has to ask IsUpload to know that the answer is already due.
TEST(DeviceExchange, UploadIsAnsweredAtItsCommand) {
  DeviceStore store;
  DeviceExchange exchange(store);
  EXPECT_EQ(Feed(exchange, "UPL\tINF\t\r\n"), LineEffect::kCommand);
  EXPECT_TRUE(exchange.IsUpload());
  EXPECT_EQ(exchange.AnswerLine(), "END\tINF\t\r\n");
  // An exchange takes one command; even a repeat of the same one is ignored.
  EXPECT_EQ(Feed(exchange, "UPL\tINF\t\r\n"), LineEffect::kIgnored);
}

}  // namespace
}  // namespace yot::test
