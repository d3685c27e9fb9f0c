// Fuzz target: verification policy text as VerificationPolicy::fromText
// reads it, on a thread with a 256 KiB stack, as a host's worker may have.
// Invariants: a text is either a policy (then loading it again gives the
// same digest) or a PolicyError naming a line of the text (or 0); nothing
// else leaves fromText, and nothing crashes, whatever the text nests.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <codesigning_verifier/policy.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string>

#include "fuzz_material.hpp"

namespace cv = foundation::codesigning_verifier;

namespace {

struct Call {
  const std::string* text;
  std::string violation;
};

void* load(void* data) {
  auto* call = static_cast<Call*>(data);
  const std::string& text = *call->text;
  const std::size_t lines =
      1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  try {
    const cv::VerificationPolicy policy = cv::VerificationPolicy::fromText(text);
    if (policy.digest().size() != 64 ||
        cv::VerificationPolicy::fromText(text).digest() != policy.digest()) {
      call->violation = "one text, two digests";
    }
  } catch (const cv::PolicyError& error) {
    if (error.line() > lines) {
      call->violation = "PolicyError names line " + std::to_string(error.line()) + " of " +
                        std::to_string(lines) + ": " + error.what();
    }
  } catch (const std::bad_alloc&) {
    call->violation = "out of memory";
  } catch (const std::exception& other) {
    call->violation = std::string("fromText threw something else: ") + other.what();
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Files a policy names are read relative to the current directory: an
  // empty one, so that inputs name nothing but what they spell out.
  char folder[] = "/tmp/zy-fuzz-policy-XXXXXX";
  if (::mkdtemp(folder) == nullptr || ::chdir(folder) != 0) {
    zy::fuzz::violated("cannot make an empty working directory");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // A device or a FIFO named as a roots or CRL file would block the run.
  if (text.find("/dev") != std::string::npos || text.find("/proc") != std::string::npos) {
    return 0;
  }
  Call call{&text, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, load, &call) != 0) {
    zy::fuzz::violated("cannot start the loading thread");
  }
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  if (!call.violation.empty()) {
    zy::fuzz::violated(call.violation);
  }
  return 0;
}
