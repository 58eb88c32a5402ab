// The cost of building a full PLU record and of saving a data pack. A record
// built through the library (reset, the 146 settable fields, Format), the
// same layout checked with the std::regex reference checks, the library's
// checks alone (for scale) and the bare assembly of ready-made texts (the
// floor), in one run; 100,000 PLU records pushed and saved, and saved
// alone, against fwrite of the same bytes (stdio's buffer and the save's).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "records/record_layouts.h"
// GCC 12 at -O3, inlining the reference's string concatenation here, takes
// copies that cannot overlap for overlapping ones (a false -Wrestrict).
#pragma GCC diagnostic ignored "-Wrestrict"
#include "support/regex_reference.h"
#include "support/temp_folder.h"
#include "text/field_text.h"
#include "yotsync.h"

namespace {

constexpr int kPluFieldCount = 147;

// A typical value for each settable PLU field, as the host passes it, by
// the field's kind and limit.
std::vector<std::string> TypicalInputs() {
  const yot::RecordLayout& layout = *yot::FindLayout(eDWL_PLU);
  std::vector<std::string> inputs(kPluFieldCount + 1);
  int message = 0;
  for (int f = 2; f <= kPluFieldCount; ++f) {
    const yot::FieldSpec& spec = layout.fields[f];
    switch (spec.kind) {
      case yot::FieldKind::kInteger:
        inputs[f] =
            spec.limit >= 99999 ? std::to_string(12345 + f) : std::to_string(spec.limit / 2);
        break;
      case yot::FieldKind::kDecimal:
        inputs[f] = std::to_string(f % 50) + ".50";
        break;
      case yot::FieldKind::kText:
        inputs[f] = std::string("Apple Fuji 1kg").substr(0, static_cast<std::size_t>(spec.limit));
        break;
      case yot::FieldKind::kMessage:
        inputs[f] = "Fresh daily " + std::to_string(++message);
        break;
      case yot::FieldKind::kTag:
        break;
    }
  }
  return inputs;
}

// The same values in their stored form, for the bare assembly.
std::vector<std::string> StoredTexts(const std::vector<std::string>& inputs) {
  VAKData* record = Create_VAKData(eDWL_PLU);
  for (int f = 2; f <= kPluFieldCount; ++f) VAKData_SetItem(record, f, inputs[f].c_str());
  std::string line = VAKData_Format(record);
  Destroy_VAKData(record);
  std::vector<std::string> texts;
  std::size_t start = 0;
  for (std::size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
    texts.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  return texts;
}

void BM_PluRecordLibrary(benchmark::State& state) {
  const std::vector<std::string> inputs = TypicalInputs();
  VAKData* record = Create_VAKData(eDWL_PLU);
  benchmark::IterationCount stored = 0;
  for (auto _ : state) {
    VAKData_ResetType(record, eDWL_PLU);
    for (int f = 2; f <= kPluFieldCount; ++f)
      stored += VAKData_SetItem(record, f, inputs[f].c_str());
    benchmark::DoNotOptimize(VAKData_Format(record));
  }
  if (stored != state.iterations() * (kPluFieldCount - 1))
    state.SkipWithError("a value was refused");
  Destroy_VAKData(record);
}
BENCHMARK(BM_PluRecordLibrary);

// The record built the same way with the regex reference checks: the same
// layout, kinds, limits and stored forms, and the same line.
class ReferenceRecord {
 public:
  ReferenceRecord() : layout(*yot::FindLayout(eDWL_PLU)), fields(kPluFieldCount) {}
  void Reset() {
    fields[0] = "PLU";
    for (int f = 2; f <= kPluFieldCount; ++f) fields[f - 1] = layout.fields[f].defaultText;
  }
  bool Set(int f, const char* text) {
    const yot::FieldSpec& spec = layout.fields[f];
    std::string& field = fields[f - 1];
    switch (spec.kind) {
      case yot::FieldKind::kInteger: {
        std::int32_t value = 0;
        if (yot::test::reference::ParseIntegerText(text, value) < 1 || value > spec.limit)
          return false;
        field = std::to_string(value);
        return true;
      }
      case yot::FieldKind::kDecimal: {
        char work[128] = {};
        const int n = yot::test::reference::DecimalToScaledText(text, work, 127);
        if (n < 1) return false;
        field.assign(work, static_cast<std::size_t>(n));
        return true;
      }
      case yot::FieldKind::kText:
        if (std::strlen(text) > static_cast<std::size_t>(spec.limit)) return false;
        field = text;
        return true;
      case yot::FieldKind::kMessage: {
        const yot::MessageGroup& group = yot::kMessageGroups[spec.limit];
        std::size_t total = std::strlen(text);
        for (int g = group.firstField; g <= group.lastField; ++g) {
          if (g != f) total += fields[g - 1].size();
        }
        if (total > group.limit) return false;
        field = text;
        return true;
      }
      case yot::FieldKind::kTag:
        break;
    }
    return false;
  }
  const std::string& Format() {
    line.clear();
    for (const std::string& field : fields) {
      line += field;
      line += '\t';
    }
    line += "\r\n";
    return line;
  }

 private:
  const yot::RecordLayout& layout;
  std::vector<std::string> fields;
  std::string line;
};

void BM_PluRecordRegexReference(benchmark::State& state) {
  const std::vector<std::string> inputs = TypicalInputs();
  ReferenceRecord record;
  benchmark::IterationCount stored = 0;
  for (auto _ : state) {
    record.Reset();
    for (int f = 2; f <= kPluFieldCount; ++f) stored += record.Set(f, inputs[f].c_str());
    benchmark::DoNotOptimize(record.Format().data());
  }
  if (stored != state.iterations() * (kPluFieldCount - 1))
    state.SkipWithError("a value was refused");
}
BENCHMARK(BM_PluRecordRegexReference);

// For scale: the library's value checks alone on the same 146 values, with
// nothing stored and no line made.
void BM_PluChecksAlone(benchmark::State& state) {
  const std::vector<std::string> inputs = TypicalInputs();
  const yot::RecordLayout& layout = *yot::FindLayout(eDWL_PLU);
  for (auto _ : state) {
    for (int f = 2; f <= kPluFieldCount; ++f) {
      const char* text = inputs[f].c_str();
      switch (layout.fields[f].kind) {
        case yot::FieldKind::kInteger: {
          std::int32_t value = 0;
          benchmark::DoNotOptimize(yot::ParseIntegerText(text, value));
          benchmark::DoNotOptimize(value);
          break;
        }
        case yot::FieldKind::kDecimal: {
          char work[128];
          benchmark::DoNotOptimize(yot::DecimalToScaledText(text, work, 127));
          benchmark::DoNotOptimize(work);
          break;
        }
        default:
          benchmark::DoNotOptimize(std::strlen(text));
          break;
      }
    }
  }
}
BENCHMARK(BM_PluChecksAlone);

void BM_PluLineAssemblyFloor(benchmark::State& state) {
  const std::vector<std::string> texts = StoredTexts(TypicalInputs());
  std::string line;
  for (auto _ : state) {
    line.clear();
    for (const std::string& text : texts) {
      line += text;
      line += '\t';
    }
    line += "\r\n";
    benchmark::DoNotOptimize(line.data());
  }
}
BENCHMARK(BM_PluLineAssemblyFloor);

// --- The data pack: 100,000 PLU records with shuffled keys. ---

constexpr int kPackRecords = 100000;

struct PackFixture {
  PackFixture() : path(folder.File("plu.txt")) {
    std::vector<int> order(kPackRecords);
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), std::mt19937(42));
    for (int key : order) keys.push_back(std::to_string(key * 7));
    inputs = TypicalInputs();
  }
  yot::test::TempFolder folder{"yot-records-bench"};
  std::string path;
  std::vector<std::string> keys;
  std::vector<std::string> inputs;
};

