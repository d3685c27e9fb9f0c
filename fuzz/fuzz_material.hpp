// The trust material the fuzz targets verify against, made by zy_fuzz_seeds
// beside the seed corpora (<build>/fuzz-data/material, or the folder in
// $ZY_FUZZ_MATERIAL): the root that issued every seed, the signer
// fingerprints, and what a genuine input looks like (digests of the signed
// seed files, the genTimes the time-stamping authority signed, the datum it
// time-stamped). Each target checks its invariant against these.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zy::fuzz {

inline std::string materialDir() {
  if (const char* dir = std::getenv("ZY_FUZZ_MATERIAL")) {
    return dir;
  }
  return std::string(ZY_FUZZ_DIR) + "/material";
}

inline bool hasMaterial(const std::string& name) {
  return static_cast<bool>(std::ifstream(materialDir() + "/" + name, std::ios::binary));
}

inline std::string readMaterial(const std::string& name) {
  std::ifstream in(materialDir() + "/" + name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fuzz material %s/%s is missing; run zy_fuzz_seeds first\n",
                 materialDir().c_str(), name.c_str());
    std::abort();
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The non-empty lines of a material file.
inline std::set<std::string> materialLines(const std::string& name) {
  std::set<std::string> lines;
  std::istringstream in(readMaterial(name));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) {
      lines.insert(line);
    }
  }
  return lines;
}

// An invariant broke: report and end the run so libFuzzer keeps the input.
[[noreturn]] inline void violated(const std::string& what) {
  std::fprintf(stderr, "INVARIANT VIOLATED: %s\n", what.c_str());
  std::abort();
}

}  // namespace zy::fuzz
