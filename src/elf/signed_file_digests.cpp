#include "elf/signed_file_digests.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <foundation/openssl/unique_ptr.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "elf/aligned_block.hpp"
#include "elf/pass_observer.hpp"
#include "elf/zeroed_file_reader.hpp"

namespace foundation::codesigning_verifier::elf {

namespace {

using DigestContext = openssl::UniquePtr<EVP_MD_CTX>;

std::uint64_t endOf(const SectionRange& range) {
  return range.size > UINT64_MAX - range.offset ? UINT64_MAX : range.offset + range.size;
}

DigestContext newContext(const EVP_MD* md) {
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) {
    throw std::runtime_error("cannot start a digest");
  }
  return context;
}

void update(EVP_MD_CTX* context, const unsigned char* bytes, std::size_t length) {
  if (length != 0 && EVP_DigestUpdate(context, bytes, length) != 1) {
    throw std::runtime_error("cannot compute a digest");
  }
}

std::vector<unsigned char> finish(EVP_MD_CTX* context) {
  std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1) {
    throw std::runtime_error("cannot finish a digest");
  }
  digest.resize(length);
  return digest;
}

// Throws when the block [offset, offset + length) disagrees with a held
// region where they overlap.
void checkHeld(const std::vector<HeldRegion>& held, std::uint64_t offset,
               const unsigned char* block, std::size_t length) {
  const std::uint64_t end = offset + length;
  for (const HeldRegion& region : held) {
    const std::uint64_t regionEnd = endOf(SectionRange{region.offset, region.size});
    const std::uint64_t from = std::max(region.offset, offset);
    const std::uint64_t to = std::min(regionEnd, end);
    if (from < to && std::memcmp(block + (from - offset), region.data + (from - region.offset),
                                 static_cast<std::size_t>(to - from)) != 0) {
      throw UnreadableFile("the file changed while it was read");
    }
  }
}

// Zeros the part of `range` that falls into the block at `offset`.
void zero(const SectionRange& range, std::uint64_t offset, unsigned char* block,
          std::size_t length) {
  const std::uint64_t from = std::max(range.offset, offset);
  const std::uint64_t to = std::min(endOf(range), offset + length);
  if (from < to) {
    std::memset(block + (from - offset), 0, static_cast<std::size_t>(to - from));
  }
}

// Calls `feed(from, to, inTimestamp)` for the parts of the block
// [offset, end) that lie wholly inside or wholly outside `timestamp`.
template <class Feed>
void forEachSegment(std::uint64_t offset, std::uint64_t end, const SectionRange& timestamp,
                    const Feed& feed) {
  const std::uint64_t timestampEnd = endOf(timestamp);
  for (std::uint64_t from = offset; from < end;) {
    std::uint64_t to = end;
    if (from < timestamp.offset) {
      to = std::min(to, timestamp.offset);
    } else if (from < timestampEnd) {
      to = std::min(to, timestampEnd);
    }
    feed(from, to, from >= timestamp.offset && from < timestampEnd);
    from = to;
  }
}

const unsigned char* zeros() {
  static const unsigned char kZeros[kFileBlockSize] = {};
  return kZeros;
}

// The imprint of a file whose imprint algorithm differs from the
// signature's, on a thread of its own: the reading thread hands it each
// block after hashing it itself, and reuses a block only once the worker is
// done with it. Two digests of a large file then cost about as much as the
// slower one.
class ImprintWorker {
 public:
  static constexpr std::size_t kBlocks = 4;

