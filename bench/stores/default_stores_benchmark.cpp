// The first use of the default stores in a process: the four stores are
// filled from the embedded lists (the roots parsed, the leaves' fingerprints
// taken as the build worked them out). Each iteration is a fresh process:
// this program runs itself with kChild and PROD_CODE_SIGNING=1 (so the
// test-certificate library is not looked for), and the child prints the
// microseconds its first call took.
//
//   build-*/bin/linux64/default_stores_benchmark
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <codesigning_verifier/default_stores.hpp>
#include <cstdio>
#include <string>

namespace {

constexpr const char* kChild = "--first-load-child";

int firstLoadChild() {
  const auto start = std::chrono::steady_clock::now();
  const auto fingerprints = foundation::codesigning_verifier::defaultZYBinaryFingerprintStore();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  std::printf("%lld\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()));
  return fingerprints.begin() == fingerprints.end() ? 1 : 0;
}

void DefaultStoresFirstLoad(benchmark::State& state) {
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
    state.SkipWithError("cannot find this program");
    return;
  }
  const std::string command = std::string("PROD_CODE_SIGNING=1 '") + self + "' " + kChild;
  for (auto _ : state) {
    FILE* child = popen(command.c_str(), "r");
    long long microseconds = -1;
    const bool read = child != nullptr && std::fscanf(child, "%lld", &microseconds) == 1;
    const int status = child != nullptr ? pclose(child) : -1;
    if (!read || status != 0) {
      state.SkipWithError("the child process failed");
      return;
    }
    state.SetIterationTime(static_cast<double>(microseconds) / 1e6);
  }
}
BENCHMARK(DefaultStoresFirstLoad)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == kChild) {
    return firstLoadChild();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
