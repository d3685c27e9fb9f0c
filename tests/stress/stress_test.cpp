// Concurrency stress: 16 threads verify a mixed stream of data and signed
// files through every exported entry point, starting in a fresh process so
// that the first uses of the default stores, the escape-hatch probe and the
// test-certificate provider race each other. The child (zy_stress_child)
// checks that every thread saw the same result for each case as the same
// case run alone afterwards; this test also compares with a fresh process
// that ran each case alone, and checks the outcomes that matter by value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "signed_elf_fixture.hpp"
#include "temp_install.hpp"

namespace zt = zy::testing;
namespace fs = std::filesystem;

namespace {

fs::path testSigningDir() { return zt::TempInstall::buildDir() / "test-signing"; }

std::string readText(const fs::path& file) {
  const zt::Bytes bytes = zt::readFile(file);
  return std::string(bytes.begin(), bytes.end());
}

// The material of the child's cases, written once per process.
struct Material {
  Material() {
    const zt::Hierarchy own = zt::makeHierarchy();
    const zt::Hierarchy expired = zt::makeHierarchy(zt::expiredLeafOptions());
    const fs::path& d = dir.path();

    zt::Bytes data(5000);
    for (std::size_t i = 0; i < data.size(); ++i) {
      data[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    zt::writeFile(d / "data.bin", data);
    zt::Bytes signature = zt::signData(own.leaf.key(), zt::Digest::Sha256, data);
    zt::writeFile(d / "data.sig", signature);
    signature[17] ^= 0x20;
    zt::writeFile(d / "data-wrong.sig", signature);
    zt::writeFile(d / "data-expired.sig",
                  zt::signData(expired.leaf.key(), zt::Digest::Sha256, data));
    zt::writeFile(d / "leaf.pem", own.leaf.pem());
    zt::writeFile(d / "chain.pem", own.chainPem(false, false));
    zt::writeFile(d / "root.pem", own.root.pem());
    zt::writeFile(d / "expired-leaf.pem", expired.leaf.pem());
    zt::writeFile(d / "expired-chain.pem", expired.chainPem(false, false));
    zt::writeFile(d / "expired-root.pem", expired.root.pem());
    const std::time_t fiveDaysAgo = std::time(nullptr) - 5 * zt::kDay;
    zt::writeFile(d / "signing-time", std::to_string(fiveDaysAgo));

    // The project's test signing hierarchy, which the default stores hold
    // when the test-certificate library is installed.
    const zt::Key dataKey =
        zt::Key::fromPrivateKeyPem(readText(testSigningDir() / "data-leaf.key.pem"));
    zt::writeFile(d / "data-test-signing.sig", zt::signData(dataKey, zt::Digest::Sha256, data));
    zt::writeFile(d / "test-signing-data-leaf.pem", readText(testSigningDir() / "data-leaf.pem"));
    zt::writeFile(d / "test-signing-chain.pem", readText(testSigningDir() / "chain.pem"));

    const zt::Bytes elf = zt::tinyElf(2048);
    {
      zy::codesign::SigningRequest request;
      request.input = dir.write("unsigned.elf", elf);
      request.output = d / "test-signing.elf";
      request.privateKeyPem = readText(testSigningDir() / "binary-leaf.key.pem");
      request.certificatePem = readText(testSigningDir() / "binary-leaf.pem");
      request.chainPem = readText(testSigningDir() / "chain.pem");
      zy::codesign::signElfFile(request);
    }
    zt::Bytes tampered = zt::readFile(d / "test-signing.elf");
    tampered[100] ^= 0x01;  // inside .text
    zt::writeFile(d / "tampered.elf", tampered);

    zt::signElf(elf, d / "own.elf", own);
    zt::signElf(elf, d / "expired-timestamped.elf", expired,
                zt::timestampBy(zt::makeTsa(expired.root), zt::Time::at(fiveDaysAgo)));
    zt::signElf(elf, d / "expired-plain.elf", expired);
    zt::signElf(elf, d / "garbage-timestamp.elf", own,
                [](const zy::codesign::Bytes&) { return zy::codesign::Bytes(700, 0x5A); });
    zt::Bytes random(4096);
    unsigned state = 12345;
    for (auto& byte : random) {
      state = state * 1103515245u + 12345u;
      byte = static_cast<unsigned char>(state >> 16);
    }
    zt::writeFile(d / "random.elf", random);
    const zt::Bytes whole = zt::readFile(d / "own.elf");
    zt::writeFile(d / "truncated.elf", zt::Bytes(whole.begin(), whole.begin() + whole.size() / 2));
    zt::writeFile(d / "empty.elf", zt::Bytes());
  }

  zt::TempDir dir;
};

const Material& material() {
  static const Material m;
  return m;
}

std::map<std::string, std::string> parse(const std::string& out) {
  std::map<std::string, std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) {
      lines[line.substr(0, tab)] = line.substr(tab + 1);
    }
  }
  return lines;
}

// The sanitizers' settings pass to the child; nothing else of ours does, so
// the default-store environment variables are unset there.
std::map<std::string, std::string> childEnvironment() {
  std::map<std::string, std::string> env;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) {
      env[name] = value;
    }
  }
  return env;
}

