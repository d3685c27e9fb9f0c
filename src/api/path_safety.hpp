// The rule a file must meet to be run in place: nobody but root and the
// calling user can change it, nor any folder on its path (the rule that
// privileged programs apply to their own configuration files).
#pragma once

#include <string>

namespace foundation::codesigning_verifier::api {

// checkOnlyOwnerCanChange: `fd` is an open regular file known as `name`.
// The file and every folder above it, from "/" down along `name` with its
// symbolic links resolved, must be owned by root or the effective user and
// not be writable by group or others; the last component must still be the
// file open at `fd`. Throws VerifiedFileError naming the first component
// that is not, and why.
void checkOnlyOwnerCanChange(int fd, const std::string& name);

}  // namespace foundation::codesigning_verifier::api
