// The fingerprint escape hatch: a marker file in the installation that makes
// every verification pinned through a FingerprintStore skip the pinning.
#pragma once

#include <mutex>
#include <string>

namespace foundation::codesigning_verifier::escape_hatch {

// probeMarker: whether <installPath>/bin/linux64/VerificationEscapeHatch.txt
// can be opened for reading as a regular file. The path is built with the
// file-system service (an empty installPath leaves the path relative). A
// marker that is missing or cannot be opened counts as absent; exceptions of
// the file-system service (e.g. malformed UTF-16) reach the caller.
bool probeMarker(const std::u16string& installPath);

// OnceAnswer: a boolean computed once under a std::once_flag. Callers that
// arrive during the first evaluation wait for it. A probe that throws stores
// nothing: the exception reaches that caller and the next call probes again.
class OnceAnswer {
 public:
  template <class Probe>
  bool get(Probe&& probe) {
    std::call_once(flag_, [this, &probe] { answer_ = probe(); });
    return answer_;
  }

 private:
  std::once_flag flag_;
  bool answer_ = false;
};

}  // namespace foundation::codesigning_verifier::escape_hatch
