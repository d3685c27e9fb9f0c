/*
 * Turns a pipeline decision into what callers see: a returned status or an exception with a short
 * text, with failures logged on the way. A signed file passes through artifactVerdict first and is
 * then logged again by fileVerdict with its path or descriptor, so one failed check leaves two
 * records.
 */
#include "api/verdicts.hpp"

#include <codesigning_verifier/errors.hpp>
#include <string>

#include "api/invalid_signed_file_log.hpp"
#include "core/library_logger.hpp"

namespace foundation::codesigning_verifier::api {

CodesigningVerificationStatus artifactVerdict(const pipeline::Decision& decision) {
  if (!decision.exception) {
    // Without an exception the decision must hold a status, which is dereferenced unchecked.
    if (!decision.status->isProperlyCodesigned()) {
      logInvalidArtifact(decision.status->getErrorCode());
    }
    return *decision.status;
  }
  try {
    std::rethrow_exception(decision.exception);
  } catch (const CodesigningException& e) {
    // Thrown outside the checks: not logged here, though fileVerdict still records and rewrites it
    // for a signed file.
    if (!decision.inChecks) {
      throw;
    }
    const ErrorCode code = e.getErrorCode();
    logInvalidArtifact(code);
    // The inner message and entries stay inside the library.
    throw CodesigningException("Invalid artifact: " + std::to_string(code.value()), code);
  }
}

namespace {

// `source` is a path or a descriptor.
template <class Source>
CodesigningVerificationStatus fileVerdict(const Source& path, const pipeline::Decision& decision) {
  try {
    CodesigningVerificationStatus status = artifactVerdict(decision);
    if (!status.isProperlyCodesigned()) {
      logInvalidSignedFile(path, status.getErrorCode());
    }
    // Exceptions of other types pass the handler below without a file record.
    return status;
  } catch (const CodesigningException& caught) {
    const ErrorCode code = caught.getErrorCode();
    logInvalidSignedFile(path, code);
    throw CodesigningException("Invalid Binary: " + std::to_string(code.value()), code);
  }
}

}  // namespace

CodesigningVerificationStatus signedFileVerdict(const fl::filesystem::path& path,
                                                const pipeline::Decision& decision) {
  return fileVerdict(path, decision);
}

CodesigningVerificationStatus signedFileVerdict(int fd, const pipeline::Decision& decision) {
  return fileVerdict(fd, decision);
}

}  // namespace foundation::codesigning_verifier::api
