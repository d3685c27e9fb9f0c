// Signed files that carry their revocation evidence (OCSP responses and
// CRLs) in ".revocation":
// verified under policies that check revocation, with no network and no
// evidence from anywhere else, the evidence counts at the verified signing
// time (without one, now); hostile sections give a clear code; the plain
// entry points read such a file as any other signed file.
#include <gtest/gtest.h>

#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/policy.hpp>
#include <codesigning_verifier/report.hpp>
#include <codesigning_verifier/verify.hpp>
#include <foundation/certificates/revocation_info_choices.hpp>
#include <optional>
#include <string>
#include <vector>

#include "elf/elf_section_table.hpp"
#include "publisher_pki.hpp"

namespace {

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;
namespace zt = zy::testing;
namespace fs = std::filesystem;

constexpr std::int64_t kHour = 3600;
constexpr std::size_t kMiB = std::size_t{1} << 20;

const cv::CheckResult& checkOf(const cv::VerificationReport& report, const std::string& id) {
  for (const cv::CheckResult& check : report.checks) {
    if (check.id == id) {
      return check;
    }
  }
  throw std::runtime_error("no check " + id);
}

// DER, written out here rather than taken from the codec under test.
zt::Bytes tlv(unsigned char tag, const zt::Bytes& content) {
  zt::Bytes out{tag};
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else {
    int bytes = 0;
    for (std::size_t rest = n; rest != 0; rest >>= 8) {
      ++bytes;
    }
    out.push_back(static_cast<unsigned char>(0x80 | bytes));
    for (int i = bytes - 1; i >= 0; --i) {
      out.push_back(static_cast<unsigned char>(n >> (8 * i)));
    }
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// One RevocationInfoChoices of `count` copies of the CertificateList `crl`.
zt::Bytes crlSet(const zt::Bytes& crl, std::size_t count) {
  zt::Bytes entries;
  entries.reserve(crl.size() * count);
  for (std::size_t i = 0; i < count; ++i) {
    entries.insert(entries.end(), crl.begin(), crl.end());
  }
  return tlv(0x31, entries);
}

// One RevocationInfoChoices of OCSP responses as `other` entries with
// id-ri-ocsp-response (1.3.6.1.5.5.7.16.2).
zt::Bytes ocspSet(const std::vector<zt::Bytes>& responses) {
  zt::Bytes entries;
  for (const zt::Bytes& response : responses) {
    zt::Bytes other{0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x10, 0x02};
    other.insert(other.end(), response.begin(), response.end());
    const zt::Bytes entry = tlv(0xA1, other);
    entries.insert(entries.end(), entry.begin(), entry.end());
  }
  return tlv(0x31, entries);
}

class CarriedEvidence : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new zt::PublisherPki(zt::PublisherPki::make());
    dir_ = new zt::TempDir();
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete pki_;
  }

  struct Window {
    std::int64_t from;
    std::int64_t to;
  };
  static zt::Bytes response(const zt::Cert& subject, const zt::Cert& issuer, Window window,
                            zt::OcspStatus status = zt::OcspStatus::Good,
                            std::int64_t revokedAt = 0) {
    zt::OcspOptions o;
    o.status = status;
    o.thisUpdate = zt::Time::at(static_cast<std::time_t>(window.from));
    o.nextUpdate = zt::Time::at(static_cast<std::time_t>(window.to));
    if (status == zt::OcspStatus::Revoked) {
      o.revocationTime = zt::Time::at(static_cast<std::time_t>(revokedAt));
      o.reason = 4;  // superseded: earlier signatures stand
    }
    return zt::makeOcspResponse(subject, issuer, issuer, o);
  }
  // Good responses for the leaf, the intermediate and the time-stamping
  // authority, all for `window`.
  static std::vector<zt::Bytes> wholePaths(Window window) {
    const zt::Hierarchy& h = pki_->main;
    return {response(h.leaf, h.intermediates.back(), window),
            response(h.intermediates.back(), h.root, window), response(pki_->tsa, h.root, window)};
  }

  // Contents over the size limit, which the signer refuses, are put in
  // place of a small section and the file signed again.
  static fs::path sign(const std::string& name, const zt::Bytes& revocation, bool stamped) {
    const bool oversized = revocation.size() > kMiB;
    zt::SignOptions options;
    options.revocation = oversized ? zt::Bytes{0x31, 0x00} : revocation;
    if (stamped) {
      options.timestamp = zt::testTsa(pki_->tsa, {}, zt::Time::at(static_cast<std::time_t>(G())));
    }
    const fs::path file = zt::signCopy(*dir_, name, pki_->main, options);
    if (oversized) {
      zt::Bytes image = zt::readFile(file);
      const cv::elf::ElfSectionTable table = cv::elf::ElfSectionTable::parse(
          foundation::bytes::ByteReader(image.data(), image.size()));
      for (std::uint32_t i = 0; i < table.count(); ++i) {
        if (table.name(i) == ".revocation") {
          const std::uint64_t header = table.headerTableRange().offset + 64 * i;
          for (int b = 0; b < 8; ++b) {
            image[header + 0x18 + b] = static_cast<unsigned char>(image.size() >> (8 * b));
            image[header + 0x20 + b] = static_cast<unsigned char>(revocation.size() >> (8 * b));
          }
        }
      }
      image.insert(image.end(), revocation.begin(), revocation.end());
      zt::writeFile(file, image);
      zt::resign(file, pki_->main.leaf.key());
    }
    return file;
  }

  static cv::VerificationReport underPolicy(const fs::path& file, const char* revocation) {
    const cv::VerificationPolicy policy = cv::VerificationPolicy::fromText(
        "[[signer]]\n[signer.leaf]\nsubject = { O = \"Example Corp\" }\n"
        "[requirements]\nrevocation = \"" +
        std::string(revocation) + "\"\n");
    return cv::reportCodesignedBinary(zt::libraryPath(file), policy,
                                      zt::trustStoreOf(pki_->main.root));
  }

  static int plainCode(const fs::path& file) {
    try {
      return cv::verifyCodesignedBinary(zt::libraryPath(file),
                                        cv::createPinningVerifier(cv::PinningID::SkipPinning),
                                        zt::trustStoreOf(pki_->main.root))
          .getErrorCode()
          .value();
    } catch (const cv::CodesigningException& e) {
      return e.getErrorCode().value();
    }
  }

  // The signing time of the stamped files: two days ago, so that evidence
  // valid for a day around it has been stale for a day now.
  static std::int64_t G() { return genTime_; }

  static zt::PublisherPki* pki_;
  static zt::TempDir* dir_;
  static std::int64_t genTime_;
};

zt::PublisherPki* CarriedEvidence::pki_ = nullptr;
zt::TempDir* CarriedEvidence::dir_ = nullptr;
std::int64_t CarriedEvidence::genTime_ =
    static_cast<std::int64_t>(std::time(nullptr)) - 2 * zt::kDay;

TEST_F(CarriedEvidence, CountsAtTheVerifiedSigningTimeOtherwiseNow) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const Window aroundG{G() - 60, G() + zt::kDay};  // stale for a day now
  const Window aroundNow{now - 60, now + zt::kDay};
  const Window afterG{G() + kHour, G() + zt::kDay};
  const zt::Hierarchy& h = pki_->main;
  const auto encode = [](std::vector<zt::Bytes> responses, std::vector<zt::Bytes> crls = {}) {
    certs::RevocationInfo info;
    info.ocspResponses = std::move(responses);
    info.crls = std::move(crls);
    const certs::RevocationInfoCoding coding = certs::encodeRevocationInfoChoices(info);
    EXPECT_TRUE(coding.ok()) << coding.reason;
    return coding.der;
  };
  std::vector<zt::Bytes> leafRevokedBeforeG = wholePaths(aroundG);
  leafRevokedBeforeG[0] =
      response(h.leaf, h.intermediates.back(), aroundG, zt::OcspStatus::Revoked, G() - kHour);
  std::vector<zt::Bytes> withoutTsa = wholePaths(aroundG);
  withoutTsa.pop_back();
  const zt::Hierarchy& other = pki_->other;
  // CRLs of the root (for itself, the intermediate and the authority) and
  // of the intermediate (for the leaf), the latter revoking `revoked`.
  const auto crls = [&](Window window, const std::vector<std::string>& revoked = {}) {
    zt::CrlOptions o;
    o.thisUpdate = zt::Time::at(static_cast<std::time_t>(window.from));
    o.nextUpdate = zt::Time::at(static_cast<std::time_t>(window.to));
    const zt::Bytes root = zt::makeCrl(h.root, o).der;
    o.revokedSerialsHex = revoked;
    o.revocationDate = zt::Time::at(static_cast<std::time_t>(G() - kHour));
    o.reason = 4;  // superseded: only a revocation before the signing time counts
    return std::vector<zt::Bytes>{root, zt::makeCrl(h.intermediates.back(), o).der};
  };

