#include "elf/signed_file_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cinttypes>
#include <codesigning_verifier/default_stores.hpp>
#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/verify.hpp>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <foundation/certificates/security_level.hpp>
#include <limits>
#include <new>
#include <string>

#include "elf/elf_section_table.hpp"
#include "elf/regular_file.hpp"
#include "elf/signature_sections.hpp"
#include "elf/signed_file_digests.hpp"
#include "elf/signed_file_failures.hpp"
#include "pipeline/verify_signed_artifact.hpp"
#include "policy/policy_session.hpp"
#include "report/check_descriptions.hpp"
#include "report/report_builder.hpp"
#include "timestamp/timestamp_check.hpp"

namespace foundation::codesigning_verifier::binary {

namespace certificates = foundation::certificates;
namespace utils = foundation::crypto::utils;
using foundation::bytes::ByteReader;
namespace elf64 = elf::elf64;
using elf::digestSignedFile;
using elf::ElfSectionTable;
using elf::HeldRegion;
using elf::kCertificateSection;
using elf::kChainSection;
using elf::kSignatureSection;
using elf::kTimestampSection;
using elf::MalformedElf;
using elf::RegularFile;
using elf::SectionRange;
using elf::SignatureSection;
using elf::SignedFileDigests;
using elf::UniqueFd;
using elf::UnreadableFile;
using timestamp::kMaxTimestampCertificates;
using timestamp::TimestampCheck;
using timestamp::TimestampToken;

namespace {

// A failure of the reader, with what a report says of it.
class BundleFailureException : public CodesigningException {
 public:
  BundleFailureException(const std::string& message, int code, const char* check,
                         const char* reason)
      : CodesigningException(message, ErrorCode(code)), check_(check), reason_(reason) {}
  const char* check() const noexcept { return check_; }
  const char* reason() const noexcept { return reason_; }

 private:
  const char* check_;
  const char* reason_;
};

[[noreturn]] void fail(const BundleFailure& failure) {
  throw BundleFailureException(failure.message, failure.code, failure.check, failure.reason);
}

[[noreturn]] void failOversized(const std::string& message) {
  throw BundleFailureException(message, kOversizedCode, report::kFileCheck,
                               "file.section-too-large");
}

// Records in `report` (when there is one) that `check` failed, then lets the
// exception go on.
template <class Parse>
auto recordingFailure(report::ReportBuilder* report, const char* check, const char* reason,
                      const Parse& parse) {
  try {
    return parse();
  } catch (const std::exception& e) {
    if (report != nullptr) {
      report->failed(check, reason, e.what());
    }
    throw;
  }
}

certificates::TrustStore selectTrustStore(const certificates::TrustStore& trustStore) {
  if (!trustStore.empty()) {
    return trustStore;
  }
  certificates::TrustStore defaults = defaultZYBinaryRootTrustStore();
  defaults.addSystemCertificates(certificates::TrustStore::Usage::CodeSigning, false);
  return defaults;
}

// The file behind `path`, open for reading, with its size from the open
// descriptor. Anything but a non-empty regular file gives the message of an
// empty one.
RegularFile openBundle(const fl::filesystem::path& path) {
  const std::string name = fl::filesystem::detail::make_access_form(
      fl::filesystem::detail::to_filesystem(path.native()));
  struct stat status {};
  if (::stat(name.c_str(), &status) != 0) {
    fail(kCannotStat);
  }
  // O_NONBLOCK: a FIFO put in the file's place must not block the open; it
  // has no effect on regular files.
  UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    fail(kCannotOpen);
  }
  // What is read is what was opened: the size comes from the descriptor.
  if (::fstat(fd.get(), &status) != 0) {
    fail(kCannotStat);
  }
  if (!S_ISREG(status.st_mode) || status.st_size <= 0) {
    fail(kCannotMap);
  }
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return RegularFile(std::move(fd), static_cast<std::uint64_t>(status.st_size));
}

// The caller's descriptor, checked as the name is: it must be open
// (otherwise nothing can be found out about it), open for reading (an
// O_PATH or write-only descriptor is a file that could not be opened) and a
// non-empty regular file. The reader works on a duplicate, read by offset,
// so the caller's descriptor is neither closed nor moved.
RegularFile openBundle(int callerFd) {
  struct stat status {};
  if (callerFd < 0 || ::fstat(callerFd, &status) != 0) {
    fail(kCannotStat);
  }
  const int flags = ::fcntl(callerFd, F_GETFL);
  if (flags < 0 || (flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_WRONLY) {
    fail(kCannotOpen);
  }
  if (!S_ISREG(status.st_mode) || status.st_size <= 0) {
    fail(kCannotMap);
  }
  UniqueFd fd(::fcntl(callerFd, F_DUPFD_CLOEXEC, 0));
  if (!fd.valid()) {
    fail(kCannotOpen);
  }
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return RegularFile(std::move(fd), static_cast<std::uint64_t>(status.st_size));
}

// The contents of a found section, refused when larger than its limit.
template <class Bytes>
Bytes contentsOf(const RegularFile& file, const SignatureSection& section,
                 const SectionRange& range,
                 Bytes (RegularFile::*read)(std::uint64_t, std::uint64_t) const) {
  if (range.size > section.maxSize) {
    failOversized(std::string("Section ") + section.name + " of " + std::to_string(range.size) +
                  " bytes exceeds the limit of " + std::to_string(section.maxSize) + " bytes.");
  }
  return (file.*read)(range.offset, range.size);
}

// The time-stamp's genTime as a signing time, when the token verifies and
// the time fits the nanosecond clock (about the years 1678 to 2262).
SigningTime signingTimeFrom(const TimestampCheck& check) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000000000;
  if (!check.verified || *check.genTime > kLimit || *check.genTime < -kLimit) {
    return std::nullopt;
  }
  return std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>(
      std::chrono::seconds(*check.genTime));
}

std::string hexOf(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, value);
  return text;
}