const PackFixture& Fixture() {
  static const PackFixture fixture;
  return fixture;
}

void BM_PackPushAndSave(benchmark::State& state) {
  const PackFixture& fixture = Fixture();
  VAKData* record = Create_VAKData(eDWL_PLU);
  for (int f = 2; f <= kPluFieldCount; ++f) VAKData_SetItem(record, f, fixture.inputs[f].c_str());
  std::int64_t bytes = 0;
  for (auto _ : state) {
    VAKDataPack* pack = Create_VAKDataPack(eDWL_PLU);
    for (const std::string& key : fixture.keys) {
      VAKData_SetItem(record, 2, key.c_str());
      VAKDataPack_Push(pack, record);
    }
    if (VAKDataPack_SaveFile(pack, fixture.path.c_str()) != 1) state.SkipWithError("save failed");
    Destroy_VAKDataPack(pack);
    bytes += static_cast<std::int64_t>(std::filesystem::file_size(fixture.path));
  }
  state.SetBytesProcessed(bytes);
  Destroy_VAKData(record);
}
BENCHMARK(BM_PackPushAndSave)->Unit(benchmark::kMillisecond)->UseRealTime();

// The save alone: the same pack pushed before each save, outside the time.
void BM_PackSave(benchmark::State& state) {
  const PackFixture& fixture = Fixture();
  VAKData* record = Create_VAKData(eDWL_PLU);
  for (int f = 2; f <= kPluFieldCount; ++f) VAKData_SetItem(record, f, fixture.inputs[f].c_str());
  std::int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    VAKDataPack* pack = Create_VAKDataPack(eDWL_PLU);
    for (const std::string& key : fixture.keys) {
      VAKData_SetItem(record, 2, key.c_str());
      VAKDataPack_Push(pack, record);
    }
    state.ResumeTiming();
    if (VAKDataPack_SaveFile(pack, fixture.path.c_str()) != 1) state.SkipWithError("save failed");
    state.PauseTiming();
    Destroy_VAKDataPack(pack);
    bytes += static_cast<std::int64_t>(std::filesystem::file_size(fixture.path));
    state.ResumeTiming();
  }
  state.SetBytesProcessed(bytes);
  Destroy_VAKData(record);
}
BENCHMARK(BM_PackSave)->Unit(benchmark::kMillisecond)->UseRealTime();

