// Tampering: a signed file of a few KiB that verifies, with every single byte
// flipped in turn and truncated at every section boundary, never verifies;
// a flipped byte outside the structure the reader interprets gives code 1.
// Two files: a valid signer without a time-stamp, and an expired signer
// whose file verifies only through its time-stamp.
#include <gtest/gtest.h>

#include <codesigning_verifier/verify.hpp>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>

#include "outcome.hpp"
#include "signed_elf_fixture.hpp"

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;
namespace zt = zy::testing;

namespace {

enum class Kind { ValidSigner, ExpiredSignerWithTimestamp };

// One signed file per kind, made once per process and only read afterwards.
struct SignedSample {
  explicit SignedSample(Kind kind)
      : hierarchy(zt::makeHierarchy(kind == Kind::ValidSigner ? zt::HierarchyOptions{}
                                                              : zt::expiredLeafOptions())) {
    trustStore.addCertificate(certs::X509Certificate(hierarchy.root.pem()));
    fingerprints.addFingerprint(zt::toHex(hierarchy.leaf.fingerprint(zt::Digest::Sha256)));
    zy::codesign::TimestampSource timestamp;
    if (kind == Kind::ExpiredSignerWithTimestamp) {
      timestamp = zt::timestampBy(zt::makeTsa(hierarchy.root), zt::Time::fromNow(-5 * zt::kDay));
    }
    const zt::SignedElf signedElf =
        zt::signElf(zt::tinyElf(), dir.path() / "sample", hierarchy, timestamp);
    layout = signedElf.layout;
    bytes = zt::readFile(signedElf.path);
  }

  std::string verify(const std::filesystem::path& file) const {
    return zt::outcomeOf([&] {
      return cv::verifyCodesignedBinary(fl::filesystem::path(file.string()), fingerprints,
                                        trustStore);
    });
  }

  zt::TempDir dir;
  zt::Hierarchy hierarchy;
  certs::TrustStore trustStore;
  cv::FingerprintStore fingerprints;
  zy::codesign::SignedLayout layout;
  zt::Bytes bytes;
};

const SignedSample& sample(Kind kind) {
  static const SignedSample valid(Kind::ValidSigner);
  static const SignedSample expired(Kind::ExpiredSignerWithTimestamp);
  return kind == Kind::ValidSigner ? valid : expired;
}

const char* nameOf(Kind kind) {
  return kind == Kind::ValidSigner ? "ValidSigner" : "ExpiredSignerWithTimestamp";
}

void writeByte(std::fstream& file, std::size_t offset, unsigned char value) {
  file.seekp(static_cast<std::streamoff>(offset));
  file.put(static_cast<char>(value));
  file.flush();
  ASSERT_TRUE(file.good());
}

TEST(TamperingBaseline, BothSamplesVerifyUntouched) {
  for (Kind kind : {Kind::ValidSigner, Kind::ExpiredSignerWithTimestamp}) {
    const SignedSample& s = sample(kind);
    const zt::TempDir dir;
    EXPECT_EQ(s.verify(dir.write("copy", s.bytes)), "status 0 Error 0: ") << nameOf(kind);
    EXPECT_GE(s.bytes.size(), 2000u) << nameOf(kind);
    EXPECT_LE(s.bytes.size(), 16384u) << nameOf(kind);
  }
  // Without its time-stamp the expired signer must not verify, or the second
  // sample would not show that the time-stamp bytes are checked.
  const SignedSample& expired = sample(Kind::ExpiredSignerWithTimestamp);
  const zt::TempDir dir;
  const zt::SignedElf plain = zt::signElf(zt::tinyElf(), dir.path() / "plain", expired.hierarchy);
  EXPECT_EQ(expired.verify(plain.path).substr(0, 9), "status 5 ");
}

// The bytes whose change may make the file unreadable or its certificates
// unusable: e_shoff, e_shnum and e_shstrndx, the section header table, the
// name table and the certificate text. A change anywhere else (program,
// other header fields, ".signature", ".timestamp") leaves a file that reads
// and a pinned signer whose signature no longer verifies: exactly code 1.
bool mayBreakTheStructure(const SignedSample& s, std::size_t offset) {
  const auto inside = [offset](std::uint64_t from, std::uint64_t size) {
    return offset >= from && offset - from < size;
  };
  if (inside(0x28, 8) || inside(0x3C, 4)) {
    return true;
  }
  const std::uint64_t shoff = zt::rawSectionHeaderOffset(s.bytes);
  const std::vector<zt::RawSection> sections = zt::rawSections(s.bytes);
  const std::size_t shstrndx = s.bytes.at(0x3E) | std::size_t{s.bytes.at(0x3F)} << 8;
  if (inside(shoff, sections.size() * 64) ||
      inside(sections.at(shstrndx).offset, sections.at(shstrndx).size)) {
    return true;
  }
  for (const auto& section : s.layout.sections) {
    if ((section.name == ".certificate" || section.name == ".cachain") &&
        inside(section.offset, section.size)) {
      return true;
    }
  }
  return false;
}

// Parameters: the sample and one of kShards slices of its bytes, so that
// CTest spreads the slices over its jobs.
constexpr int kShards = 8;
class EveryByteFlipped : public ::testing::TestWithParam<std::tuple<Kind, int>> {};

TEST_P(EveryByteFlipped, NeverVerifies) {
  const auto [kind, shard] = GetParam();
  const SignedSample& s = sample(kind);
  const zt::TempDir dir;
  const std::filesystem::path copy = dir.write("copy", s.bytes);
  std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.is_open());
  const std::size_t begin = s.bytes.size() * static_cast<std::size_t>(shard) / kShards;
  const std::size_t end = s.bytes.size() * static_cast<std::size_t>(shard + 1) / kShards;
  std::set<std::string> outcomes;
  for (std::size_t offset = begin; offset < end; ++offset) {
    // All bits of the byte, so that no change can cancel out in text that a
    // parser normalises (letter case, white space).
    writeByte(file, offset, static_cast<unsigned char>(s.bytes[offset] ^ 0xFF));
    const std::string outcome = s.verify(copy);
    if (mayBreakTheStructure(s, offset)) {
      EXPECT_FALSE(zt::isCodeZero(outcome)) << "byte " << offset << " flipped: " << outcome;
    } else {
      EXPECT_EQ(outcome, "status 1 Error 1: ") << "byte " << offset << " flipped";
    }
    outcomes.insert(outcome.substr(0, outcome.find(' ', outcome.find(' ') + 1)));
    writeByte(file, offset, s.bytes[offset]);
  }
  std::string seen;
  for (const auto& outcome : outcomes) {
    seen += "[" + outcome + "] ";
  }
  RecordProperty("outcomes", seen);
}

