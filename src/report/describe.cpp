/*
 * Builds the whole verification report from the record the pipeline left. Parts of the record that
 * are unset were not reached, and their checks are not described here. The parts are told in the
 * order file, time-stamp, certificate with revocation, pinning and signature, through one
 * ReportBuilder that writes into the result. Then the time-stamp's outcome is settled with the
 * verdict, and last a recorded stop is told by the check of its stage, so that it can see whether
 * a check has failed already.
 */
#include "report/describe.hpp"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "core/reasons.hpp"
#include "core/utc_text.hpp"
#include "report/check_descriptions.hpp"
#include "report/report_builder.hpp"
#include "report/revocation_check.hpp"

namespace foundation::codesigning_verifier::report {

namespace {

using pipeline::Stage;

const char* checkOf(Stage stage) noexcept {
  switch (stage) {
    case Stage::File:
      return kFileCheck;
    case Stage::Timestamp:
      return kTimestampCheck;
    case Stage::Certificate:
      return kCertificateCheck;
    case Stage::Pinning:
      return kPinningCheck;
    case Stage::Signature:
      return kSignatureCheck;
  }
  // Reached only for a value outside the enumerators; it also gives the function a return on all
  // paths.
  return kFileCheck;
}

std::string hexOf(std::uint64_t value) {
  // The longest text is "0x", 16 digits and the terminating null, 19 bytes, so 24 are enough. 4096
  // gives "0x1000".
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, value);
  return text;
}

std::string fileText(const pipeline::FileFinding& file) {
  // Yields, for example, "9000 bytes; .signature at 0x2000 (512 bytes), 1 chain certificate, no
  // time-stamp". A time-stamp range of size 0 counts as no time-stamp.
  return std::to_string(file.size) + " bytes; .signature at " + hexOf(file.signature.offset) +
         " (" + std::to_string(file.signature.size) + " bytes), " +
         std::to_string(file.chainLength) + " chain certificate" +
         (file.chainLength == 1 ? "" : "s") +
         (file.timestamp && file.timestamp->size != 0 ? ", a time-stamp" : ", no time-stamp");
}

std::int64_t seconds(const foundation::certificates::X509Certificate::TimePoint& when) {
  return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

// The layout as found; a carried certificate that cannot be described
// leaves the chain unset, as one that could not be parsed.
FileLayout layoutOf(const elf::SignedFileLayout& found) {
  FileLayout layout;
  layout.size = found.size;
  layout.sectionCount = found.sectionCount;
  // A section that was not found is listed too, with its presence flag false and offset and size
  // 0, so readers must test the flag before the numbers.
  for (const elf::SignedFileLayout::Section& section : found.sections) {
    layout.sections.push_back(SectionInfo{section.name, section.range.has_value(),
                                          section.range ? section.range->offset : 0,
                                          section.range ? section.range->size : 0});
  }
  if (found.carriedChain) {
    try {
      // The chain is built aside and moved into the layout when complete. If the second of three
      // certificates throws, the layout gets no chain rather than a chain of one.
      std::vector<CarriedCertificate> chain;
      for (const foundation::certificates::X509Certificate& certificate : *found.carriedChain) {
        chain.push_back(CarriedCertificate{
            certificate.getSubjectName(), certificate.getIssuerName(),
            certificate.getSHA256Fingerprint(), seconds(certificate.getValidNotBeforeTimePoint()),
            seconds(certificate.getValidNotAfterTimePoint())});
      }
      layout.carriedChain = std::move(chain);
    } catch (const foundation::certificates::CertificateException&) {
    }
  }
  return layout;
}

void describeTimestamp(ReportBuilder& report, const pipeline::TimestampFinding& found,
                       bool required) {
  // A file without a token fails the check when the policy requires a time-stamp; otherwise the
  // check is told as not run.
  if (!found.token) {
    if (required) {
      report.failed(kTimestampCheck, reasons::kTimestampRequired.id,
                    "the policy requires a verified time-stamp; the file carries none");
    } else {
      report.notRun(kTimestampCheck, reasons::kTimestampAbsent.id,
                    "the file carries no time-stamp");
    }
    return;
  }
  const timestamp::TimestampCheck& check = found.check;
  // What the token says of itself is recorded whether or not it verified, with `verified` telling
  // which. It must be stored before the passed text below, which reads it back from the report.
  if (const auto description = found.token->describe()) {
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
    // A token that verified but could not be described leaves empty values here; the signing time
    // comes from the check itself.
    const TimestampInfo info = report.report().timestamp.value_or(TimestampInfo{});
    report.passed(kTimestampCheck, "signed at " + utcText(*check.genTime) + " by \"" +
                                       info.tsaSubject + "\" (" + info.imprintAlgorithm +
                                       " imprint)");
    return;
  }
  // Whether this failure fails the file or is ignored is decided with the
  // verdict, which adds what it means.
  report.unusableTimestamp(check.reason, check.failure);
}

}  // namespace

VerificationReport describe(const pipeline::VerificationRecord& record, bool properlyCodesigned,
                            const std::optional<std::string>& exceptionText) {
  VerificationReport result;
  // The builder writes into `result`, which must therefore outlive it and is returned at the end.
  ReportBuilder builder(result, record.signedFile ? ReportBuilder::Artifact::SignedFile
                                                  : ReportBuilder::Artifact::Data);
  result.policy.trustStore = record.trustStoreSource;
  result.policy.policyDigest = record.policyDigest;
  if (record.layout) {
    result.layout = layoutOf(*record.layout);
  }
  if (record.file) {
    builder.passed(kFileCheck, fileText(*record.file));
  }
  if (record.timestamp) {
    describeTimestamp(builder, *record.timestamp, record.timestampRequired);
  }
  // Certificate, pinning and signature findings all describe the leaf, so a record that has one of
  // them must have `leaf` set.
  if (record.certificate) {
    builder.signer(*record.leaf);
    describeCertificateCheck(builder, *record.leaf, record.signingTime, *record.certificate);
    // Stands in for the authority's revocation findings when no time-stamp was examined.
    static const std::vector<foundation::certificates::RevocationFinding> kNoAuthority;
    describeRevocationCheck(
        builder, *record.certificate,
        record.timestamp ? record.timestamp->authorityRevocation : kNoAuthority);
  }
  if (record.pinning) {
    result.policy.policySigner = record.pinning->acceptedBy;
    describePinningCheck(builder, *record.leaf, *record.pinning);
  }
  if (record.signature) {
    describeSignatureCheck(builder, *record.leaf, *record.signature);
  }
  // Comes after the checks, as the verdict is needed, and before the stop, so that a time-stamp
  // failed here is in place when anyFailed() is asked.
  builder.settleTimestamp(properlyCodesigned);
  if (record.stop) {
    const pipeline::Stop& stop = *record.stop;
    // A stop with a reason is reported even if another check failed. One without a reason needs
    // the exception's text and is told only when no check has failed, since a failed check already
    // explains the verdict.
    if (!stop.reason.empty()) {
      builder.failed(checkOf(stop.stage), stop.reason, stop.text);
    } else if (exceptionText && !builder.anyFailed()) {
      builder.failed(checkOf(stop.stage), reasons::kVerificationError.id, *exceptionText);
    }
  }
  return result;
}

}  // namespace foundation::codesigning_verifier::report