// The lines of the saved file, ready-made, in key order.
const std::vector<std::string>& SavedLines() {
  static const std::vector<std::string> lines = [] {
    const PackFixture& fixture = Fixture();
    std::vector<std::string> made;
    VAKData* record = Create_VAKData(eDWL_PLU);
    for (int f = 2; f <= kPluFieldCount; ++f) VAKData_SetItem(record, f, fixture.inputs[f].c_str());
    for (int key = 1; key <= kPackRecords; ++key) {
      VAKData_SetItem(record, 2, std::to_string(key * 7).c_str());
      made.emplace_back(VAKData_Format(record));
    }
    Destroy_VAKData(record);
    return made;
  }();
  return lines;
}

// The yardstick: the same bytes written line by line with fopen, fwrite
// and fclose; state.range(0) the stdio buffer's size (0: stdio's own, as
// before; the pack's save uses 256 KiB).
void BM_PlainFwriteSameBytes(benchmark::State& state) {
  const PackFixture& fixture = Fixture();
  const std::vector<std::string>& lines = SavedLines();
  const auto bufferSize = static_cast<std::size_t>(state.range(0));
  std::vector<char> buffer(bufferSize);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    std::FILE* file = std::fopen(fixture.path.c_str(), "wb");
    if (file == nullptr) {
      state.SkipWithError("open failed");
      break;
    }
    if (bufferSize != 0) std::setvbuf(file, buffer.data(), _IOFBF, bufferSize);
    for (const std::string& line : lines) std::fwrite(line.data(), 1, line.size(), file);
    if (std::fclose(file) != 0) state.SkipWithError("close failed");
    state.PauseTiming();
    bytes += static_cast<std::int64_t>(std::filesystem::file_size(fixture.path));
    state.ResumeTiming();
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PlainFwriteSameBytes)
    ->Arg(0)
    ->Arg(1 << 18)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
