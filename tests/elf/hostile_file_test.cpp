// Signed files that fight back: sections beyond their limits, a token with
// too many certificates, a file that shrinks or changes while it is read,
// and the one-pass digests against a computation of their own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/verify.hpp>
#include <ctime>
#include <random>

#include "child_process.hpp"
#include "elf/elf_section_table.hpp"
#include "elf/regular_file.hpp"
#include "elf/signed_file_digests.hpp"
#include "elf/signed_file_reader.hpp"
#include "elf/zeroed_file_reader.hpp"
#include "pipeline/decide.hpp"
#include "pipeline/verification_pass.hpp"
#include "signed_files.hpp"

namespace {

namespace cv = foundation::codesigning_verifier;
namespace fs = std::filesystem;
using cv::elf::ElfSectionTable;
using cv::elf::SectionRange;
using foundation::bytes::ByteReader;
using zy::testing::Bytes;
using zy::testing::ChildWriter;
using zy::testing::Time;

constexpr std::int64_t kHour = 3600;

struct Outcome {
  int code = -100;
  std::string message;  // what() of a CodesigningException
};

Outcome readerOutcome(const fs::path& file, const foundation::certificates::TrustStore& store) {
  Outcome outcome;
  try {
    outcome.code =
        cv::pipeline::decide(cv::pipeline::verifySignedFile(
                                 zy::testing::libraryPath(file),
                                 cv::pipeline::plainSetup(
                                     store, cv::createPinningVerifier(cv::PinningID::SkipPinning))))
            .get()
            .getErrorCode()
            .value();
  } catch (const cv::CodesigningException& e) {
    outcome.code = e.getErrorCode().value();
    outcome.message = e.what();
  } catch (const std::exception& e) {
    outcome.message = e.what();
  }
  return outcome;
}

int entryCode(const fs::path& file, const foundation::certificates::TrustStore& store) {
  try {
    return cv::verifyCodesignedBinary(zy::testing::libraryPath(file),
                                      cv::createPinningVerifier(cv::PinningID::SkipPinning), store)
        .getErrorCode()
        .value();
  } catch (const cv::CodesigningException& e) {
    return e.getErrorCode().value();
  } catch (const std::exception&) {
    return -2;
  }
}

void put(Bytes& image, std::uint64_t offset, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    image.at(static_cast<std::size_t>(offset + i)) = static_cast<unsigned char>(value >> (8 * i));
  }
}

SectionRange rangeOf(const Bytes& image, const char* name) {
  return *ElfSectionTable::parse(ByteReader(image.data(), image.size())).find(name);
}

// Points section `name` at `size` bytes of 'A' appended to the file.
Bytes withSectionOfSize(Bytes image, const std::string& name, std::uint64_t size) {
  const auto table = ElfSectionTable::parse(ByteReader(image.data(), image.size()));
  std::uint64_t shoff = 0;
  for (int i = 7; i >= 0; --i) {
    shoff = shoff << 8 | image[0x28 + i];
  }
  for (std::uint32_t i = 0; i < table.count(); ++i) {
    if (table.name(i) == name) {
      put(image, shoff + 64 * i + 0x18, image.size(), 8);
      put(image, shoff + 64 * i + 0x20, size, 8);
      image.resize(image.size() + size, 'A');
      return image;
    }
  }
  throw std::runtime_error("no section " + name);
}

void writeAt(int fd, const Bytes& bytes, std::uint64_t offset, std::size_t length) {
  if (::pwrite(fd, bytes.data() + offset, length, static_cast<off_t>(offset)) < 0) {
    ::_exit(3);
  }
}

class HostileFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A signer that expired an hour ago and was valid twelve hours ago, when
    // the time-stamps below were made; its TSA under the same root.
    zy::testing::HierarchyOptions options;
    options.leaf.notBefore = Time::fromNow(-10 * zy::testing::kDay);
    options.leaf.notAfter = Time::fromNow(-kHour);
    expired_ = new zy::testing::Hierarchy(zy::testing::makeHierarchy(options));
    tsa_ = new zy::testing::Cert(
        zy::testing::makeCert(zy::testing::CertOptions::timeStampingLeaf(), &expired_->root));
    dir_ = new zy::testing::TempDir();
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete tsa_;
    delete expired_;
  }

  static fs::path signStamped(const std::string& name, std::size_t extraCertificates = 0) {
    zy::testing::SignOptions options;
    options.timestamp = zy::testing::testTsa(
        *tsa_, std::vector<zy::testing::Cert>(extraCertificates, expired_->intermediates[0]),
        Time::at(std::time(nullptr) - 12 * kHour));
    options.timestampReserve = 1 << 19;
    return zy::testing::signCopy(*dir_, name, *expired_, options);
  }
  static foundation::certificates::TrustStore store() {
    return zy::testing::trustStoreOf(expired_->root);
  }

  static zy::testing::Hierarchy* expired_;
  static zy::testing::Cert* tsa_;
  static zy::testing::TempDir* dir_;
};
zy::testing::Hierarchy* HostileFiles::expired_ = nullptr;
zy::testing::Cert* HostileFiles::tsa_ = nullptr;
zy::testing::TempDir* HostileFiles::dir_ = nullptr;

TEST_F(HostileFiles, TheStampedFileVerifiesOnlyThroughItsTimestamp) {
  EXPECT_EQ(readerOutcome(signStamped("stamped"), store()).code, 0);
}

// At its limit a section is read like any other: the changed file fails its
// signature (code 1), and a leaf text of 'A's holds no certificate, which
// the certificate service reports (no code). A chain text without
// certificates is an empty chain.
TEST_F(HostileFiles, SectionsLargerThanTheirLimitAreCode14) {
  const Bytes image = zy::testing::readFile(signStamped("limits"));
  const std::string noPem = "No \"-----BEGIN CERTIFICATE-----\" block in the PEM text";
  struct Case {
    const char* section;
    std::uint64_t size;
    int code;  // -100: another exception
    std::string message;
  };
  const Case cases[] = {
      {".signature", 65537, 14,
       "Section .signature of 65537 bytes exceeds the limit of 65536 bytes."},
      {".signature", 65536, 1, ""},
      {".certificate", 1048577, 14,
       "Section .certificate of 1048577 bytes exceeds the limit of 1048576 bytes."},
      {".certificate", 1048576, -100, noPem},
      {".cachain", 1048577, 14,
       "Section .cachain of 1048577 bytes exceeds the limit of 1048576 bytes."},
      {".cachain", 1048576, 1, ""},
      {".timestamp", 1048577, 14,
       "Section .timestamp of 1048577 bytes exceeds the limit of 1048576 bytes."},
      {".timestamp", 1048576, 1, ""},
  };
  for (const Case& c : cases) {
    const fs::path file = dir_->write("oversized", withSectionOfSize(image, c.section, c.size));
    const Outcome outcome = readerOutcome(file, store());
    EXPECT_EQ(outcome.code, c.code) << c.section << " " << c.size;
    EXPECT_EQ(outcome.message, c.message) << c.section << " " << c.size;
  }
}

TEST_F(HostileFiles, TokenWithMoreThanAHundredCertificatesIsCode14) {
  // The TSA's own certificate plus the extra ones.
  EXPECT_EQ(readerOutcome(signStamped("token-100", 99), store()).code, 0);
  const Outcome tooMany = readerOutcome(signStamped("token-101", 100), store());
  EXPECT_EQ(tooMany.code, 14);
  EXPECT_EQ(tooMany.message,
            "Section .timestamp holds a time-stamp token with 101 certificates, more than the "
            "limit of 100.");
}

// The file shrinks and grows back while it is verified, over and over: each
// verification ends with a verdict or a code-14 exception, never a signal.
TEST_F(HostileFiles, FileThatShrinksWhileReadIsNoCrash) {
  const fs::path file = signStamped("shrinking");
  const Bytes image = zy::testing::readFile(file);
  const int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  {
    const ChildWriter writer([&] {
      if (::ftruncate(fd, static_cast<off_t>(image.size() / 3)) != 0) {
        ::_exit(3);
      }
      writeAt(fd, image, 0, image.size());
    });
    ASSERT_TRUE(writer.started());
    for (int i = 0; i < 300; ++i) {
      const int code = entryCode(file, store());
      EXPECT_TRUE(code == 0 || code == 1 || code == 5 || code == 14) << code;
    }
  }
  ::close(fd);
}