std::string fileText(std::uint64_t size, const SectionRange& signature, std::size_t chainLength,
                     const std::optional<SectionRange>& timestamp) {
  return std::to_string(size) + " bytes; .signature at " + hexOf(signature.offset) + " (" +
         std::to_string(signature.size) + " bytes), " + std::to_string(chainLength) +
         " chain certificate" + (chainLength == 1 ? "" : "s") +
         (timestamp && timestamp->size != 0 ? ", a time-stamp" : ", no time-stamp");
}

void describeTimestamp(report::ReportBuilder& report, const TimestampToken& token,
                       const TimestampCheck& check) {
  if (const auto description = token.describe()) {
    TimestampInfo info;
    info.verified = check.verified;
    info.genTime = description->genTime;
    info.tsaSubject = description->tsaSubject;
    info.policy = description->policy;
    info.serialNumber = description->serialNumber;
    info.imprintAlgorithm = description->imprintAlgorithm;
    report.report().timestamp = info;
  }
  if (check.verified) {
    const TimestampInfo info = report.report().timestamp.value_or(TimestampInfo{});
    report.passed(report::kTimestampCheck, "signed at " + report::utcText(*check.genTime) +
                                               " by \"" + info.tsaSubject + "\" (" +
                                               info.imprintAlgorithm + " imprint)");
    return;
  }
  // Whether this failure fails the file or is ignored is decided with the
  // verdict, which adds what it means.
  report.unusableTimestamp(check.reason, check.failure);
}

template <class Bytes>
HeldRegion held(const SectionRange& range, const Bytes& bytes) {
  return HeldRegion{range.offset, reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size()};
}

utils::SignatureMethod signatureMethodOf(const certificates::X509Certificate& leaf) {
  utils::SignatureMethod method;
  try {
    method = getSignatureMethod(leaf);
  } catch (const certificates::CertificateException&) {
    fail(kNoSignatureMethod);
  }
  if (method == utils::SignatureMethod::RSA1024) {
    fail(kRsa1024);
  }
  return method;
}

