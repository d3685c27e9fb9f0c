// Reading the system's certificate locations: bounded reads of small files
// and the hashed names of a certificate directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace foundation::certificates::detail {

// Upper bounds for what is read from the system locations. Debian's bundle
// is about 200 KiB; a file far beyond these is not a CA bundle.
inline constexpr std::uintmax_t kMaxBundleFileBytes = 64u << 20;
inline constexpr std::uintmax_t kMaxDirectoryFileBytes = 1u << 20;

// The contents of `path`, or nothing when it cannot be read, is empty or is
// larger than `limit`.
std::string readSmallFile(const std::string& path, std::uintmax_t limit);

// The entries of a ':'-separated directory list, empty ones left out.
std::vector<std::string> splitDirectories(const std::string& directories);

// The names in `directory` that X509_LOOKUP_hash_dir opens (eight lower-case
// hex digits, '.', digits), sorted; none when it cannot be listed.
std::vector<std::string> hashedNames(const std::string& directory);

}  // namespace foundation::certificates::detail