INSTANTIATE_TEST_SUITE_P(Samples, EveryByteFlipped,
                         ::testing::Combine(::testing::Values(Kind::ValidSigner,
                                                              Kind::ExpiredSignerWithTimestamp),
                                            ::testing::Range(0, kShards)),
                         [](const auto& info) {
                           return std::string(nameOf(std::get<0>(info.param))) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

class Truncated : public ::testing::TestWithParam<Kind> {};

TEST_P(Truncated, AtEverySectionBoundaryNeverVerifies) {
  const SignedSample& s = sample(GetParam());
  std::set<std::uint64_t> cuts = {
      0, 1, 63, 64, zt::rawSectionHeaderOffset(s.bytes), s.bytes.size() - 1};
  for (const zt::RawSection& section : zt::rawSections(s.bytes)) {
    cuts.insert(section.offset);
    cuts.insert(section.offset + section.size);
    if (section.size > 0) {
      cuts.insert(section.offset + section.size - 1);
    }
  }
  // The signature sections as the signer placed them, in case the table
  // above were wrong.
  for (const auto& section : s.layout.sections) {
    cuts.insert(section.offset);
    cuts.insert(section.offset + section.size);
  }
  ASSERT_EQ(zt::rawSectionHeaderOffset(s.bytes) + zt::rawSections(s.bytes).size() * 64,
            s.bytes.size());
  const zt::TempDir dir;
  for (std::uint64_t cut : cuts) {
    if (cut >= s.bytes.size()) {
      continue;
    }
    const zt::Bytes truncated(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    const std::string outcome = s.verify(dir.write("cut-" + std::to_string(cut), truncated));
    // The section header table ends the file, so every cut leaves it
    // outside the file.
    EXPECT_EQ(outcome, "exception 14 Invalid Binary: 14") << "cut at " << cut;
  }
  // And the other way round: one byte more at the end, which the signature
  // covers.
  zt::Bytes longer = s.bytes;
  longer.push_back(0);
  EXPECT_EQ(s.verify(dir.write("longer", longer)), "status 1 Error 1: ");
}

INSTANTIATE_TEST_SUITE_P(Samples, Truncated,
                         ::testing::Values(Kind::ValidSigner, Kind::ExpiredSignerWithTimestamp),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

}  // namespace
