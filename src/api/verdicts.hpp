// What the exported functions make of a decision: the failure records they
// write and the exception texts they throw.
#pragma once

#include <codesigning_verifier/status.hpp>
#include <fl/filesystem/path.hpp>

#include "pipeline/decide.hpp"

namespace foundation::codesigning_verifier::api {

// The verdict on signed data: one "Invalid artifact: '<code>'" record for a
// failure of the three checks, whose CodesigningException is replaced by
// one with the message "Invalid artifact: <code>", the same code and no
// entries. Other exceptions pass unchanged and unlogged.
CodesigningVerificationStatus artifactVerdict(const pipeline::Decision& decision);

// The verdict on a signed file: artifactVerdict, then one "Invalid binary"
// record with the path for every failure; a CodesigningException is
// replaced by one with the message "Invalid Binary: <code>".
CodesigningVerificationStatus signedFileVerdict(const fl::filesystem::path& path,
                                                const pipeline::Decision& decision);
// The same for a file verified by descriptor, named in the record by the
// descriptor's name.
CodesigningVerificationStatus signedFileVerdict(int fd, const pipeline::Decision& decision);

}  // namespace foundation::codesigning_verifier::api
