// The field value checks, hand-written beside their regex reference, on
// typical field texts: each benchmark runs one implementation over a small
// set of inputs and reports the time of one call as "per_call".
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/implementations.h"

namespace {

using yot::test::Library;
using yot::test::Reference;

// Typical texts of the host and the devices, with a rejected one or two.
const std::vector<std::string> kTimes = {"0930", "2359", " 0000.0 ", "800", "2400"};
const std::vector<std::string> kIntegers = {"12345", "-007", "0", "1000000", "12a"};
const std::vector<std::string> kDecimals = {"12.50", "-007.50", "0010.0100", "3", "1.2.3"};
const std::vector<std::string> kScaled = {"125,1", "-75,1", "1001,2", "34500,2", "12,"};
const std::vector<double> kValues = {12.5, 3.14159, -2.05, 1999.99, 0.0005};

// One call of each operation on one input, for either implementation. The
// checks that rewrite their text work on a fresh copy each time.
template <typename Impl>
struct Calls {
  static void NormalizeTime(const std::string& input) {
    std::string text = input;
    benchmark::DoNotOptimize(Impl::NormalizeTimeText(text));
    benchmark::DoNotOptimize(text.data());
  }
  static void ParseInteger(const std::string& input) {
    std::int32_t value = 0;
    benchmark::DoNotOptimize(Impl::ParseIntegerText(input.c_str(), value));
    benchmark::DoNotOptimize(value);
  }
  static void NormalizeInteger(const std::string& input) {
    std::string text = input;
    benchmark::DoNotOptimize(Impl::NormalizeIntegerText(text));
    benchmark::DoNotOptimize(text.data());
  }
  static void DecimalToScaled(const std::string& input) {
    char buffer[32];
    benchmark::DoNotOptimize(Impl::DecimalToScaledText(input.c_str(), buffer, sizeof buffer));
    benchmark::ClobberMemory();
  }
  static void ScaledToDouble(const std::string& input) {
    double value = 0;
    benchmark::DoNotOptimize(Impl::ScaledTextToDouble(input, value));
    benchmark::DoNotOptimize(value);
  }
  static void ScaledToDecimal(const std::string& input) {
    std::string text = input;
    benchmark::DoNotOptimize(Impl::ScaledTextToDecimal(text));
    benchmark::DoNotOptimize(text.data());
  }
  // The path of ConVert_DoubleToString: "%.3f", then DecimalToScaledText.
  static void DoubleToScaled(const double& value) {
    char buffer[32];
    benchmark::DoNotOptimize(Impl::ConvertDoubleToString(value, buffer, sizeof buffer));
    benchmark::ClobberMemory();
  }
};

template <typename Input>
void Register(const std::string& name, const std::vector<Input>& inputs,
              void (*call)(const Input&)) {
  benchmark::RegisterBenchmark(name.c_str(), [&inputs, call](benchmark::State& state) {
    for (auto _ : state) {
      for (const Input& input : inputs) call(input);
    }
    state.counters["per_call"] = benchmark::Counter(
        static_cast<double>(inputs.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  });
}

// The library and the reference one after the other, so that their figures
// come from the same run and stand side by side.
template <typename Input>
void Both(const std::string& name, const std::vector<Input>& inputs, void (*library)(const Input&),
          void (*reference)(const Input&)) {
  Register(name + "/library", inputs, library);
  Register(name + "/regex", inputs, reference);
}

}  // namespace

int main(int argc, char** argv) {
  Both("NormalizeTimeText", kTimes, Calls<Library>::NormalizeTime, Calls<Reference>::NormalizeTime);
  Both("ParseIntegerText", kIntegers, Calls<Library>::ParseInteger, Calls<Reference>::ParseInteger);
  Both("NormalizeIntegerText", kIntegers, Calls<Library>::NormalizeInteger,
       Calls<Reference>::NormalizeInteger);
  Both("DecimalToScaledText", kDecimals, Calls<Library>::DecimalToScaled,
       Calls<Reference>::DecimalToScaled);
  Both("ScaledTextToDouble", kScaled, Calls<Library>::ScaledToDouble,
       Calls<Reference>::ScaledToDouble);
  Both("ScaledTextToDecimal", kScaled, Calls<Library>::ScaledToDecimal,
       Calls<Reference>::ScaledToDecimal);
  Both("DoubleToScaledText", kValues, Calls<Library>::DoubleToScaled,
       Calls<Reference>::DoubleToScaled);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
