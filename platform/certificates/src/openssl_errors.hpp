// Text of OpenSSL's error queue, for exception messages.
#pragma once

#include <string>

namespace foundation::certificates::detail {

// The reasons on the calling thread's OpenSSL error queue, joined with "; ",
// or "no detail" when it is empty. Clears the queue.
std::string drainOpenSSLErrors();

// `what` followed by ": " and the drained queue.
std::string withOpenSSLErrors(const std::string& what);

}  // namespace foundation::certificates::detail