// The attack on a file read twice: version A is the stamped content with a
// signature that does not verify, version B new content signed by the
// expired signer, still carrying A's time-stamp. Alone, A fails its
// signature and B has no signing time; a verifier that took the imprint
// from A and the signature from B would pass. Flipped back and forth during
// verification, no verdict may be a pass.
TEST_F(HostileFiles, FileChangedWhileReadNeverPasses) {
  const fs::path file = signStamped("changing");
  const Bytes original = zy::testing::readFile(file);
  const SectionRange signature = rangeOf(original, ".signature");
  constexpr std::uint64_t kBodyByte = 0x40;  // the program headers, covered by both digests

  Bytes a = original;
  a[signature.offset] ^= 0x01;
  Bytes b = original;
  b[kBodyByte] ^= 0x01;
  Bytes datum = b;
  std::fill_n(datum.begin() + static_cast<std::ptrdiff_t>(signature.offset), signature.size, 0);
  const Bytes signatureB =
      zy::testing::signData(expired_->leaf.key(), zy::testing::Digest::Sha512, datum);
  ASSERT_EQ(signatureB.size(), signature.size);
  std::copy(signatureB.begin(), signatureB.end(),
            b.begin() + static_cast<std::ptrdiff_t>(signature.offset));

  zy::testing::writeFile(file, a);
  EXPECT_EQ(readerOutcome(file, store()).code, 1);
  zy::testing::writeFile(file, b);
  EXPECT_EQ(readerOutcome(file, store()).code, 5);

  const int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  int passes = 0;
  {
    const ChildWriter writer([&] {
      for (const Bytes* version : {&a, &b}) {
        writeAt(fd, *version, kBodyByte, 1);
        writeAt(fd, *version, signature.offset, signature.size);
      }
    });
    ASSERT_TRUE(writer.started());
    for (int i = 0; i < 300; ++i) {
      passes += entryCode(file, store()) == 0 ? 1 : 0;
    }
  }
  ::close(fd);
  EXPECT_EQ(passes, 0);
}

// The pass on its own: digests equal to OpenSSL's over zeroed copies, with
// both ranges across block boundaries and in either order, for the shared
// algorithm and for another one.
Bytes digestOf(const EVP_MD* md, const Bytes& data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr);
  out.resize(length);
  return out;
}

Bytes zeroed(Bytes data, std::initializer_list<SectionRange> ranges) {
  for (const SectionRange& r : ranges) {
    std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(r.offset), r.size, 0);
  }
  return data;
}

class OnePass : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 random(7);
    data_.resize(200000);
    for (auto& byte : data_) {
      byte = static_cast<unsigned char>(random());
    }
    path_ = dir_.write("data", data_);
  }
  cv::elf::RegularFile open() const {
    cv::elf::UniqueFd fd(::open(path_.c_str(), O_RDONLY));
    return cv::elf::RegularFile(std::move(fd), data_.size());
  }

  zy::testing::TempDir dir_;
  Bytes data_;
  fs::path path_;
};

TEST_F(OnePass, DigestsMatchAComputationOfTheirOwn) {
  const SectionRange acrossFirst{65536 - 100, 512};
  const SectionRange acrossSecond{131072 - 1000, 3000};
  for (const auto& [signature, timestamp] :
       {std::pair{acrossFirst, acrossSecond}, std::pair{acrossSecond, acrossFirst}}) {
    for (const EVP_MD* imprintMd : {EVP_sha512(), EVP_sha256()}) {
      const auto digests =
          cv::elf::digestSignedFile(open(), EVP_sha512(), signature, imprintMd, timestamp, {});
      EXPECT_EQ(digests.signedDigest, digestOf(EVP_sha512(), zeroed(data_, {signature})));
      ASSERT_TRUE(digests.imprint);
      EXPECT_EQ(*digests.imprint, digestOf(imprintMd, zeroed(data_, {signature, timestamp})))
          << EVP_MD_get0_name(imprintMd) << " at " << timestamp.offset;
    }
  }
  const auto withoutImprint =
      cv::elf::digestSignedFile(open(), EVP_sha512(), acrossFirst, nullptr, {}, {});
  EXPECT_FALSE(withoutImprint.imprint);
}