class Stress : public ::testing::TestWithParam<bool> {};

TEST_P(Stress, ConcurrentResultsEqualResultsAlone) {
  const bool escapeHatch = GetParam();
  zt::TempInstall install;
  install.addProgram("children/zy_stress_child");
  if (escapeHatch) {
    install.addFile("VerificationEscapeHatch.txt", "");
  }
  const std::string folder = material().dir.path().string();
  const zt::ProcessResult alone =
      install.run("zy_stress_child", {folder, "serial"}, childEnvironment(), false, 300);
  ASSERT_TRUE(alone.exited && alone.exitCode == 0) << alone.err;
  const zt::ProcessResult together = install.run(
      "zy_stress_child", {folder, "concurrent", "16", "3"}, childEnvironment(), false, 600);
  ASSERT_TRUE(together.exited) << "signal " << together.signal << "\n" << together.err;
  ASSERT_EQ(together.exitCode, 0) << together.err;

  const auto expected = parse(alone.out);
  const auto seen = parse(together.out);
  ASSERT_GE(expected.size(), 30u) << alone.out;
  EXPECT_EQ(seen, expected);

  // The outcomes that say the stress ran the intended paths, written out.
  const std::string pinnedByStore = escapeHatch ? "status 0" : "status 9";
  const std::map<std::string, std::string> starts = {
      {"escape-hatch", escapeHatch ? "escape on" : "escape off"},
      {"profile-unknown", "exception 21"},
      {"signature-method", "method 1"},
      {"data-valid-skip-vector", "status 0"},
      {"data-valid-fingerprint-stream", "status 0"},
      {"data-valid-fingerprint-vector", "status 0"},
      {"data-valid-skip-stream", "status 0"},
      {"data-wrong-signature-vector", "status 1"},
      {"data-wrong-signature-stream", "status 1"},
      {"data-wrong-pinning-default-fingerprints", pinnedByStore},
      {"data-wrong-pinning-fingerprint-profile", "status 21"},
      {"data-wrong-pinning-attribute-profile", "status 21"},
      {"data-expired-with-signing-time", "status 0"},
      {"data-expired-without-signing-time", "status 5"},
      {"data-test-signing-default-stores", "status 0"},
      {"binary-test-signing-default", "status 0"},
      {"binary-tampered-default", "status 1"},
      {"binary-own-signer", "status 0"},
      {"binary-own-signer-skip-pinning", "status 0"},
      {"binary-own-signer-skip-store", "status 0"},
      {"binary-expired-with-timestamp", "status 0"},
      {"binary-expired-without-timestamp", "status 5"},
      {"binary-garbage-timestamp", "status 0"},
      {"binary-empty", "exception 14"},
      {"binary-missing", "exception 14"},
      // Random bytes and half a file: no section table inside the file.
      {"binary-random-bytes", "exception 14"},
      {"binary-truncated", "exception 14"},
      // The own signer's root is not among the default roots (code 6);
      // without the escape hatch the default pins refuse it first (code 9).
      {"binary-own-signer-default-pins", escapeHatch ? "status 6" : "status 9"},
      {"signature-method-empty-certificate", "other The verification certificate has no content"},
  };
  for (const auto& [name, start] : starts) {
    ASSERT_TRUE(expected.count(name)) << name;
    EXPECT_EQ(expected.at(name).substr(0, start.size()), start)
        << name << ": " << expected.at(name);
  }
}

INSTANTIATE_TEST_SUITE_P(EscapeHatch, Stress, ::testing::Values(false, true), [](const auto& info) {
  return std::string(info.param ? "MarkerPresent" : "MarkerAbsent");
});

}  // namespace
