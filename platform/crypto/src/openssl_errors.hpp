// Text of OpenSSL's error queue, for exception messages.
#pragma once

#include <string>

namespace foundation::crypto::detail {

// `what` followed by ": " and the reasons on the calling thread's OpenSSL
// error queue joined with "; " (or "no detail"). Clears the queue.
std::string withOpenSSLErrors(const std::string& what);

}  // namespace foundation::crypto::detail
