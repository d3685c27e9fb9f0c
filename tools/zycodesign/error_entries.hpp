// The entries of docs/errors.md (one per error code and reason id), built
// into the tool from the document by generate_error_entries.cmake.
#pragma once

#include <cstddef>
#include <string_view>

namespace zy::codesign {

struct ErrorEntryKey {
  const char* key;    // "9", "-1", "chain.untrusted-root", ...
  std::size_t entry;  // index into kErrorEntryTexts
};

// Each entry's text as explain prints it: "KEYS: title", a blank line, the
// entry's paragraphs, a newline at the end.
extern const char* const kErrorEntryTexts[];
extern const ErrorEntryKey kErrorEntryKeys[];
extern const std::size_t kErrorEntryKeyCount;

// findErrorEntry: the text of the entry for `key`, or nullptr.
const char* findErrorEntry(std::string_view key);

// errorEntryTitle: what the heading of the entry for `key` says after the
// keys ("the signer is not pinned" for 9); empty without an entry.
std::string_view errorEntryTitle(std::string_view key);

}  // namespace zy::codesign