// Every byte of the file is read once by the digest pass; the pieces read
// before it (header, section table, names, the four sections) are checked
// against what the pass reads, so a file changed meanwhile fails instead of
// being verified as a mix of two versions.
// Exactly one of `pinningVerifier` and `session` is given.
CodesigningVerificationStatus verifyOpenedBundle(const RegularFile& file,
                                                 const PinningVerifier* pinningVerifier,
                                                 policy::PolicySession* session,
                                                 const certificates::TrustStore& store,
                                                 report::ReportBuilder* report) {
  const ElfSectionTable table = ElfSectionTable::read(file);
  const auto found = table.find({kSignatureSection.name, kChainSection.name,
                                 kCertificateSection.name, kTimestampSection.name});
  const std::optional<SectionRange>& signatureRange = found[0];
  const std::optional<SectionRange>& chainRange = found[1];
  const std::optional<SectionRange>& leafRange = found[2];
  const std::optional<SectionRange>& timestampRange = found[3];
  if (!signatureRange || signatureRange->size == 0) {
    fail(kNotSigned);
  }
  const std::vector<unsigned char> signature =
      contentsOf(file, kSignatureSection, *signatureRange, &RegularFile::readRange);

  std::string chainText;
  certificates::X509CertificateChain chain;
  if (chainRange && chainRange->size != 0) {
    chainText = contentsOf(file, kChainSection, *chainRange, &RegularFile::readText);
    chain = recordingFailure(report, report::kFileCheck, "file.bad-chain",
                             [&] { return certificates::X509CertificateChain(chainText); });
  }
  if (!leafRange || leafRange->size == 0) {
    fail(kNoLeaf);
  }
  const std::string leafText =
      contentsOf(file, kCertificateSection, *leafRange, &RegularFile::readText);
  const certificates::X509Certificate leaf =
      recordingFailure(report, report::kFileCheck, "file.bad-certificate",
                       [&] { return certificates::X509Certificate(leafText); });

  std::vector<unsigned char> response;
  std::optional<TimestampToken> token;
  if (timestampRange && timestampRange->size != 0) {
    response = contentsOf(file, kTimestampSection, *timestampRange, &RegularFile::readRange);
    token.emplace(ByteReader(response.data(), response.size()));
    if (token->certificateCount() > kMaxTimestampCertificates) {
      failOversized(std::string("Section ") + kTimestampSection.name +
                    " holds a time-stamp token with " + std::to_string(token->certificateCount()) +
                    " certificates, more than the limit of " +
                    std::to_string(kMaxTimestampCertificates) + ".");
    }
  }

  std::vector<HeldRegion> heldRegions{
      held(SectionRange{0, elf64::kHeaderSize}, table.elfHeaderBytes()),
      held(table.headerTableRange(), table.headerTableBytes()),
      held(table.nameTableRange(), table.nameTableBytes()), held(*signatureRange, signature),
      held(*leafRange, leafText)};
  if (chainRange) {
    heldRegions.push_back(held(*chainRange, chainText));
  }
  if (timestampRange) {
    heldRegions.push_back(held(*timestampRange, response));
  }
  const EVP_MD* imprintMd = token ? token->imprintDigest() : nullptr;
  SignedFileDigests digests;
  try {
    digests =
        digestSignedFile(file, EVP_sha512(), *signatureRange, imprintMd,
                         imprintMd != nullptr ? *timestampRange : SectionRange{}, heldRegions);
  } catch (const std::bad_alloc&) {
    fail(kCannotAllocate);
  }

  if (report != nullptr) {
    report->passed(report::kFileCheck,
                   fileText(file.size(), *signatureRange, chain.size(), timestampRange));
  }

  SigningTime signingTime;
  if (token) {
    TimestampCheck check =
        token->verify(store, digests.imprint, static_cast<std::int64_t>(std::time(nullptr)));
    if (session != nullptr) {
      session->checkTimestampAuthority(*token, store, check);
    }
    signingTime = signingTimeFrom(check);
    if (report != nullptr) {
      describeTimestamp(*report, *token, check);
    }
  } else if (report != nullptr) {
    if (session != nullptr && session->requiresTimestamp()) {
      report->failed(report::kTimestampCheck, "timestamp.required",
                     "the policy requires a verified time-stamp; the file carries none");
    } else {
      report->notRun(report::kTimestampCheck, "timestamp.absent", "the file carries no time-stamp");
    }
  }

  const utils::SignatureMethod method = signatureMethodOf(leaf);
  // Signed files hold no weak keys or digests anywhere on the path.
  const certificates::CertificateValidationOptions validation = certificates::withPathSecurityLevel(
      certificates::CertificateValidationOptions(
          certificates::AllowSelfSignedCertificate::No, certificates::AllowExpiredCertificate::No,
          certificates::AllowRevokedCertificate::Yes, certificates::CheckCRL::No,
          certificates::DownloadCRL::No),
      certificates::PathSecurityLevel::Level2);
  SignedDigest data{utils::DigestMethod::SHA512, std::move(digests.signedDigest)};
  if (session == nullptr) {
    const CodesigningVerificationOptions options(
        method, utils::DigestMethod::SHA512, utils::RSAPaddingMode::PKCS1v15Signature, validation);
    return verifyAndReport(data, signature, signingTime, leaf, chain, *pinningVerifier, store,
                           options, report);
  }
  const CodesigningVerificationOptions options(method, utils::DigestMethod::SHA512,
                                               utils::RSAPaddingMode::PKCS1v15Signature,
                                               session->validationOptions(validation));
  const SigningTime bounded = policy::PolicySession::boundedSigningTime(signingTime);
  session->begin(bounded);
  return verifyAndReport(data, signature, bounded, leaf, chain, session->pinningVerifier(), store,
                         options, report, &session->requirements());
}

