/*
 * Makes signed ELF files for the tests and alters them afterwards. signCopy turns a test
 * certificate hierarchy and its options into one signing request, and testTsa supplies the
 * callback that answers the signer's time-stamp request. The trust-store and fingerprint helpers
 * wrap the same certificates for the verifying side. After a byte is flipped, resign renews the
 * signature, so the order is sign, change, resign.
 */
#include "signed_files.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "elf/elf_section_table.hpp"

namespace zy::testing {

std::filesystem::path signingSample() {
  const char* build = std::getenv("ZY_BUILD_DIR");
  if (build == nullptr) {
    throw std::runtime_error("ZY_BUILD_DIR is not set");
  }
  return std::filesystem::path(build) / "tests" / "children" / "zy_signing_sample";
}

std::string chainPemOf(const Hierarchy& h) {
  std::string pem;
  // The last intermediate is the one that issued the leaf, so walking backwards puts the leaf's
  // issuer first. Without intermediates the result is empty.
  for (auto it = h.intermediates.rbegin(); it != h.intermediates.rend(); ++it) {
    pem += it->pem();
  }
  return pem;
}

std::filesystem::path signCopy(const TempDir& dir, const std::string& name, const Hierarchy& h,
                               const SignOptions& options) {
  codesign::SigningRequest request;
  request.input = options.input.empty() ? signingSample() : options.input;
  request.output = dir.path() / name;
  request.privateKeyPem = h.leaf.privateKeyPem();
  request.certificatePem = h.leaf.pem();
  request.chainPem = options.withChain ? chainPemOf(h) : "";
  request.timestamp = options.timestamp;
  request.timestampReserve = options.timestampReserve;
  request.allowAnyKey = options.allowAnyKey;
  // Assigned only when there are bytes, so an empty option leaves the request's own default
  // untouched.
  if (!options.revocation.empty()) {
    request.revocation = options.revocation;
  }
  codesign::signElfFile(request);
  return request.output;
}

foundation::certificates::TrustStore trustStoreOf(const Cert& root) {
  foundation::certificates::TrustStore store;
  store.addCertificate(foundation::certificates::X509Certificate(root.pem()));
  return store;
}

foundation::codesigning_verifier::FingerprintStore fingerprintsOf(const Cert& leaf) {
  foundation::codesigning_verifier::FingerprintStore store;
  store.addFingerprint(toHex(leaf.fingerprint(Digest::Sha256)));
  return store;
}

fl::filesystem::path libraryPath(const std::filesystem::path& file) {
  return fl::filesystem::path(file.string());
}

codesign::TimestampSource testTsa(const Cert& tsa, std::vector<Cert> extra, Time genTime,
                                  std::function<void(TimeStampOptions&)> tamper) {
  // Captures by value, because the signer calls this after testTsa has returned and its arguments
  // may be gone.
  return [tsa, extra, genTime, tamper](const codesign::Bytes& imprint) {
    TimeStampOptions options;
    options.imprintDigest = Digest::Sha512;
    options.imprint = imprint;
    options.genTime = genTime;
    options.extraCertificates = extra;
    // Runs last so that it can override any field set above, for example cutting the imprint to 32
    // bytes.
    if (tamper) {
      tamper(options);
    }
    return makeTimeStampResponse(tsa, options);
  };
}

void resign(const std::filesystem::path& file, const Key& key) {
  Bytes image = readFile(file);
  const auto table = foundation::codesigning_verifier::elf::ElfSectionTable::parse(
      foundation::bytes::ByteReader(image.data(), image.size()));
  const auto signature = *table.find(".signature");
  // The signature covers the whole file with its own section as zeros, so the old value must be
  // cleared before signing.
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(signature.offset), signature.size, 0);
  const Bytes value = signData(key, Digest::Sha512, image);
  // The section's size is fixed in the file; a longer value would overwrite the bytes after it.
  if (value.size() != signature.size) {
    throw std::runtime_error("the new signature does not fit .signature");
  }
  std::copy(value.begin(), value.end(),
            image.begin() + static_cast<std::ptrdiff_t>(signature.offset));
  writeFile(file, image);
}

unsigned char byteAt(const std::filesystem::path& file, std::uint64_t offset) {
  const Bytes bytes = readFile(file);
  return bytes.at(static_cast<std::size_t>(offset));
}

void flipByte(const std::filesystem::path& file, std::uint64_t offset) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  stream.seekg(static_cast<std::streamoff>(offset));
  char byte = 0;
  stream.get(byte);
  // The read moved the shared file position on by one, so go back to the same byte. Past the end
  // the read fails, nothing is written and the check below throws.
  stream.seekp(static_cast<std::streamoff>(offset));
  // Flipping the lowest bit twice restores the byte, so a second call undoes the first.
  stream.put(static_cast<char>(byte ^ 0x01));
  if (!stream) {
    throw std::runtime_error("cannot flip a byte of " + file.string());
  }
}

}  // namespace zy::testing
