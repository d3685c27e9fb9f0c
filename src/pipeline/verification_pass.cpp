/*
 * Carries out one verification from start to end and writes each stage's result into a
 * VerificationRecord. Detached data and signed files start differently: a signed file is first
 * read, its time-stamp checked and its signature method taken from the leaf. Both then meet in
 * runChecks for the certificate, pinning and signature checks. A failed check is a finding and
 * lets the next one run, while an exception that a stage lets out becomes the record's stop and
 * ends the pass. The order matters, because the signing time feeds the certificate check, whose
 * root and accepted path feed pinning.
 */
#include "pipeline/verification_pass.hpp"

#include <algorithm>
#include <chrono>
#include <codesigning_verifier/errors.hpp>
#include <cstdint>
#include <ctime>
#include <foundation/certificates/security_level.hpp>
#include <foundation/crypto/crypto.hpp>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/codes.hpp"
#include "core/pinning_mismatch_record.hpp"
#include "core/reasons.hpp"
#include "elf/signed_file_failures.hpp"
#include "elf/signed_file_reader.hpp"
#include "pipeline/carried_evidence.hpp"
#include "pipeline/crypto_selection.hpp"
#include "pipeline/signer_validation.hpp"
#include "pipeline/timestamp_authority.hpp"

namespace foundation::codesigning_verifier::pipeline {

namespace {

namespace certs = foundation::certificates;
namespace crypto = foundation::crypto;
namespace utils = foundation::crypto::utils;

// The signature over the data, which is hashed here, or over a digest its
// reader made with the options' method.
template <class T>
utils::SignatureVerificationStatus checkSignature(T& data,
                                                  const std::vector<unsigned char>& signature,
                                                  crypto::interfaces::IVerifier& verifier,
                                                  crypto::interfaces::IDigestEngine& digest) {
  return crypto::verify(data, signature, verifier, digest);
}

// Overload resolution prefers this non-template for a SignedDigest, so runChecks can make the same
// call for every T and a finished digest is not hashed as data.
utils::SignatureVerificationStatus checkSignature(SignedDigest& data,
                                                  const std::vector<unsigned char>& signature,
                                                  crypto::interfaces::IVerifier& verifier,
                                                  crypto::interfaces::IDigestEngine& digest) {
  return crypto::verifyDigest(data.value, signature, verifier, digest);
}

// Runs one stage; an exception it lets out stops the verification there.
template <class Run>
bool ranThrough(VerificationRecord& record, Stage stage, bool inChecks, const Run& run) {
  try {
    run();
    return true;
  } catch (...) {
    // Keeps the exception alive beyond this handler so it can be raised later. Reason and text
    // stay empty, which marks a stop the stage did not expect.
    record.stop = Stop{stage, std::current_exception(), {}, {}, inChecks};
    return false;
  }
}

// A failure the stage knows: the exception with the code of its reason, and
// what the report says.
void stopWith(VerificationRecord& record, Stage stage, const std::string& message,
              const Reason& reason, const std::string& text) {
  // The exception is built without being thrown, so the caller has to return the record itself
  // after this call.
  record.stop =
      Stop{stage, std::make_exception_ptr(CodesigningException(message, code(*reason.code))),
           reason.id, text, false};
}

// The certificate check, its root and accepted path for pinning.
CertificateFinding checkCertificate(SigningTime signingTime, const certs::X509Certificate& leaf,
                                    const certs::X509CertificateChain& chain,
                                    const certs::TrustStore& trustStore,
                                    const CodesigningVerificationOptions& options,
                                    const CertificateRequirements& requirements) {
  CertificateFinding found;
  const certs::CertificateValidationOptions& validation = options.getCertificateValidationOptions();
  // Either option is enough: asking only for a CRL download also counts as checking revocation.
  found.revocationChecked = validation.getCheckCRL() == certs::CheckCRL::Yes ||
                            validation.getDownloadCRL() == certs::DownloadCRL::Yes;
  try {
    auto validated =
        validateSignerCertificate(signingTime, leaf, chain, trustStore, options, &found.detail);
    // The root and the path are stored before the requirements run, since those take both.
    // acceptedPath must also read the status before it is moved from in the call below.
    found.root = std::move(validated.second);
    found.acceptedPath = acceptedPath(validated.first, found.detail);
    found.status =
        applyCertificateRequirements(requirements, signingTime, std::move(validated.first),
                                     found.root, found.acceptedPath, found.detail, found.required);
  } catch (const std::runtime_error& e) {
    // Certificate and crypto service exceptions, CodesigningException too.
    found.status.reset();
    // Each of these exceptions gets the same code, also one that had a code of its own. If only
    // the requirements threw, the root and accepted path set above remain for pinning. An
    // exception of another type passes on to ranThrough and becomes a stop.
    found.exception.emplace(e.what(), code(Code::SignerValidationFailed));
  }
  return found;
}

// The three checks of the signed data, always all three, in this order.
template <class T>
void runChecks(VerificationRecord& record, T& data, const std::vector<unsigned char>& signature,
               SigningTime signingTime, const certs::X509Certificate& leaf,
               const certs::X509CertificateChain& chain, const certs::TrustStore& trustStore,
               const CodesigningVerificationOptions& options, const VerificationSetup& setup) {
  // Recorded before the first check, so a record that stops in any of the three still names the
  // signer and the time used.
  record.signingTime = signingTime;
  record.leaf = leaf;
  if (!ranThrough(record, Stage::Certificate, true, [&] {
        record.certificate =
            checkCertificate(signingTime, leaf, chain, trustStore, options, setup.requirements);
      })) {
    // Only an exception leads here, not a failed verdict. The record holds no certificate finding
    // now, and the pinning stage would dereference it.
    return;
  }

  // Pinning, whatever the certificate check found.
  if (!ranThrough(record, Stage::Pinning, true, [&] {
        PinningFinding found;
        found.root = record.certificate->root;
        try {
          // Lives only inside the try block, so it is gone, on an exception too, before the
          // mismatches are cleared or moved into the record.
          const ScopedMismatchRecord recording(found.mismatches);
          PinningAnswer answer = setup.pinning->check(
              PinningQuestion{leaf, found.root, record.certificate->acceptedPath, signingTime});
          found.status = std::move(answer.status);
          found.acceptedBy = std::move(answer.acceptedBy);
        } catch (const CodesigningException& e) {
          // A CodesigningException is the verdict of pinning, and the signature is still checked.
          // Anything else leaves the lambda, so the record gets a stop and no pinning finding.
          found.exception.emplace(e);
        }
        if (!found.failed()) {
          found.mismatches.clear();  // strategies that turned it down before one accepted
        }
        record.pinning = std::move(found);
      })) {
    return;
  }

  // Signature. Fresh provider, engine, digest engine and verifier on every
  // call; a CodesigningException of the object selection (12, 17) stops the
  // verification here.
  ranThrough(record, Stage::Signature, true, [&] {
    SignatureFinding found;
    try {
      const std::shared_ptr<crypto::interfaces::ICryptoProvider> provider =
          std::make_shared<crypto::cryptopp::CryptoProvider>();
      crypto::CryptoEngine engine(provider);
      const auto digestEngine = createDigestEngine(options.getDigestMethod(), engine);
      const auto verifier = createVerifier(leaf, options.getRSAPaddingMode(), engine);
      if constexpr (std::is_same_v<T, SignedDigest>) {
        // Only SignedDigest has a method to compare, hence the constexpr branch. A SHA-512 digest
        // under options naming another method ends in the handler below as DigestFailed, before
        // any signature is checked.
        if (data.method != options.getDigestMethod()) {
          throw utils::CouldNotComputeDigest("The data was hashed with another digest method");
        }
      }
      found.status =
          CodesigningVerificationStatus(checkSignature(data, signature, *verifier, *digestEngine));
    } catch (const utils::InvalidKey& e) {
      found.exception.emplace(e.what(), code(Code::UnusableKey));
    } catch (const utils::CouldNotComputeDigest& e) {
      found.exception.emplace(e.what(), code(Code::DigestFailed));
    } catch (const utils::Exception& e) {
      // Takes what the two handlers above let by, so their more exact codes stay in front of this
      // general one.
      found.exception.emplace(e.what(), code(Code::NoSignatureMethod));
    } catch (const CodesigningException& e) {
      found.exception.emplace(e);
      // The rethrow skips the assignment at the end of the lambda, so the finding is stored here
      // first. The record then holds both the signature finding and the stop that ranThrough
      // makes.
      record.signature = std::move(found);
      throw;
    }
    record.signature = std::move(found);
  });
}

// Called before anything can fail, so even a record that stops at once tells which set-up it ran
// under.
void describeSetup(VerificationRecord& record, const VerificationSetup& setup, bool signedFile) {
  record.signedFile = signedFile;
  record.trustStoreSource = trustStoreSource(setup, signedFile);
  record.policyDigest = setup.policyDigest;
  record.timestampRequired = setup.timestampRequired;
}

// The time-stamp's genTime as a signing time, when the token verifies and
// the time fits the nanosecond clock (about the years 1678 to 2262).
SigningTime signingTimeFrom(const timestamp::TimestampCheck& check) {
  // The limit is 9223372036 whole seconds on either side of 1970. One second more, turned into
  // nanoseconds, would overflow the 64-bit count, so such a genTime gives no signing time although
  // the check stays verified.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000000000;
  if (!check.verified || *check.genTime > kLimit || *check.genTime < -kLimit) {
    return std::nullopt;
  }
  return std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>(
      std::chrono::seconds(*check.genTime));
}

// The signing time the checks go by: the set-up may bound it by now.
SigningTime checkedSigningTime(SigningTime signingTime, const VerificationSetup& setup) {
  // An absent signing time stays absent and is not replaced by now: with none, an expired leaf is
  // refused for lack of a signing time.
  if (!signingTime || !setup.signingTimeNotAfterNow) {
    return signingTime;
  }
  // The system clock's own tick may be coarser than a nanosecond, and std::min needs both
  // arguments to have the same type.
  const auto now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // With a signing time of 12:05 and a clock at 12:00, the checks go by 12:00; one of 11:55 is
  // kept.
  return std::min(*signingTime, now);
}

// The signature method the signer's key implies; RSA-1024 is refused.
inline constexpr const char* kNoSignatureMethodText =
    "Could not infer the signature method from the verification certificate";
inline constexpr const char* kRsa1024Text =
    "RSA1024 is insecure, not allowed for signed binaries, and doesn't meet the minimum crypto "
    "requirements";

}  // namespace

template <class T>
VerificationRecord verifyData(T& data, const std::vector<unsigned char>& signature,
                              SigningTime signingTime, const certs::X509Certificate& leaf,
                              const certs::X509CertificateChain& chain,
                              const CodesigningVerificationOptions& options,
                              const VerificationSetup& setup) {
  VerificationRecord record;
  describeSetup(record, setup, false);
  std::optional<certs::TrustStore> own;
  // A trust store that cannot be built stops the pass under the certificate stage, but with
  // inChecks false, as none of the three checks has begun.
  if (!ranThrough(record, Stage::Certificate, false, [&] { own = ownTrustStore(setup, false); })) {
    return record;
  }
  // Refers to the set-up's own store when there is one, else to the caller's anchors. The optional
  // is declared at function level so that it outlives this reference.
  const certs::TrustStore& trustStore = own ? *own : setup.anchors.caller;
  signingTime = checkedSigningTime(signingTime, setup);
  if (!setup.requirements.judgeRevocations) {
    runChecks(record, data, signature, signingTime, leaf, chain, trustStore, options, setup);
    return record;
  }
  // Only the validation options are rebuilt for judging revocation; signature method, digest
  // method and padding stay the caller's. Without that judgement the caller's options are used as
  // they came.
  const CodesigningVerificationOptions effective(
      options.getSignatureMethod(), options.getDigestMethod(), options.getRSAPaddingMode(),
      validationOptionsFor(setup.requirements, options.getCertificateValidationOptions()));
  runChecks(record, data, signature, signingTime, leaf, chain, trustStore, effective, setup);
  return record;
}

namespace {

// `source` is a path or a descriptor, opened by openSignedFile.
template <class Source>
VerificationRecord signedFilePass(const Source& source, const VerificationSetup& setup) {
  VerificationRecord record;
  describeSetup(record, setup, true);

  // Reading the file. The evidence it carries is read (and its bounds and
  // form enforced) only where revocation is judged; elsewhere the section
  // is signed content like any other and changes nothing.
  const bool judgeRevocations = setup.requirements.judgeRevocations;
  std::optional<certs::TrustStore> trustStore;
  std::optional<elf::SignedFileContents> contents;
  try {
    // Built inside the same try as the reading, so for a signed file a failure here is a stop of
    // the file stage, unlike in verifyData.
    trustStore = ownTrustStore(setup, true);
    const elf::RegularFile file = elf::openSignedFile(source);
    contents.emplace(elf::readSignedFile(
        file, judgeRevocations ? elf::CarriedEvidence::Read : elf::CarriedEvidence::Ignore,
        &record.layout));
  } catch (const elf::SignedFileFailure& failure) {
    stopWith(record, Stage::File, failure.what(), failure.reason(), failure.text());
    return record;
  } catch (const elf::UnreadableCertificates& unreadable) {
    // What gets raised is the original exception, while the reason and text for the report come
    // from the wrapper around it.
    record.stop =
        Stop{Stage::File, unreadable.original(), unreadable.reason().id, unreadable.what(), false};
    return record;
  } catch (...) {
    record.stop = Stop{Stage::File, std::current_exception(), {}, {}, false};
    return record;
  }
  record.file =
      FileFinding{contents->size,           contents->signatureRange,  contents->chain.size(),
                  contents->timestampRange, contents->revocationRange, {}};
  // Stays empty both when the file carries no evidence and when the reader was told to ignore it.
  if (contents->revocation) {
    record.file->carried = CarriedEvidenceFinding{contents->revocation->crls.size(),
                                                  contents->revocation->ocspResponses.size()};
  }

  // The time-stamp: a verified genTime is the signing time.
  SigningTime signingTime;
  if (!ranThrough(record, Stage::Timestamp, false, [&] {
        TimestampFinding found;
        // Without a token the finding is still recorded, with a default check and no signing time,
        // so an empty record.timestamp means the stage did not finish.
        if (contents->token) {
          found.check = contents->token->verify(*trustStore, contents->imprint,
                                                static_cast<std::int64_t>(std::time(nullptr)));
          if (judgeRevocations) {
            // The authority's carried evidence counts at the time it
            // stamped, as the signer's does, never later than now.
            std::optional<std::int64_t> stampedAt;
            // A genTime of 1000 against a clock at 900 gives 900. An unverified token leaves the
            // time empty, and judgeTimestampAuthority then returns at once.
            if (found.check.verified && found.check.genTime) {
              stampedAt = std::min<std::int64_t>(*found.check.genTime,
                                                 static_cast<std::int64_t>(std::time(nullptr)));
            }
            found.authorityRevocation = judgeTimestampAuthority(
                *contents->token, *trustStore, setup.requirements.downloadCrls,
                withCarriedEvidence(setup.requirements.evidence, contents->revocation, stampedAt),
                found.check);
          }
          // Must follow the judgement above, which can make the check unverified; the genTime of a
          // revoked authority then yields no signing time.
          signingTime = checkedSigningTime(signingTimeFrom(found.check), setup);
          // Moved only now, as both the token's check and the authority's judgement read it from
          // the contents.
          found.token = std::move(contents->token);
        }
        record.timestamp = std::move(found);
      })) {
    return record;
  }

  utils::SignatureMethod method{};
  try {
    method = getSignatureMethod(contents->leaf);
  } catch (const certs::CertificateException&) {
    // A leaf whose key gives no method is a known failure with its own reason; any other exception
    // is kept as it was raised.
    stopWith(record, Stage::Certificate, kNoSignatureMethodText, reasons::kSignerUnsupportedKey,
             kNoSignatureMethodText);
    return record;
  } catch (...) {
    record.stop = Stop{Stage::Certificate, std::current_exception(), {}, {}, false};
    return record;
  }
  // Refused before runChecks, so the record has no certificate, pinning or signature finding in
  // this case.
  if (method == utils::SignatureMethod::RSA1024) {
    stopWith(record, Stage::Certificate, kRsa1024Text, reasons::kSignerRsa1024, kRsa1024Text);
    return record;
  }

  // Signed files hold no weak keys or digests anywhere on the path.
  const certs::CertificateValidationOptions validation = certs::withPathSecurityLevel(
      certs::CertificateValidationOptions(
          certs::AllowSelfSignedCertificate::No, certs::AllowExpiredCertificate::No,
          certs::AllowRevokedCertificate::Yes, certs::CheckCRL::No, certs::DownloadCRL::No),
      certs::PathSecurityLevel::Level2);
  // The signer's path is judged with the carried evidence at the signing
  // time the checks use (none: now).
  CertificateRequirements requirements = setup.requirements;
  // Works on a copy because the set-up is const. The changed evidence reaches the checks through
  // the options built below; runChecks itself still gets the unchanged set-up.
  if (judgeRevocations) {
    std::optional<std::int64_t> signedAt;
    if (signingTime) {
      // The cast drops any fraction of a second. A genTime has none, so one can only come from the
      // bound by now.
      signedAt =
          std::chrono::duration_cast<std::chrono::seconds>(signingTime->time_since_epoch()).count();
    }
    // Starts again from the set-up's evidence and not from what was built for the authority, since
    // the two may be tied to different times.
    requirements.evidence =
        withCarriedEvidence(setup.requirements.evidence, contents->revocation, signedAt);
  }
  const CodesigningVerificationOptions options(method, utils::DigestMethod::SHA512,
                                               utils::RSAPaddingMode::PKCS1v15Signature,
                                               validationOptionsFor(requirements, validation));
  // The method named here must match the one in the options above, or the signature check ends as
  // DigestFailed. Only the digest is moved out; signature, leaf and chain are still read from the
  // contents.
  SignedDigest data{utils::DigestMethod::SHA512, std::move(contents->signedDigest)};
  runChecks(record, data, contents->signature, signingTime, contents->leaf, contents->chain,
            *trustStore, options, setup);
  return record;
}

}  // namespace

// Path and descriptor share one template, so they differ only in how openSignedFile opens the
// source.
VerificationRecord verifySignedFile(const fl::filesystem::path& path,
                                    const VerificationSetup& setup) {
  return signedFilePass(path, setup);
}

VerificationRecord verifySignedFile(int fd, const VerificationSetup& setup) {
  return signedFilePass(fd, setup);
}

// The template's body is visible only in this file, and the header declares these instantiations
// extern. Another data type needs a line in both places, or its callers will not link.
template VerificationRecord verifyData<std::vector<unsigned char>>(
    std::vector<unsigned char>&, const std::vector<unsigned char>&, SigningTime,
    const certs::X509Certificate&, const certs::X509CertificateChain&,
    const CodesigningVerificationOptions&, const VerificationSetup&);
// T is deduced from the argument's static type, so a std::ifstream must be passed as a
// std::istream& to reach this instantiation.
template VerificationRecord verifyData<std::istream>(std::istream&,
                                                     const std::vector<unsigned char>&, SigningTime,
                                                     const certs::X509Certificate&,
                                                     const certs::X509CertificateChain&,
                                                     const CodesigningVerificationOptions&,
                                                     const VerificationSetup&);
// The only one of the three that compiles the digest method comparison in runChecks.
template VerificationRecord verifyData<SignedDigest>(SignedDigest&,
                                                     const std::vector<unsigned char>&, SigningTime,
                                                     const certs::X509Certificate&,
                                                     const certs::X509CertificateChain&,
                                                     const CodesigningVerificationOptions&,
                                                     const VerificationSetup&);

}  // namespace foundation::codesigning_verifier::pipeline