// `source` is a path or a descriptor, opened by openBundle.
template <class Source>
CodesigningVerificationStatus verifyBundle(const Source& source,
                                           const PinningVerifier* pinningVerifier,
                                           policy::PolicySession* session,
                                           const certificates::TrustStore& trustStore,
                                           report::ReportBuilder* report) {
  if (report != nullptr) {
    report->report().policy.trustStore = session != nullptr && session->hasOwnRoots() ? "policy"
                                         : trustStore.empty() ? "built-in and system"
                                                              : "caller";
  }
  try {
    const certificates::TrustStore store = session != nullptr
                                               ? session->trustStore(selectTrustStore(trustStore))
                                               : selectTrustStore(trustStore);
    const RegularFile file = openBundle(source);
    try {
      return verifyOpenedBundle(file, pinningVerifier, session, store, report);
    } catch (const MalformedElf& malformed) {
      throw BundleFailureException(malformed.what(), kMalformedCode, report::kFileCheck,
                                   "file.malformed");
    } catch (const UnreadableFile&) {
      fail(kCannotRead);
    }
  } catch (const BundleFailureException& failure) {
    if (report != nullptr) {
      report->failed(failure.check(), failure.reason(), failure.what());
    }
    throw;
  }
}

}  // namespace

CodesigningVerificationStatus verifySignedBundle(const fl::filesystem::path& path,
                                                 const PinningVerifier& pinningVerifier,
                                                 const certificates::TrustStore& trustStore,
                                                 report::ReportBuilder* report) {
  return verifyBundle(path, &pinningVerifier, nullptr, trustStore, report);
}

CodesigningVerificationStatus verifySignedBundle(const fl::filesystem::path& path,
                                                 policy::PolicySession& session,
                                                 const certificates::TrustStore& trustStore,
                                                 report::ReportBuilder* report) {
  return verifyBundle(path, nullptr, &session, trustStore, report);
}

CodesigningVerificationStatus verifySignedBundle(int fd, const PinningVerifier& pinningVerifier,
                                                 const certificates::TrustStore& trustStore,
                                                 report::ReportBuilder* report) {
  return verifyBundle(fd, &pinningVerifier, nullptr, trustStore, report);
}

CodesigningVerificationStatus verifySignedBundle(int fd, policy::PolicySession& session,
                                                 const certificates::TrustStore& trustStore,
                                                 report::ReportBuilder* report) {
  return verifyBundle(fd, nullptr, &session, trustStore, report);
}

}  // namespace foundation::codesigning_verifier::binary
