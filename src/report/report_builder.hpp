// ReportBuilder: fills a VerificationReport from inside the verification
// itself, so that a report says what the verdict was decided on and nothing
// is read, parsed or checked a second time for it.
#pragma once

#include <codesigning_verifier/report.hpp>
#include <foundation/certificates/certificates.hpp>
#include <string>
#include <vector>

namespace foundation::codesigning_verifier::report {

// The check ids, in report order.
inline constexpr const char* kFileCheck = "file";
inline constexpr const char* kTimestampCheck = "timestamp";
inline constexpr const char* kCertificateCheck = "certificate";
inline constexpr const char* kPinningCheck = "pinning";
inline constexpr const char* kSignatureCheck = "signature";
// Only in reports of verifications that check revocation, after the
// certificate check.
inline constexpr const char* kRevocationCheck = "revocation";

class ReportBuilder {
 public:
  enum class Artifact { Data, SignedFile };

  // Lists the checks of `artifact`, none of them run yet.
  ReportBuilder(VerificationReport& report, Artifact artifact);

  VerificationReport& report() noexcept { return report_; }

  void passed(const char* id, std::string text);
  void failed(const char* id, std::string reason, std::string text);
  void notRun(const char* id, std::string reason, std::string text);
  // Adds the check `id`, not run yet, after the check `after`.
  void addCheckAfter(const char* id, const char* after);
  // The file's ".timestamp" is there but cannot be used (`reason` says
  // why): failed until settleTimestamp decides with the verdict.
  void unusableTimestamp(std::string reason, std::string text);
  // With the verdict known: an unusable time-stamp under a passing verdict
  // is ignored, under a failing one it failed; either way its text says
  // that the file was judged as of now.
  void settleTimestamp(bool verdictPassed);
  // True when some check has failed.
  bool anyFailed() const noexcept;

  // The signer and the accepted path; a certificate that cannot be
  // described leaves the field as it was.
  void signer(const foundation::certificates::X509Certificate& leaf);
  void path(const std::vector<foundation::certificates::X509Certificate>& path);

 private:
  void set(const char* id, CheckOutcome outcome, std::string reason, std::string text);

  VerificationReport& report_;
  bool unusableTimestamp_ = false;
};

// describe: the report's view of a certificate.
CertificateInfo describe(const foundation::certificates::X509Certificate& certificate);

}  // namespace foundation::codesigning_verifier::report
