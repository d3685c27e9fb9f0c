// How deeply a policy's TOML text nests, found before the text reaches the
// TOML parser: the parser recurses once per level of a dotted key, a table
// header, an inline table or an array, and bounds only the last two, with a
// limit set for an 8 MiB stack. A policy needs a few levels; the bound here
// keeps any text safe on a thread with a small stack.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace foundation::codesigning_verifier::policy {

// More levels than any policy needs ([signer.leaf] subject = { O = ... } is
// three), few enough for a 256 KiB stack.
inline constexpr std::size_t kMaxPolicyNesting = 32;

// The first line (1 for the first) on which the nesting exceeds `limit`:
// the parts of the current table header, plus the open arrays and inline
// tables, plus the parts of a dotted key. Nothing when the text stays
// within it. The scan follows TOML's strings and comments, so brackets,
// braces and dots inside them do not count; it never fails, and costs one
// pass over the text whatever it holds.
std::optional<std::size_t> lineNestedTooDeep(const std::string& text,
                                             std::size_t limit = kMaxPolicyNesting);

}  // namespace foundation::codesigning_verifier::policy
