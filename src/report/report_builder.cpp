/*
 * Fills a caller's VerificationReport while a verification runs. The constructor lays down the
 * list of checks as not run, and passed, failed and notRun then overwrite entries by id through
 * set, so a check that is not reached still shows up. A time-stamp that cannot be used is handled
 * in two steps: unusableTimestamp records the failure and settleTimestamp rewrites it once the
 * verdict is known. Signer and path details are best effort: a std::exception raised while
 * describing them is swallowed and does not disturb the verification.
 */
#include "report/report_builder.hpp"

#include <openssl/bn.h>
#include <openssl/x509.h>

#include <chrono>
#include <foundation/certificates/openssl_interop.hpp>
#include <foundation/openssl/unique_ptr.hpp>

#include "core/reasons.hpp"

namespace foundation::codesigning_verifier::report {

namespace certs = foundation::certificates;

namespace {

std::int64_t seconds(certs::X509Certificate::TimePoint at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

// The serial as hex in whole bytes, for example 427 becomes "01AB"; empty when a step yields null.
// The X509 and its serial are borrowed and must not be freed here, while the BIGNUM and the hex
// text are new allocations that the two smart pointers release.
std::string serialOf(const certs::X509Certificate& certificate) {
  X509* x509 = certs::interop::borrowX509(certificate);
  const ASN1_INTEGER* serial = x509 == nullptr ? nullptr : X509_get0_serialNumber(x509);
  const openssl::UniquePtr<BIGNUM> number(serial == nullptr ? nullptr
                                                            : ASN1_INTEGER_to_BN(serial, nullptr));
  const openssl::OpenSSLString hex(number ? BN_bn2hex(number.get()) : nullptr);
  return hex ? std::string(hex.get()) : std::string();
}

}  // namespace

// Keeps a reference to the report, which therefore has to outlive the builder. Checks already in
// the report are dropped; a SignedFile starts with five, Data with the last three of them.
ReportBuilder::ReportBuilder(VerificationReport& report, Artifact artifact) : report_(report) {
  report_.checks.clear();
  std::vector<const char*> ids;
  if (artifact == Artifact::SignedFile) {
    ids = {kFileCheck, kTimestampCheck};
  }
  ids.insert(ids.end(), {kCertificateCheck, kPinningCheck, kSignatureCheck});
  for (const char* id : ids) {
    report_.checks.push_back(CheckResult{id, CheckOutcome::NotRun, reasons::kNotRun.id, "not run"});
  }
}

void ReportBuilder::set(const char* id, CheckOutcome outcome, std::string reason,
                        std::string text) {
  // An id that is not listed changes nothing, so an optional check has to be added with
  // addCheckAfter before its outcome is set.
  for (CheckResult& check : report_.checks) {
    if (check.id == id) {
      check.outcome = outcome;
      check.reason = std::move(reason);
      check.text = std::move(text);
      return;
    }
  }
}

void ReportBuilder::addCheckAfter(const char* id, const char* after) {
  auto place = report_.checks.begin();
  while (place != report_.checks.end() && place->id != after) {
    ++place;
  }
  // insert places an element before its position, hence the step past the check found. When
  // `after` is not listed, the new check goes to the end.
  if (place != report_.checks.end()) {
    ++place;
  }
  report_.checks.insert(place, CheckResult{id, CheckOutcome::NotRun, "not-run", "not run"});
}

void ReportBuilder::passed(const char* id, std::string text) {
  set(id, CheckOutcome::Passed, reasons::kOk.id, std::move(text));
}

void ReportBuilder::failed(const char* id, std::string reason, std::string text) {
  set(id, CheckOutcome::Failed, std::move(reason), std::move(text));
}

void ReportBuilder::notRun(const char* id, std::string reason, std::string text) {
  set(id, CheckOutcome::NotRun, std::move(reason), std::move(text));
}

void ReportBuilder::unusableTimestamp(std::string reason, std::string text) {
  failed(kTimestampCheck, std::move(reason), std::move(text));
  // Only this flag lets settleTimestamp act; a time-stamp check failed through failed() alone
  // keeps its outcome and text.
  unusableTimestamp_ = true;
}

// Call it once: under a failing verdict the outcome stays Failed, and a second call would append
// the text again.
void ReportBuilder::settleTimestamp(bool verdictPassed) {
  if (!unusableTimestamp_) {
    return;
  }
  for (CheckResult& check : report_.checks) {
    if (check.id != kTimestampCheck || check.outcome != CheckOutcome::Failed) {
      continue;
    }
    if (verdictPassed) {
      check.outcome = CheckOutcome::Ignored;
      check.text +=
          "; ignored: the file is judged as of now and stops verifying when its signer "
          "certificate expires";
    } else {
      check.text += "; the file is verified as of now";
    }
  }
}

// Ignored and NotRun do not count, so an unusable time-stamp counts until settleTimestamp turns it
// into Ignored.
bool ReportBuilder::anyFailed() const noexcept {
  for (const CheckResult& check : report_.checks) {
    if (check.outcome == CheckOutcome::Failed) {
      return true;
    }
  }
  return false;
}

CertificateInfo describe(const certs::X509Certificate& certificate) {
  CertificateInfo info;
  info.subject = certificate.getSubjectName();
  info.issuer = certificate.getIssuerName();
  info.serialNumber = serialOf(certificate);
  info.sha256 = certificate.getSHA256Fingerprint();
  const certs::PublicKeyInfo key = certificate.getPublicKeyInfo();
  switch (key.getType()) {
    case certs::PublicKeyInfo::KeyType::RSA:
      info.keyType = "RSA";
      break;
    case certs::PublicKeyInfo::KeyType::ECC:
      info.keyType = "EC";
      break;
    default:
      info.keyType = "other";
  }
  info.keyBits = static_cast<unsigned>(key.getKeySize());
  info.notBefore = seconds(certificate.getValidNotBeforeTimePoint());
  info.notAfter = seconds(certificate.getValidNotAfterTimePoint());
  info.extendedKeyUsages = certificate.getExtendedKeyUsages();
  info.policies = certificate.getPolicies();
  return info;
}

void ReportBuilder::signer(const certs::X509Certificate& leaf) {
  try {
    // describe finishes before the assignment starts, so when it throws, the earlier signer stays.
    report_.signer = describe(leaf);
  } catch (const std::exception&) {
    // Not describable: the checks say why.
  }
}

void ReportBuilder::path(const std::vector<certs::X509Certificate>& path) {
  report_.path.clear();
  try {
    for (const certs::X509Certificate& certificate : path) {
      report_.path.push_back(
          PathEntry{certificate.getSubjectName(), certificate.getSHA256Fingerprint()});
    }
  } catch (const std::exception&) {
    // Drops the entries added so far, so that a partial path cannot pass for the whole one.
    report_.path.clear();
  }
}

}  // namespace foundation::codesigning_verifier::report
