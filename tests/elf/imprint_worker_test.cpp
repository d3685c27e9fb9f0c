// The imprint thread's hand-over of blocks, step by step: the worker held at
// each of its steps of the first block while the reader has filled every
// place; the reader must wait for that block's place, and the imprint is the
// digest of what was read, with the time-stamp's range as zeros.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "elf/imprint_worker.hpp"

namespace {

namespace elf = foundation::codesigning_verifier::elf;
using Step = elf::ImprintWorker::Step;

// Holds the worker at one step of one block until released, and records what
// the reader did meanwhile.
class Gate {
 public:
  Gate(Step holdAt, std::uint64_t block) : holdAt_(holdAt), block_(block) {}

  void observe(Step step, std::uint64_t block) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (step == Step::ReaderWaits) {
      events_.push_back("reader waits for block " + std::to_string(block));
      changed_.notify_all();
    } else if (step == holdAt_ && block == block_) {
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
  }
  void readerGot(std::uint64_t block) {
    const std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back("reader got the place of block " + std::to_string(block));
    changed_.notify_all();
  }
  void waitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  // The first thing the reader did, once it did anything.
  std::string firstEvent() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !events_.empty(); });
    return events_.front();
  }
  void release() {
    const std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  const Step holdAt_;
  const std::uint64_t block_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  bool held_ = false;
  bool released_ = false;
};

class ImprintHandOver : public ::testing::TestWithParam<Step> {};

TEST_P(ImprintHandOver, ThePlaceOfABlockIsReusedOnlyAfterTheWorkerHashedIt) {
  constexpr std::size_t kBlockSize = 4096;
  constexpr std::uint64_t kBlocks = elf::ImprintWorker::kBlocks + 1;
  const elf::SectionRange timestamp{2 * kBlockSize + 100, 200};
  Gate gate(GetParam(), 0);
  elf::ImprintWorker worker(EVP_sha384(), timestamp, kBlockSize,
                            [&gate](Step step, std::uint64_t block) { gate.observe(step, block); });
  const auto fill = [&](std::uint64_t n) {
    unsigned char* place = worker.next(n * kBlockSize);
    if (n == elf::ImprintWorker::kBlocks) {
      gate.readerGot(n);
    }
    std::memset(place, static_cast<int>(n + 1), kBlockSize);
    worker.publish(n * kBlockSize, kBlockSize);
  };
  for (std::uint64_t n = 0; n < elf::ImprintWorker::kBlocks; ++n) {
    fill(n);
  }
  gate.waitUntilHeld();
  std::thread reader([&] { fill(elf::ImprintWorker::kBlocks); });
  const std::string first = gate.firstEvent();
  gate.release();
  reader.join();
  EXPECT_EQ(first, "reader waits for block 4");

  std::vector<unsigned char> expected(kBlocks * kBlockSize);
  for (std::uint64_t n = 0; n < kBlocks; ++n) {
    std::memset(expected.data() + n * kBlockSize, static_cast<int>(n + 1), kBlockSize);
  }
  std::memset(expected.data() + timestamp.offset, 0, timestamp.size);
  std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  ASSERT_EQ(
      EVP_Digest(expected.data(), expected.size(), digest.data(), &length, EVP_sha384(), nullptr),
      1);
  digest.resize(length);
  EXPECT_EQ(worker.finish(), digest);
}

INSTANTIATE_TEST_SUITE_P(WorkerHeld, ImprintHandOver,
                         ::testing::Values(Step::WorkerTakes, Step::WorkerHashed),
                         [](const auto& info) {
                           return std::string(info.param == Step::WorkerTakes ? "BeforeHashing"
                                                                              : "AfterHashing");
                         });

}  // namespace
