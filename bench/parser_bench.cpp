// Parsing an upload of 100,000 PLU records, next to reading the same file
// with std::getline, in one run. The heap high-water mark during a parse is
// reported as a multiple of the file size.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include "support/temp_folder.h"
#include "yotsync.h"

namespace {

std::atomic<std::size_t> heapInUse{0};
std::atomic<std::size_t> heapPeak{0};

}  // namespace

// Heap accounting for the whole program: every allocation carries its size
// in front of it, so the high-water mark is exact.
void* operator new(std::size_t size) {
  void* block = std::malloc(size + 16);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  const std::size_t now = heapInUse.fetch_add(size) + size;
  std::size_t peak = heapPeak.load();
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(block) + 16;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - 16;
  heapInUse.fetch_sub(*static_cast<std::size_t*>(block));
  std::free(block);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr int kRecords = 100000;

// One PLU upload line with typical values: item number, names, prices and
// weights as scaled decimal text, flags, times, the rest at their defaults.
std::string PluLine(int i) {
  static const int decimals[] = {6,  7,  8,  36, 37, 40, 41, 42, 45, 46, 47, 50,  51,  52,
                                 55, 56, 57, 61, 64, 65, 77, 79, 95, 96, 97, 100, 101, 102};
  std::string f[148];
  for (int p = 2; p <= 147; ++p) f[p] = "0";
  for (int p : decimals) f[p] = "0,0";
  for (int p = 124; p <= 147; ++p) f[p] = "0,0";
  for (int p = 17; p <= 23; ++p) f[p] = "";
  for (int p = 80; p <= 92; ++p) f[p] = "";
  for (int p = 103; p <= 122; ++p) f[p] = "";
  f[1] = "PLU";
  f[2] = std::to_string(100000 + i);
  f[3] = std::to_string(2000000 + i * 7);
  f[4] = "Item " + std::to_string(i) + " fresh";
  f[5] = "3";
  f[6] = std::to_string(199 + i % 5000) + ",2";
  f[7] = std::to_string(1000 + i % 97) + ",3";
  f[16] = "Aisle " + std::to_string(i % 40);
  f[17] = "Best before: see pack";
  f[30] = "930";
  f[32] = "2130";
  f[36] = std::to_string(i % 300) + ",1";
  f[124] = std::to_string(i % 1000) + ",2";
  std::string line;
  for (int p = 1; p <= 147; ++p) {
    line += f[p];
    line += '\t';
  }
  line += "\r\n";
  return line;
}

// The upload file of every run, in a temporary folder of its own.
struct UploadFile {
  UploadFile() {
    std::string text = "UPL\tPLU\t\r\n";
    for (int i = 0; i < kRecords; ++i) text += PluLine(i);
    text += "END\tPLU\t\r\n";
    bytes = text.size();
    path = folder.Write("upload.txt", text);
  }
  yot::test::TempFolder folder{"yot-parser-bench"};
  std::string path;
  std::size_t bytes = 0;
};

const UploadFile& File() {
  static const UploadFile file;
  return file;
}

void BM_ParsePluUpload(benchmark::State& state) {
  const UploadFile& file = File();
  double peakRatio = 0;
  for (auto _ : state) {
    const std::size_t before = heapInUse.load();
    heapPeak.store(before);
    VAKParser* parser = Create_VAKParser(eDAT_PLU);
    const int records = VAKParser_Parse(parser, file.path.c_str());
    if (records != kRecords) state.SkipWithError("wrong record count");
    peakRatio = static_cast<double>(heapPeak.load() - before) / static_cast<double>(file.bytes);
    Destroy_VAKParser(parser);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes));
  state.counters["heap_peak_per_file_byte"] = peakRatio;
}
BENCHMARK(BM_ParsePluUpload)->Unit(benchmark::kMillisecond);

void BM_GetlineYardstick(benchmark::State& state) {
  const UploadFile& file = File();
  for (auto _ : state) {
    std::ifstream in(file.path, std::ios::binary);
    std::string line;
    std::size_t lines = 0;
    while (std::getline(in, line)) ++lines;
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes));
}
BENCHMARK(BM_GetlineYardstick)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