// From kParallelImprintSize on, an imprint of another digest is hashed on a
// thread of its own, from the same blocks: it must zero the same ranges.
TEST_F(OnePass, ImprintHashedOnItsOwnThreadZeroesTheSameRanges) {
  const std::size_t head = data_.size();
  data_.resize(cv::elf::kParallelImprintSize + 100000);
  for (std::size_t i = head; i < data_.size(); ++i) {
    data_[i] = static_cast<unsigned char>(i * 31 + 7);
  }
  path_ = dir_.write("large", data_);
  const SectionRange signature{65536 - 100, 512};
  // Across the boundary of two read blocks.
  const SectionRange timestamp{cv::elf::kParallelImprintSize - 1000, 3000};
  const auto digests =
      cv::elf::digestSignedFile(open(), EVP_sha512(), signature, EVP_sha256(), timestamp, {});
  EXPECT_EQ(digests.signedDigest, digestOf(EVP_sha512(), zeroed(data_, {signature})));
  ASSERT_TRUE(digests.imprint);
  EXPECT_EQ(*digests.imprint, digestOf(EVP_sha256(), zeroed(data_, {signature, timestamp})));
}

// A held byte that differs from the file's, above or below it, in a region
// inside one read block, across a block boundary (changed on either side)
// or longer than a block: the pass fails.
TEST_F(OnePass, HeldBytesThatTheFileNoLongerHasFail) {
  constexpr std::uint64_t kBlock = cv::elf::kFileBlockSize;
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::size_t size;
    std::size_t changed;  // index of the changed byte in the region
  };
  const Case cases[] = {
      {"inside a block", 70000, 100, 99},
      {"across a boundary, first part", kBlock - 50, 100, 10},
      {"across a boundary, second part", kBlock - 50, 100, 90},
      {"longer than a block", 1000, kBlock + 2000, kBlock + 1500},
  };
  for (const Case& c : cases) {
    // The file's byte is 0x80, so the held one can be above and below it.
    data_[c.offset + c.changed] = 0x80;
    path_ = dir_.write("held", data_);
    Bytes held(data_.begin() + static_cast<std::ptrdiff_t>(c.offset),
               data_.begin() + static_cast<std::ptrdiff_t>(c.offset + c.size));
    const cv::elf::HeldRegion same{c.offset, held.data(), held.size()};
    EXPECT_NO_THROW(cv::elf::digestSignedFile(open(), EVP_sha512(), {0, 1}, nullptr, {}, {same}))
        << c.name;
    for (const unsigned char value : {0x7f, 0x81}) {
      held[c.changed] = value;
      const cv::elf::HeldRegion changed{c.offset, held.data(), held.size()};
      EXPECT_THROW(cv::elf::digestSignedFile(open(), EVP_sha512(), {0, 1}, nullptr, {}, {changed}),
                   cv::elf::UnreadableFile)
          << c.name << ", held byte " << int{value};
    }
  }
}

TEST_F(OnePass, FileCutAfterItsSizeWasTakenFails) {
  const cv::elf::RegularFile file = open();
  fs::resize_file(path_, 100000);
  EXPECT_THROW(file.readRange(150000, 10), cv::elf::UnreadableFile);
  EXPECT_THROW(cv::elf::digestSignedFile(file, EVP_sha512(), {0, 1}, nullptr, {}, {}),
               cv::elf::UnreadableFile);
}

TEST_F(OnePass, LargeFileCutWhileItsImprintIsHashedElsewhereFails) {
  data_.resize(cv::elf::kParallelImprintSize * 2, 0x6b);
  path_ = dir_.write("large", data_);
  const cv::elf::RegularFile file = open();
  fs::resize_file(path_, cv::elf::kParallelImprintSize);
  EXPECT_THROW(cv::elf::digestSignedFile(file, EVP_sha512(), {0, 1}, EVP_sha256(), {10, 10}, {}),
               cv::elf::UnreadableFile);
}

}  // namespace
