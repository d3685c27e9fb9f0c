// ImprintWorker: the imprint of a file whose imprint algorithm differs from
// the signature's, on a thread of its own. The reading thread hashes each
// block itself, then hands it to the worker, and reuses a block only once
// the worker is done with it. Two digests of a large file then cost about as
// much as the slower one.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "elf/aligned_block.hpp"
#include "elf/digest_steps.hpp"
#include "elf/elf_section_table.hpp"

namespace foundation::codesigning_verifier::elf {

class ImprintWorker {
 public:
  static constexpr std::size_t kBlocks = 4;

  // The steps of the hand-over of the n-th block (counted from 0), as an
  // observer sees them. The reader's step is reported with the worker's lock
  // held, so its observer must return at once; an observer of the worker's
  // steps may hold the worker there as long as it likes.
  enum class Step {
    ReaderWaits,   // the reader needs block n's place, which is not free yet
    WorkerTakes,   // the worker is about to hash block n
    WorkerHashed,  // the worker has hashed block n and not yet freed its place
  };
  using Observer = std::function<void(Step, std::uint64_t block)>;

  ImprintWorker(const EVP_MD* md, SectionRange timestamp, std::size_t blockSize,
                Observer observer = {});
  ~ImprintWorker();
  ImprintWorker(const ImprintWorker&) = delete;
  ImprintWorker& operator=(const ImprintWorker&) = delete;

  // The place to read the next block of the file into, at file offset
  // `offset`, once it is free.
  unsigned char* next(std::uint64_t offset);
  // Hands the block filled since next() to the worker.
  void publish(std::uint64_t offset, std::size_t length);
  // The imprint, after every published block.
  std::vector<unsigned char> finish();

 private:
  struct Slot {
    std::unique_ptr<AlignedBlock> block;
    std::uint64_t offset = 0;
    std::size_t length = 0;
  };

  void rethrow();
  void run();
  void observe(Step step, std::uint64_t block) const {
    if (observer_) {
      observer_(step, block);
    }
  }

  DigestContext context_;
  SectionRange timestamp_;
  Observer observer_;
  std::array<Slot, kBlocks> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t published_ = 0;
  std::uint64_t consumed_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace foundation::codesigning_verifier::elf
