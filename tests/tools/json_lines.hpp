// parsedJsonLines: the tool's JSON output read back by python3's json
// module (json_lines_check.py), a parser that shares nothing with the tool.
#pragma once

#include <string>
#include <vector>

namespace zy::testing {

// One canonical line per object (keys sorted, ", " and ": " between items,
// non-ASCII as \u escapes); with `members`, only those (names or dotted
// paths, "*" for every item of a list). A test failure when `output` is
// not strict JSON Lines or an object lacks a member.
std::vector<std::string> parsedJsonLines(const std::string& output,
                                         const std::vector<std::string>& members = {});

// A string as a JSON literal, for texts without characters to escape.
inline std::string jsonText(const std::string& text) { return "\"" + text + "\""; }

}  // namespace zy::testing
