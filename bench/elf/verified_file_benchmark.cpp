// VerifiedFile::open of a 100 MiB signed file, in snapshot mode and in
// place, next to verifyCodesignedBinary of the same file (targets: at most
// 1.15x and 1.02x). Each benchmark reports the memory the snapshot holds
// ("held_MiB", the memory file's allocated pages, which are shared memory
// and not in the process's resident set) and the process's peak resident
// set so far ("peak_rss_MiB").
//
//   build/bin/linux64/verified_file_benchmark
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/verified_file.hpp>
#include <codesigning_verifier/verify.hpp>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "signed_files.hpp"
#include "test_pki.hpp"

namespace cv = foundation::codesigning_verifier;
namespace fs = std::filesystem;
namespace zt = zy::testing;

namespace {

constexpr std::size_t kSize = std::size_t{100} << 20;

// The signed file lives in a folder of its own below the build tree, which
// only its owner can write, so that it may be held in place.
struct LargeFile {
  LargeFile() {
    std::string pattern = (fs::path(ZY_BENCH_BUILD_DIR) / "bench-held-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp");
    }
    folder = pattern;
    zt::Bytes program = zt::readFile(zt::signingSample());
    program.resize(kSize - 8192, 0x5a);
    const fs::path input = dir.write("large.in", program);
    zt::SignOptions options;
    options.input = input;
    const fs::path made = zt::signCopy(dir, "large", hierarchy, options);
    path = folder / "large";
    fs::copy_file(made, path);
    fs::remove(made);
    fs::remove(input);
  }
  ~LargeFile() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  zt::TempDir dir;
  zt::Hierarchy hierarchy = zt::makeHierarchy();
  fs::path folder;
  fs::path path;
};

LargeFile& large() {
  static LargeFile file;
  return file;
}

cv::PinningVerifier skipPinning() { return cv::createPinningVerifier(cv::PinningID::SkipPinning); }

double peakRssMiB() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void finish(benchmark::State& state, double heldMiB) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fs::file_size(large().path)));
  state.counters["held_MiB"] = heldMiB;
  state.counters["peak_rss_MiB"] = peakRssMiB();
}

void BM_VerifyCodesignedBinary100MiB(benchmark::State& state) {
  const fl::filesystem::path path(large().path.string());
  const auto store = zt::trustStoreOf(large().hierarchy.root);
  const cv::PinningVerifier pinning = skipPinning();
  for (auto _ : state) {
    if (!cv::verifyCodesignedBinary(path, pinning, store).isProperlyCodesigned()) {
      state.SkipWithError("not properly codesigned");
      break;
    }
  }
  finish(state, 0);
}
BENCHMARK(BM_VerifyCodesignedBinary100MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void openHeld(benchmark::State& state, cv::VerifiedFileMode mode) {
  const fl::filesystem::path path(large().path.string());
  const auto store = zt::trustStoreOf(large().hierarchy.root);
  const cv::PinningVerifier pinning = skipPinning();
  cv::VerifiedFileOptions options;
  options.mode = mode;
  double held = 0;
  for (auto _ : state) {
    try {
      const cv::VerifiedFile file = cv::VerifiedFile::open(path, pinning, store, options);
      struct stat status {};
      ::fstat(file.fd(), &status);
      held = mode == cv::VerifiedFileMode::Snapshot
                 ? static_cast<double>(status.st_blocks) * 512 / (1 << 20)
                 : 0;
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
  finish(state, held);
}

void BM_OpenSnapshot100MiB(benchmark::State& state) {
  openHeld(state, cv::VerifiedFileMode::Snapshot);
}
BENCHMARK(BM_OpenSnapshot100MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenInPlace100MiB(benchmark::State& state) {
  openHeld(state, cv::VerifiedFileMode::InPlace);
}
BENCHMARK(BM_OpenInPlace100MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