  const struct {
    const char* what;
    zt::Bytes revocation;
    bool stamped;
    const char* policy;
    int code;
  } cases[] = {
      {"time-stamped, evidence stale now but valid at the signing time",
       encode(wholePaths(aroundG)), true, "ocsp", 0},
      {"the same under \"any\"", encode(wholePaths(aroundG)), true, "any", 0},
      {"time-stamped, no evidence", {}, true, "ocsp", 4},
      {"no time-stamp, the same stale evidence", encode(wholePaths(aroundG)), false, "ocsp", 4},
      {"no time-stamp, fresh evidence", encode(wholePaths(aroundNow)), false, "ocsp", 0},
      {"time-stamped, evidence that begins after the signing time", encode(wholePaths(afterG)),
       true, "ocsp", 4},
      {"time-stamped, the leaf revoked before the signing time", encode(leafRevokedBeforeG), true,
       "ocsp", 3},
      // Without the authority's evidence the time-stamp does not stand, so
      // the signer's evidence is judged now, when it is stale.
      {"time-stamped, nothing for the time-stamping authority", encode(withoutTsa), true, "ocsp",
       4},
      {"an entry for an unrelated issuer only",
       encode({response(other.leaf, other.intermediates.back(), aroundNow)}), false, "ocsp", 4},
      // Responses settle nothing where the policy asks for CRLs.
      {"OCSP evidence under a CRL policy", encode(wholePaths(aroundNow)), false, "crl", 4},
      {"time-stamped, CRLs stale now but valid at the signing time", encode({}, crls(aroundG)),
       true, "crl", 0},
      {"no time-stamp, the same stale CRLs", encode({}, crls(aroundG)), false, "crl", 4},
      {"no time-stamp, fresh CRLs", encode({}, crls(aroundNow)), false, "crl", 0},
      {"time-stamped, a CRL revoking the leaf before the signing time",
       encode({}, crls(aroundG, {h.leaf.serialHex()})), true, "crl", 3},
      {"time-stamped, CRLs and responses together", encode(wholePaths(aroundG), crls(aroundG)),
       true, "any", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = sign("carried-" + std::to_string(n++), c.revocation, c.stamped);
    const cv::VerificationReport report = underPolicy(file, c.policy);
    EXPECT_EQ(report.code.value(), c.code)
        << checkOf(report, "certificate").text << " / " << checkOf(report, "timestamp").text;
    // The plain entry point reads the same file as any signed file.
    EXPECT_EQ(plainCode(file), 0);
    EXPECT_EQ(underPolicy(file, "off").code.value(), 0);
  }
}

// Sections no signer of ours writes: refused with code 14 and a reason
// that says why, wherever the evidence is used, and read as signed content
// like any other where it is not.
TEST_F(CarriedEvidence, HostileSectionsHaveAClearCode) {
  const zt::Hierarchy& other = pki_->other;
  const zt::Bytes unrelatedCrl = zt::makeCrl(other.intermediates.back(), zt::CrlOptions{}).der;
  // As many copies of one small CRL as fit the size limit: thousands.
  const std::size_t thousands = std::min<std::size_t>(5000, (kMiB - 16) / unrelatedCrl.size());
  ASSERT_GT(thousands, 1000u);
  zt::Bytes garbageDer = tlv(0x31, zt::Bytes{0x04, 0x02, 0xAB, 0xCD});
  const std::string tooLarge =
      "Section .revocation of 1048577 bytes exceeds the limit of "
      "1048576 bytes.";
  const struct {
    const char* what;
    zt::Bytes revocation;
    const char* reason;
    std::string inText;
  } cases[] = {
      {"one byte over the size limit", zt::Bytes(kMiB + 1, 0x31), "file.section-too-large",
       tooLarge},
      {"garbage at the size limit", zt::Bytes(kMiB, 0x31), "file.bad-revocation",
       "Section .revocation is not readable revocation evidence: "},
      {"thousands of entries", crlSet(unrelatedCrl, thousands), "file.section-too-large", "100"},
      {"one entry over the entry limit", crlSet(unrelatedCrl, 101), "file.section-too-large",
       "100"},
      {"not DER at all", zt::Bytes{'n', 'o', 't', ' ', 'D', 'E', 'R'}, "file.bad-revocation",
       "Section .revocation is not readable revocation evidence: "},
      {"an entry that is neither a CRL nor a response", garbageDer, "file.bad-revocation",
       "Section .revocation is not readable revocation evidence: "},
      {"a response that is not DER", ocspSet({zt::Bytes{0x30, 0x03, 0x0A, 0x01}}),
       "file.bad-revocation", "Section .revocation is not readable revocation evidence: "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = sign("hostile-" + std::to_string(n++), c.revocation, false);
    for (const char* revocation : {"ocsp", "crl", "any"}) {
      const cv::VerificationReport report = underPolicy(file, revocation);
      EXPECT_EQ(report.code.value(), 14);
      const cv::CheckResult& read = checkOf(report, "file");
      EXPECT_EQ(read.reason, c.reason);
      EXPECT_NE(read.text.find(c.inText), std::string::npos) << read.text;
    }
    EXPECT_EQ(plainCode(file), 0);
    EXPECT_EQ(underPolicy(file, "off").code.value(), 0);
  }

  // At the entry limit the evidence is read; unrelated, it settles nothing.
  const fs::path atLimit = sign("hostile-100-entries", crlSet(unrelatedCrl, 100), false);
  const cv::VerificationReport report = underPolicy(atLimit, "ocsp");
  EXPECT_EQ(report.code.value(), 4) << checkOf(report, "file").text;
  EXPECT_EQ(checkOf(report, "file").reason, "ok");
}

// The section is signed content: a changed byte of it (one that leaves the
// evidence readable, inside the last response's signature) fails the
// signature check, with the evidence used or not.
TEST_F(CarriedEvidence, ChangedEvidenceFailsTheSignature) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  certs::RevocationInfo info;
  info.ocspResponses = wholePaths({now - 60, now + zt::kDay});
  const fs::path file = sign("tampered", certs::encodeRevocationInfoChoices(info).der, false);
  ASSERT_EQ(underPolicy(file, "ocsp").code.value(), 0);
  const zt::Bytes image = zt::readFile(file);
  const cv::elf::ElfSectionTable table =
      cv::elf::ElfSectionTable::parse(foundation::bytes::ByteReader(image.data(), image.size()));
  const std::optional<cv::elf::SectionRange> section = table.find(".revocation");
  ASSERT_TRUE(section);
  zt::flipByte(file, section->offset + section->size - 8);
  EXPECT_EQ(plainCode(file), 1);
  const cv::VerificationReport report = underPolicy(file, "ocsp");
  EXPECT_EQ(report.code.value(), 1) << checkOf(report, "file").text;
  EXPECT_EQ(underPolicy(file, "off").code.value(), 1);
}

}  // namespace
