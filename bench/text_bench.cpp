// The field value checks, hand-written against their regex reference, on
// typical field texts: each benchmark runs one implementation over a small
// set of inputs, and reports the time per call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text/field_text.h"
#include "text/regex_reference.h"

namespace {

struct Library {
  static constexpr auto NormalizeTimeText = &yot::NormalizeTimeText;
  static constexpr auto ParseIntegerText = &yot::ParseIntegerText;
  static constexpr auto NormalizeIntegerText = &yot::NormalizeIntegerText;
  static constexpr auto DecimalToScaledText = &yot::DecimalToScaledText;
  static constexpr auto ScaledTextToDouble = &yot::ScaledTextToDouble;
  static constexpr auto ScaledTextToDecimal = &yot::ScaledTextToDecimal;
  static constexpr auto ConvertDoubleToString = &yot::ConvertDoubleToString;
};

struct Reference {
  static constexpr auto NormalizeTimeText = &yot::reference::NormalizeTimeText;
  static constexpr auto ParseIntegerText = &yot::reference::ParseIntegerText;
  static constexpr auto NormalizeIntegerText = &yot::reference::NormalizeIntegerText;
  static constexpr auto DecimalToScaledText = &yot::reference::DecimalToScaledText;
  static constexpr auto ScaledTextToDouble = &yot::reference::ScaledTextToDouble;
  static constexpr auto ScaledTextToDecimal = &yot::reference::ScaledTextToDecimal;
  static constexpr auto ConvertDoubleToString = &yot::reference::ConvertDoubleToString;
};

// Typical texts of the host and the devices, with a rejected one or two.
const std::vector<std::string> kTimes = {"0930", "2359", " 0000.0 ", "800", "2400"};
const std::vector<std::string> kIntegers = {"12345", "-007", "0", "1000000", "12a"};
const std::vector<std::string> kDecimals = {"12.50", "-007.50", "0010.0100", "3", "1.2.3"};
const std::vector<std::string> kScaled = {"125,1", "-75,1", "1001,2", "34500,2", "12,"};
const std::vector<double> kValues = {12.5, 3.14159, -2.05, 1999.99, 0.0005};

// Every benchmark reports the time of one call as "per_call".
template <typename Items>
void PerCall(benchmark::State& state, const Items& items) {
  const auto calls = static_cast<double>(items.size());
  state.counters["per_call"] = benchmark::Counter(
      calls, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <typename Impl>
void NormalizeTimeText(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& input : kTimes) {
      std::string text = input;
      benchmark::DoNotOptimize(Impl::NormalizeTimeText(text));
      benchmark::DoNotOptimize(text.data());
    }
  }
  PerCall(state, kTimes);
}

template <typename Impl>
void ParseIntegerText(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& input : kIntegers) {
      std::int32_t value = 0;
      benchmark::DoNotOptimize(Impl::ParseIntegerText(input.c_str(), value));
      benchmark::DoNotOptimize(value);
    }
  }
  PerCall(state, kIntegers);
}

template <typename Impl>
void NormalizeIntegerText(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& input : kIntegers) {
      std::string text = input;
      benchmark::DoNotOptimize(Impl::NormalizeIntegerText(text));
      benchmark::DoNotOptimize(text.data());
    }
  }
  PerCall(state, kIntegers);
}

template <typename Impl>
void DecimalToScaledText(benchmark::State& state) {
  char buffer[32];
  for (auto _ : state) {
    for (const std::string& input : kDecimals) {
      benchmark::DoNotOptimize(Impl::DecimalToScaledText(input.c_str(), buffer, sizeof buffer));
      benchmark::ClobberMemory();
    }
  }
  PerCall(state, kDecimals);
}

template <typename Impl>
void ScaledTextToDouble(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& input : kScaled) {
      double value = 0;
      benchmark::DoNotOptimize(Impl::ScaledTextToDouble(input, value));
      benchmark::DoNotOptimize(value);
    }
  }
  PerCall(state, kScaled);
}

template <typename Impl>
void ScaledTextToDecimal(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& input : kScaled) {
      std::string text = input;
      benchmark::DoNotOptimize(Impl::ScaledTextToDecimal(text));
      benchmark::DoNotOptimize(text.data());
    }
  }
  PerCall(state, kScaled);
}

// The path of ConVert_DoubleToString: "%.3f", then DecimalToScaledText.
template <typename Impl>
void DoubleToScaledText(benchmark::State& state) {
  char buffer[32];
  for (auto _ : state) {
    for (double value : kValues) {
      benchmark::DoNotOptimize(Impl::ConvertDoubleToString(value, buffer, sizeof buffer));
      benchmark::ClobberMemory();
    }
  }
  PerCall(state, kValues);
}

#define YOT_BENCH_BOTH(name)                                 \
  BENCHMARK_TEMPLATE(name, Library)->Name(#name "/library"); \
  BENCHMARK_TEMPLATE(name, Reference)->Name(#name "/regex")

YOT_BENCH_BOTH(NormalizeTimeText);
YOT_BENCH_BOTH(ParseIntegerText);
YOT_BENCH_BOTH(NormalizeIntegerText);
YOT_BENCH_BOTH(DecimalToScaledText);
YOT_BENCH_BOTH(ScaledTextToDouble);
YOT_BENCH_BOTH(ScaledTextToDecimal);
YOT_BENCH_BOTH(DoubleToScaledText);

}  // namespace

BENCHMARK_MAIN();