  ImprintWorker(const EVP_MD* md, SectionRange timestamp, std::size_t blockSize)
      : context_(newContext(md)), timestamp_(timestamp) {
    for (auto& slot : slots_) {
      slot.block = std::make_unique<AlignedBlock>(blockSize);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~ImprintWorker() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  ImprintWorker(const ImprintWorker&) = delete;
  ImprintWorker& operator=(const ImprintWorker&) = delete;

  // The block to read the next block of the file into, once it is free.
  unsigned char* next(std::uint64_t offset) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return failure_ || published_ - consumed_ < kBlocks; });
    rethrow();
    return slots_[published_ % kBlocks].block->at(offset);
  }
  // Hands the block filled since next() to the worker.
  void publish(std::uint64_t offset, std::size_t length) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      Slot& slot = slots_[published_ % kBlocks];
      slot.offset = offset;
      slot.length = length;
      ++published_;
    }
    changed_.notify_all();
  }
  // The imprint, after every published block.
  std::vector<unsigned char> finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return failure_ || consumed_ == published_; });
    rethrow();
    return elf::finish(context_.get());
  }

 private:
  struct Slot {
    std::unique_ptr<AlignedBlock> block;
    std::uint64_t offset = 0;
    std::size_t length = 0;
  };

  void rethrow() {
    if (failure_) {
      std::rethrow_exception(failure_);
    }
  }

  void run() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stop_ || consumed_ < published_; });
      if (consumed_ == published_) {
        return;  // stopped with nothing left
      }
      const Slot& slot = slots_[consumed_ % kBlocks];
      lock.unlock();
      try {
        const unsigned char* bytes = slot.block->at(slot.offset);
        forEachSegment(slot.offset, slot.offset + slot.length, timestamp_,
                       [&](std::uint64_t from, std::uint64_t to, bool inTimestamp) {
                         update(context_.get(),
                                inTimestamp ? zeros() : bytes + (from - slot.offset),
                                static_cast<std::size_t>(to - from));
                       });
      } catch (...) {
        lock.lock();
        failure_ = std::current_exception();
        changed_.notify_all();
        return;
      }
      lock.lock();
      ++consumed_;
      lock.unlock();
      changed_.notify_all();
    }
  }

  DigestContext context_;
  SectionRange timestamp_;
  std::array<Slot, kBlocks> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t published_ = 0;
  std::uint64_t consumed_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace

SignedFileDigests digestSignedFile(const RegularFile& file, const EVP_MD* signatureMd,
                                   SectionRange signature, const EVP_MD* imprintMd,
                                   SectionRange timestamp, const std::vector<HeldRegion>& held) {
  const std::uint64_t size = file.size();
  const bool shared =
      imprintMd != nullptr && EVP_MD_get_type(imprintMd) == EVP_MD_get_type(signatureMd);
  const std::size_t blockSize = static_cast<std::size_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(kFileBlockSize, size)));

  DigestContext signedContext = newContext(signatureMd);
  // With a shared algorithm the imprint's context is a copy of the signed
  // one, made where the two streams first differ: at ".timestamp".
  DigestContext imprintContext;
  std::optional<ImprintWorker> worker;
  if (imprintMd != nullptr && !shared) {
    if (size >= kParallelImprintSize) {
      worker.emplace(imprintMd, timestamp, blockSize);
    } else {
      imprintContext = newContext(imprintMd);
    }
  }

  PassObserver* observer = currentPassObserver();
  if (observer != nullptr) {
    observer->opened(file.fd(), size);
  }
  const AlignedBlock block(blockSize);
  for (std::uint64_t offset = 0; offset < size;) {
    unsigned char* bytes = worker ? worker->next(offset) : block.at(offset);
    const std::size_t got = file.read(offset, bytes, blockSize);
    checkHeld(held, offset, bytes, got);
    if (observer != nullptr) {
      observer->read(offset, bytes, got);
    }
    zero(signature, offset, bytes, got);
    const std::uint64_t end = offset + got;
    if (worker) {
      update(signedContext.get(), bytes, got);
      worker->publish(offset, got);
      offset = end;
      continue;
    }
    forEachSegment(offset, end, timestamp,
                   [&](std::uint64_t from, std::uint64_t to, bool inTimestamp) {
                     const unsigned char* segment = bytes + (from - offset);
                     const std::size_t length = static_cast<std::size_t>(to - from);
                     if (shared && !imprintContext && from >= timestamp.offset) {
                       imprintContext.reset(EVP_MD_CTX_new());
                       if (!imprintContext ||
                           EVP_MD_CTX_copy_ex(imprintContext.get(), signedContext.get()) != 1) {
                         throw std::runtime_error("cannot copy a digest");
                       }
                     }
                     update(signedContext.get(), segment, length);
                     if (imprintContext) {
                       update(imprintContext.get(), inTimestamp ? zeros() : segment, length);
                     }
                   });
    offset = end;
  }

  SignedFileDigests digests;
  digests.signedDigest = finish(signedContext.get());
  if (worker) {
    digests.imprint = worker->finish();
  } else if (imprintMd != nullptr) {
    if (!imprintContext) {
      // Only when ".timestamp" lies at the very end of an empty remainder,
      // which a checked range inside a non-empty file cannot: fail closed.
      throw std::runtime_error("the time-stamp's range was never reached");
    }
    digests.imprint = finish(imprintContext.get());
  }
  return digests;
}

}  // namespace foundation::codesigning_verifier::elf
