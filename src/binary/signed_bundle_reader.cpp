#include "binary/signed_bundle_reader.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <chrono>
#include <codesigning_verifier/default_stores.hpp>
#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/verify.hpp>
#include <cstdint>
#include <istream>
#include <limits>
#include <new>
#include <string>

#include "binary/bundle_failures.hpp"
#include "binary/elf_section_table.hpp"
#include "binary/mapped_file.hpp"
#include "binary/timestamp_check.hpp"
#include "binary/zeroed_file_reader.hpp"
#include "binary/zeroed_file_streambuf.hpp"

namespace foundation::codesigning_verifier::binary {

namespace certificates = foundation::certificates;
namespace utils = foundation::crypto::utils;
using foundation::bytes::ByteReader;

namespace {

[[noreturn]] void fail(const BundleFailure& failure) {
  throw CodesigningException(failure.message, ErrorCode(failure.code));
}

certificates::TrustStore selectTrustStore(const certificates::TrustStore& trustStore) {
  if (!trustStore.empty()) {
    return trustStore;
  }
  certificates::TrustStore defaults = defaultZYBinaryRootTrustStore();
  defaults.addSystemCertificates(certificates::TrustStore::Usage::CodeSigning, false);
  return defaults;
}

std::string text(const ByteReader& file, const SectionRange& range) {
  // The range was checked against the file by the section lookup.
  const auto bytes = file.subspan(range.offset, range.size);
  return bytes ? std::string(bytes->asStringView()) : std::string();
}

// The time-stamp's genTime as a signing time, when the token verifies and
// the time fits the nanosecond clock (about the years 1678 to 2262).
SigningTime signingTimeFrom(const ByteReader& response, const certificates::TrustStore& trustStore,
                            const ZeroedFileReader& imprintData) {
  const TimestampCheck check = checkTimestamp(
      response, trustStore, [&imprintData](const EVP_MD* md) { return imprintData.digest(md); });
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000000000;
  if (!check.verified || *check.genTime > kLimit || *check.genTime < -kLimit) {
    return std::nullopt;
  }
  return std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>(
      std::chrono::seconds(*check.genTime));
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

}  // namespace

CodesigningVerificationStatus verifySignedBundle(const fl::filesystem::path& path,
                                                 const PinningVerifier& pinningVerifier,
                                                 const certificates::TrustStore& trustStore) {
  const certificates::TrustStore store = selectTrustStore(trustStore);

  const std::string name = fl::filesystem::detail::make_access_form(
      fl::filesystem::detail::to_filesystem(path.native()));
  struct stat status {};
  if (::stat(name.c_str(), &status) != 0) {
    fail(kCannotStat);
  }
  // O_NONBLOCK: a FIFO put in the file's place must not block the open; it
  // has no effect on regular files.
  const UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    fail(kCannotOpen);
  }
  // A zero length (an empty file) cannot be mapped, nor can a size that is
  // negative or beyond the address space.
  const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
  if (status.st_size <= 0 || size > std::numeric_limits<std::size_t>::max()) {
    fail(kCannotMap);
  }
  // Only the pages of the headers, the names and the signature sections are
  // touched through the mapping; the whole-file passes read the descriptor,
  // which therefore stays open until the reader returns.
  Mapping mapping(
      ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd.get(), 0),
      static_cast<std::size_t>(size));
  if (!mapping.valid()) {
    fail(kCannotMap);
  }
  const ByteReader file(mapping.data(), mapping.size());
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  std::optional<SectionRange> signatureRange;
  std::optional<SectionRange> chainRange;
  std::optional<SectionRange> leafRange;
  std::optional<SectionRange> timestampRange;
  try {
    const ElfSectionTable table = ElfSectionTable::parse(file);
    signatureRange = table.find(kSignatureSection);
    if (!signatureRange || signatureRange->size == 0) {
      fail(kNotSigned);
    }
    chainRange = table.find(kChainSection);
    leafRange = table.find(kCertificateSection);
    timestampRange = table.find(kTimestampSection);
  } catch (const MalformedElf& malformed) {
    throw CodesigningException(malformed.what(), ErrorCode(kMalformedCode));
  }

  const auto signatureBytes = file.subspan(signatureRange->offset, signatureRange->size);
  const std::vector<unsigned char> signature(signatureBytes->data(),
                                             signatureBytes->data() + signatureBytes->size());

  certificates::X509CertificateChain chain;
  if (chainRange && chainRange->size != 0) {
    chain = certificates::X509CertificateChain(text(file, *chainRange));
  }
  if (!leafRange || leafRange->size == 0) {
    fail(kNoLeaf);
  }
  const certificates::X509Certificate leaf(text(file, *leafRange));

  SigningTime signingTime;
  if (timestampRange && timestampRange->size != 0) {
    const ZeroedFileReader imprintData(fd.get(), size, {*signatureRange, *timestampRange});
    signingTime = signingTimeFrom(*file.subspan(timestampRange->offset, timestampRange->size),
                                  store, imprintData);
  }
  mapping.reset();

  const ZeroedFileReader signedData(fd.get(), size, {*signatureRange});
  std::optional<ZeroedFileStreambuf> buffer;
  try {
    buffer.emplace(signedData);
  } catch (const std::bad_alloc&) {
    fail(kCannotAllocate);
  }
  std::istream data(&*buffer);

  const utils::SignatureMethod method = signatureMethodOf(leaf);
  const certificates::CertificateValidationOptions validation(
      certificates::AllowSelfSignedCertificate::No, certificates::AllowExpiredCertificate::No,
      certificates::AllowRevokedCertificate::Yes, certificates::CheckCRL::No,
      certificates::DownloadCRL::No);
  const CodesigningVerificationOptions options(
      method, utils::DigestMethod::SHA512, utils::RSAPaddingMode::PKCS1v15Signature, validation);
  return verify(data, signature, signingTime, leaf, chain, pinningVerifier, store, options);
}

}  // namespace foundation::codesigning_verifier::binary
