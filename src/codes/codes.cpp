// ClassifyLine and the category tags. Each leading word of a line (three
// letters and a TAB) is read as one 32-bit little-endian integer and looked up
// in a collision-free hash table of every word the protocol knows, so a line
// costs at most two table look-ups, each verified by one word comparison.
#include "codes/codes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace yot {
namespace {

constexpr std::array<std::string_view, kCategoryCount + 1> kTags = {"",
#define YOT_TAG_TEXT_(tag, category) #tag,
                                                                    YOT_CATEGORY_MAP(YOT_TAG_TEXT_)
#undef YOT_TAG_TEXT_
};

// The word of a tag: its three letters and TAB as a little-endian integer,
// which is how a line's first bytes read on the x86 targets we build for.
constexpr std::uint32_t Word(std::string_view tag) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(tag[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(tag[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(tag[2])) << 16 |
         std::uint32_t{'\t'} << 24;
}

// What a known word means as the second word of a command or end line.
enum Second : std::int8_t {
  kSecondNone = -1,  // 1..21 are the categories themselves
  kSecondEnd = 22,
  kSecondZum = 23,
  kSecondVer = 24,
  kSecondCount
};

// What a known word means as the first word: a data line's code, or one of
// the command prefixes whose result depends on the second word.
enum First : std::int16_t {
  kFirstNone = -1,
  kFirstDwl = -2,
  kFirstEnd = -3,
  kFirstClr = -4,
  kFirstUpl = -5,
  kFirstZum = -6,
};

struct Entry {
  std::uint32_t word = 0;  // 0 never matches: every real word ends in TAB
  std::int16_t first = kFirstNone;
  std::int8_t second = kSecondNone;
};

constexpr int kHashBits = 6;
constexpr std::uint32_t kHashMultiplier = 0xAF029BD3u;  // collision-free for the words below

constexpr std::size_t Slot(std::uint32_t word) {
  return static_cast<std::uint32_t>(word * kHashMultiplier) >> (32 - kHashBits);
}

struct WordTable {
  std::array<Entry, 1u << kHashBits> slots{};
  bool collision = false;

  constexpr void Add(std::string_view tag, int first, int second) {
    Entry& e = slots[Slot(Word(tag))];
    if (e.word != 0) collision = true;
    e = Entry{Word(tag), static_cast<std::int16_t>(first), static_cast<std::int8_t>(second)};
  }
};

constexpr WordTable BuildTable() {
  WordTable t;
  for (int c = 1; c <= kCategoryCount; ++c) t.Add(kTags[c], eDAT_NIL + c, c);
  for (const LineGroup& group : kLineGroups) {
    t.Add(group.companionTag, group.companionCode, kSecondNone);
    t.Add(group.endTag, group.endCode, kSecondNone);
  }
  t.Add("DWL", kFirstDwl, kSecondNone);
  t.Add("CLR", kFirstClr, kSecondNone);
  t.Add("UPL", kFirstUpl, kSecondNone);
  t.Add("END", kFirstEnd, kSecondEnd);
  t.Add("ZUM", kFirstZum, kSecondZum);
  t.Add("VER", kFirstNone, kSecondVer);
  return t;
}

constexpr WordTable kWords = BuildTable();
static_assert(!kWords.collision, "kHashMultiplier must map every protocol word to its own slot");

// The code of a command or end line by its first word (DWL, END, CLR, UPL,
// ZUM, in the order of First from -2 down) and its second word.
using SecondRow = std::array<std::int16_t, kSecondCount>;

constexpr SecondRow CommandRow(int categoryBase, int onEnd, int onZum, int onVer) {
  SecondRow row{};
  row[0] = eDWL_ERR;
  for (int c = 1; c <= kCategoryCount; ++c)
    row[c] = static_cast<std::int16_t>(categoryBase < 0 ? eDWL_ERR : categoryBase + c);
  row[kSecondEnd] = static_cast<std::int16_t>(onEnd);
  row[kSecondZum] = static_cast<std::int16_t>(onZum);
  row[kSecondVer] = static_cast<std::int16_t>(onVer);
  return row;
}

constexpr std::array<SecondRow, 5> kCommands = {
    CommandRow(eDWL_NIL, eDWL_ERR, eDWL_ERR, eDWL_ERR),  // DWL
    CommandRow(eEND_NIL, eDWL_ERR, eEND_ZUM, eDWL_ERR),  // END
    CommandRow(eCLR_NIL, eCLR_END, eDWL_ERR, eDWL_ERR),  // CLR
    CommandRow(eUPL_NIL, eUPL_END, eDWL_ERR, eDWL_ERR),  // UPL
    CommandRow(-1, eDWL_ERR, eDWL_ERR, eZUM_VER),        // ZUM
};

static_assert(std::endian::native == std::endian::little,
              "words are compared as little-endian integers");

constexpr bool IsKeySpace(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline std::uint32_t ReadWord(const char* p) noexcept {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

}  // namespace

std::string_view CategoryTag(int category) noexcept {
  if (category < 1 || category > kCategoryCount) return {};
  return kTags[static_cast<std::size_t>(category)];
}

std::int32_t SortKey(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size() && IsKeySpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulated as a negative number, whose range reaches -2^31.
  constexpr std::int64_t kFloor = std::numeric_limits<std::int32_t>::min();
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::max(value * 10 - (text[i] - '0'), kFloor);
  }
  if (negative) return static_cast<std::int32_t>(value);
  return value < -std::numeric_limits<std::int32_t>::max()
             ? std::numeric_limits<std::int32_t>::max()
             : static_cast<std::int32_t>(-value);
}

std::int32_t SortKeyOfLine(std::string_view line) noexcept {
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return 0;
  const std::string_view rest = line.substr(tab + 1);
  return SortKey(rest.substr(0, rest.find('\t')));
}

int ClassifyLine(const char* line, std::size_t length) noexcept {
  if (line == nullptr) return 0;
  if (length >= 2 && line[0] == '\r' && line[1] == '\n') return 0;
  if (length < 4) return eDWL_ERR;

  const std::uint32_t w1 = ReadWord(line);
  const Entry& e1 = kWords.slots[Slot(w1)];
  if (e1.word != w1) return eDWL_ERR;
  if (e1.first >= kFirstNone) return e1.first;  // a data line's code, or -1

  if (length < 8) return eDWL_ERR;
  const std::uint32_t w2 = ReadWord(line + 4);
  const Entry& e2 = kWords.slots[Slot(w2)];
  if (e2.word != w2 || e2.second == kSecondNone) return eDWL_ERR;
  return kCommands[static_cast<std::size_t>(kFirstDwl - e1.first)]
                  [static_cast<std::size_t>(e2.second)];
}

}  // namespace yot
