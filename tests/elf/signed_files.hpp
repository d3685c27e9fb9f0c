// Helpers of the signed-file tests: signed copies of a small program made
// with the signing tool's own code and certificates of the test PKI.
#pragma once

#include <codesigning_verifier/fingerprint_store.hpp>
#include <filesystem>
#include <fl/filesystem/path.hpp>
#include <foundation/certificates/certificates.hpp>
#include <string>

#include "signing/elf_signer.hpp"
#include "test_pki.hpp"

namespace zy::testing {

// $ZY_BUILD_DIR/tests/children/zy_signing_sample, built with the tests.
std::filesystem::path signingSample();

struct SignOptions {
  bool withChain = true;
  codesign::TimestampSource timestamp;  // empty: no ".timestamp"
  std::size_t timestampReserve = codesign::kDefaultTimestampReserve;
  bool allowAnyKey = false;
  std::filesystem::path input;  // empty: signingSample()
  // The ".revocation" contents (any bytes, for hostile sections); empty: none.
  std::vector<unsigned char> revocation;
};

// Signs a copy of the input with `h.leaf` (chain: the intermediates) into
// dir/name and returns its path.
std::filesystem::path signCopy(const TempDir& dir, const std::string& name, const Hierarchy& h,
                               const SignOptions& options = {});

foundation::certificates::TrustStore trustStoreOf(const Cert& root);
foundation::codesigning_verifier::FingerprintStore fingerprintsOf(const Cert& leaf);
fl::filesystem::path libraryPath(const std::filesystem::path& file);

// The intermediates' PEM, bottom up.
std::string chainPemOf(const Hierarchy& h);

// A time-stamp source that answers like a TSA `tsa` (its chain in `extra`),
// at `genTime`, for the imprint the signer asks for; `tamper` may change the
// options before the response is made (a wrong imprint, ...).
codesign::TimestampSource testTsa(const Cert& tsa, std::vector<Cert> extra, Time genTime,
                                  std::function<void(TimeStampOptions&)> tamper = {});

// Signs `file` again with `key` in place: the RSA signature over the file as
// it is now (".signature" read as zeros), so that a change elsewhere is
// judged by every other check but the signature.
void resign(const std::filesystem::path& file, const Key& key);

// Reads and writes single bytes of a file.
unsigned char byteAt(const std::filesystem::path& file, std::uint64_t offset);
void flipByte(const std::filesystem::path& file, std::uint64_t offset);

}  // namespace zy::testing
