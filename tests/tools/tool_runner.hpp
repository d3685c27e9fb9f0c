// runTool: runs the built zycodesign with arguments and collects its exit
// status and output.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zy::testing {

struct ToolResult {
  int exitCode = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

// $ZY_BUILD_DIR/bin/linux64/zycodesign.
std::filesystem::path toolPath();

// Runs `program` (default: the tool) with `args`; stdin is `input` (default:
// /dev/null). Throws std::runtime_error when it cannot be started.
ToolResult runTool(const std::vector<std::string>& args, const std::filesystem::path& program = {},
                   const std::filesystem::path& input = {});

}  // namespace zy::testing
