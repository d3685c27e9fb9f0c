/*
 * Writes the text to a temporary file, has a Python script check it and splits what the script
 * prints into lines.
 */
#include "json_lines.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "test_pki.hpp"
#include "tool_runner.hpp"

namespace zy::testing {

std::vector<std::string> parsedJsonLines(const std::string& output,
                                         const std::vector<std::string>& members) {
  const std::string python = ZY_PYTHON3;
  // A failed CMake lookup leaves a value with NOTFOUND in it, not an empty one.
  if (python.empty() || python.find("NOTFOUND") != std::string::npos) {
    ADD_FAILURE() << "python3 was not found when the build was configured";
    return {};
  }
  const TempDir dir;
  const std::filesystem::path file = dir.write("output.jsonl", output);
  std::vector<std::string> args = {ZY_JSON_LINES_CHECK, file.string()};
  args.insert(args.end(), members.begin(), members.end());
  const ToolResult checked = runTool(args, python);
  // A failed check is recorded but does not stop here, so whatever the script printed is still
  // returned.
  EXPECT_EQ(checked.exitCode, 0) << checked.err << "\noutput:\n" << output;
  std::vector<std::string> lines;
  std::istringstream stream(checked.out);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace zy::testing
