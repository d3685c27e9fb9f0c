/*
 * Hashes a file's blocks on a second thread, handing them over through a ring of slots. The reader
 * repeats next(), fill and publish() in file order, then calls finish() once. The two block
 * counters, stop_ and failure_ are changed under the mutex, and each change is announced through
 * changed_.
 */
#include "elf/imprint_worker.hpp"

namespace foundation::codesigning_verifier::elf {

ImprintWorker::ImprintWorker(const EVP_MD* md, SectionRange timestamp, std::size_t blockSize,
                             Observer observer)
    : context_(newDigestContext(md)), timestamp_(timestamp), observer_(std::move(observer)) {
  for (auto& slot : slots_) {
    slot.block = std::make_unique<AlignedBlock>(blockSize);
  }
  // Started last, so that run() finds the context and all slots ready.
  thread_ = std::thread([this] { run(); });
}

ImprintWorker::~ImprintWorker() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Stopping drops nothing: run() hashes what is already published before it returns, and join()
    // waits for that.
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

unsigned char* ImprintWorker::next(std::uint64_t offset) {
  std::unique_lock<std::mutex> lock(mutex_);
  // With 4 slots, 4 published and 0 consumed, block 4 must wait, since it would overwrite block 0
  // in slot 0.
  const auto free = [this] { return failure_ || published_ - consumed_ < kBlocks; };
  if (!free()) {
    observe(Step::ReaderWaits, published_);
  }
  changed_.wait(lock, free);
  rethrow();
  return slots_[published_ % kBlocks].block->at(offset);
}

void ImprintWorker::publish(std::uint64_t offset, std::size_t length) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    Slot& slot = slots_[published_ % kBlocks];
    slot.offset = offset;
    slot.length = length;
    ++published_;
  }
  changed_.notify_all();
}

std::vector<unsigned char> ImprintWorker::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return failure_ || consumed_ == published_; });
  rethrow();
  return finishDigest(context_.get());
}

void ImprintWorker::rethrow() {
  if (failure_) {
    std::rethrow_exception(failure_);
  }
}

void ImprintWorker::run() {
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stop_ || consumed_ < published_; });
    if (consumed_ == published_) {
      return;  // stopped with nothing left
    }
    const std::uint64_t number = consumed_;
    const Slot& slot = slots_[number % kBlocks];
    // Hashing runs unlocked so that the reader can fill other slots meanwhile. This slot stays
    // untouched because consumed_ has not moved yet.
    lock.unlock();
    try {
      observe(Step::WorkerTakes, number);
      const unsigned char* bytes = slot.block->at(slot.offset);
      forEachSegment(slot.offset, slot.offset + slot.length, timestamp_,
                     [&](std::uint64_t from, std::uint64_t to, bool inTimestamp) {
                       updateDigest(context_.get(),
                                    inTimestamp ? zeroBlock() : bytes + (from - slot.offset),
                                    static_cast<std::size_t>(to - from));
                     });
      observe(Step::WorkerHashed, number);
    } catch (...) {
      lock.lock();
      // consumed_ stays behind for good after a failure, so next() and finish() also wake on
      // failure_ and rethrow it.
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

}  // namespace foundation::codesigning_verifier::elf
