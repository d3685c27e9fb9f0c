// The report accessors, the version and the code texts of the C interface.
#include <climits>
#include <cstdint>

#include "boundary.hpp"
#include "handles.hpp"
#include "report_json/json_text.hpp"
#include "report_json/report_json.hpp"

namespace cv = foundation::codesigning_verifier;

namespace {

// Shared by the check accessors, so a null report and an index past the end both come back as
// null. The pointer reaches into the report itself. With 3 checks, index 2 is the last one
// accepted and index 3 gives null.
const cv::CheckResult* checkAt(const zycv_report* report, size_t index) {
  if (report == nullptr || index >= report->verdict.report->checks.size()) {
    return nullptr;
  }
  return &report->verdict.report->checks[index];
}

// Null stands for a null report as well as for a report without a signer; the signer accessors
// pass both on as null.
const cv::CertificateInfo* signerOf(const zycv_report* report) {
  if (report == nullptr || !report->verdict.report->signer) {
    return nullptr;
  }
  return &*report->verdict.report->signer;
}

const cv::TimestampInfo* timestampOf(const zycv_report* report) {
  if (report == nullptr || !report->verdict.report->timestamp) {
    return nullptr;
  }
  return &*report->verdict.report->timestamp;
}

}  // namespace

extern "C" {

const char* zycv_version(void) { return ZYCV_VERSION_TEXT; }

// Answers with string literals, so the result is not null for any code and the caller must not
// free it.
const char* zycv_code_text(int code) {
  switch (code) {
    case ZYCV_OK:
      return "properly codesigned";
    case ZYCV_ERROR_NO_CODE:
      return "not properly codesigned: the verification failed (see the report's message)";
    case ZYCV_ERROR_OUT_OF_MEMORY:
      return "out of memory";
    case ZYCV_ERROR_INVALID_ARGUMENT:
      return "invalid argument";
    case ZYCV_ERROR_INVALID_INPUT:
      return "PEM text, a certificate or a fingerprint that does not parse";
    case ZYCV_ERROR_POLICY:
      return "not a valid verification policy";
    case ZYCV_ERROR_UNREADABLE:
      return "the file cannot be read";
    default:
      break;
  }
  // Codes that no case above names are told apart by sign alone: a positive one counts as a
  // verification failure, anything else as unknown.
  return code > 0 ? "not properly codesigned (docs/errors.md explains the code)" : "unknown code";
}

// A null report gives an error code and not ZYCV_OK, so it cannot pass for a good file. A verdict
// without a code becomes ZYCV_ERROR_NO_CODE, the same mapping the verify calls use for their
// return value.
int zycv_report_code(const zycv_report* report) {
  if (report == nullptr) {
    return ZYCV_ERROR_INVALID_ARGUMENT;
  }
  const std::optional<int> code = report->verdict.code();
  return code ? *code : ZYCV_ERROR_NO_CODE;
}

const char* zycv_report_message(const zycv_report* report) {
  return report == nullptr ? nullptr : report->message.c_str();
}

// Null counts as zero checks, so a loop up to the count needs no test for it.
size_t zycv_report_check_count(const zycv_report* report) {
  return report == nullptr ? 0 : report->verdict.report->checks.size();
}

const char* zycv_report_check_id(const zycv_report* report, size_t index) {
  const cv::CheckResult* check = checkAt(report, index);
  return check == nullptr ? nullptr : check->id.c_str();
}

int zycv_report_check_outcome(const zycv_report* report, size_t index) {
  const cv::CheckResult* check = checkAt(report, index);
  if (check == nullptr) {
    return ZYCV_ERROR_INVALID_ARGUMENT;
  }
  // There is no default: NotRun, or a value outside the enumeration, falls out of the switch and
  // is reported as not run, so an unhandled outcome cannot be taken for a pass.
  switch (check->outcome) {
    case cv::CheckOutcome::Passed:
      return ZYCV_CHECK_PASSED;
    case cv::CheckOutcome::Failed:
      return ZYCV_CHECK_FAILED;
    case cv::CheckOutcome::Ignored:
      return ZYCV_CHECK_IGNORED;
    case cv::CheckOutcome::NotRun:
      break;
  }
  return ZYCV_CHECK_NOT_RUN;
}

const char* zycv_report_check_reason(const zycv_report* report, size_t index) {
  const cv::CheckResult* check = checkAt(report, index);
  return check == nullptr ? nullptr : check->reason.c_str();
}

const char* zycv_report_check_text(const zycv_report* report, size_t index) {
  const cv::CheckResult* check = checkAt(report, index);
  return check == nullptr ? nullptr : check->text.c_str();
}

const char* zycv_report_signer_subject(const zycv_report* report) {
  const cv::CertificateInfo* signer = signerOf(report);
  return signer == nullptr ? nullptr : signer->subject.c_str();
}

const char* zycv_report_signer_issuer(const zycv_report* report) {
  const cv::CertificateInfo* signer = signerOf(report);
  return signer == nullptr ? nullptr : signer->issuer.c_str();
}

const char* zycv_report_signer_serial_number(const zycv_report* report) {
  const cv::CertificateInfo* signer = signerOf(report);
  return signer == nullptr ? nullptr : signer->serialNumber.c_str();
}

const char* zycv_report_signer_sha256(const zycv_report* report) {
  const cv::CertificateInfo* signer = signerOf(report);
  return signer == nullptr ? nullptr : signer->sha256.c_str();
}

// The result says only whether a timestamp exists; whether it verified goes to `verified`. On 0
// both outputs keep what the caller had in them, and either pointer may be null.
int zycv_report_timestamp(const zycv_report* report, int* verified, int64_t* genTime) {
  const cv::TimestampInfo* timestamp = timestampOf(report);
  if (timestamp == nullptr) {
    return 0;
  }
  if (verified != nullptr) {
    *verified = timestamp->verified ? 1 : 0;
  }
  // INT64_MIN marks a timestamp without a time, since 0 is itself a possible time.
  if (genTime != nullptr) {
    *genTime = timestamp->genTime ? *timestamp->genTime : INT64_MIN;
  }
  return 1;
}

const char* zycv_report_timestamp_authority(const zycv_report* report) {
  const cv::TimestampInfo* timestamp = timestampOf(report);
  return timestamp == nullptr ? nullptr : timestamp->tsaSubject.c_str();
}

const char* zycv_report_json(const zycv_report* report) {
  if (report == nullptr) {
    return nullptr;
  }
  try {
    // Threads that arrive together wait while one of them builds the text. An exception leaves the
    // flag unset, which is what makes a later attempt possible.
    std::call_once(report->jsonOnce, [report] {
      nlohmann::ordered_json object = zy::codesign::verdictJson(report->verdict);
      // The report's constructor put "" into the verdict for a missing name, so the field has to
      // be replaced by null before the text is made.
      if (!report->file) {
        object["file"] = nullptr;
      }
      report->json = zy::codesign::jsonLineText(object);
    });
  } catch (...) {
    // Only memory can run out here; the next call tries again.
    return nullptr;
  }
  // The string is not written again once the flag is set, so the pointer holds until the report is
  // freed.
  return report->json.c_str();
}

void zycv_report_free(zycv_report* report) { delete report; }

}  // extern "C"
