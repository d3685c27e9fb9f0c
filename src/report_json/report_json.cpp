/*
 * Builds the JSON form of a FileVerdict and hands it to jsonLineText to become one line.
 * verdictJson writes the summary members first and addReportMembers appends the detailed ones,
 * built by the helpers for each part of the report. The JSON type keeps insertion order, so the
 * order of the assignments is the order of the output. A missing signer, time-stamp or policy is
 * written as null, whereas "revocation" and "warnings" are left out when they are empty.
 */
#include "report_json/report_json.hpp"

#include "report_json/json_text.hpp"

namespace zy::codesign {

namespace cv = foundation::codesigning_verifier;
using Json = nlohmann::ordered_json;

namespace {

// A time as RFC 3339 UTC; null for a year outside 0000 to 9999.
Json timeJson(std::int64_t seconds) {
  // For example, 0 gives "1970-01-01T00:00:00Z", while 253402300800, the first second of the year
  // 10000, gives null.
  const std::string text = rfc3339Utc(seconds);
  return text.empty() ? Json(nullptr) : Json(text);
}

// For fields where an empty string means there is no value; orNull is the counterpart for
// optionals.
Json textOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

Json mismatchesJson(const cv::VerificationReport* report) {
  // Created as an array explicitly, because a default-constructed value is null and an empty list
  // would then print as null instead of [].
  Json list = Json::array();
  if (report == nullptr) {
    return list;
  }
  for (const cv::PinningMismatch& mismatch : report->pinningMismatches) {
    Json item;
    item["signer"] = mismatch.signer;
    item["policySigner"] = mismatch.policySigner;
    item["certificate"] = textOrNull(mismatch.certificate);
    item["subject"] = textOrNull(mismatch.subject);
    item["attribute"] = mismatch.attribute;
    // Found and wanted are written as they are, without the null for empty text that "certificate"
    // or "match" gets, so an empty attribute stays visible as what was compared.
    item["found"] = mismatch.found;
    item["wanted"] = mismatch.wanted;
    item["match"] = textOrNull(mismatch.match);
    item["signingTime"] = textOrNull(mismatch.signingTime);
    item["verifiedSigningTime"] = mismatch.verifiedSigningTime;
    list.push_back(std::move(item));
  }
  return list;
}

// The pinning check also carries what was compared ("mismatches").
Json checksJson(const std::vector<cv::CheckResult>& checks, const cv::VerificationReport* report) {
  Json list = Json::array();
  for (const cv::CheckResult& check : checks) {
    Json item;
    item["id"] = check.id;
    item["outcome"] = outcomeJson(check.outcome);
    item["reason"] = check.reason;
    item["text"] = check.text;
    // Has to match kPinningCheck, the id the report builder uses. The member is present on this
    // check even when there are no mismatches, as an empty array.
    if (check.id == "pinning") {
      item["mismatches"] = mismatchesJson(report);
    }
    list.push_back(std::move(item));
  }
  return list;
}

// Null when the report holds no signer, as after a certificate that could not be described.
Json signerJson(const std::optional<cv::CertificateInfo>& signer) {
  if (!signer) {
    return nullptr;
  }
  Json item;
  item["subject"] = signer->subject;
  item["issuer"] = signer->issuer;
  item["serialNumber"] = signer->serialNumber;
  item["sha256"] = signer->sha256;
  item["keyType"] = signer->keyType;
  item["keyBits"] = signer->keyBits;
  item["notBefore"] = timeJson(signer->notBefore);
  item["notAfter"] = timeJson(signer->notAfter);
  item["extendedKeyUsages"] = signer->extendedKeyUsages;
  item["policies"] = signer->policies;
  return item;
}

Json chainJson(const std::vector<cv::PathEntry>& path) {
  Json list = Json::array();
  for (const cv::PathEntry& entry : path) {
    Json item;
    item["subject"] = entry.subject;
    item["sha256"] = entry.sha256;
    list.push_back(std::move(item));
  }
  return list;
}

// A time-stamp that did not verify is still written, with "verified" false, so readers must look
// at that member before relying on the rest.
Json timestampJson(const std::optional<cv::TimestampInfo>& timestamp) {
  if (!timestamp) {
    return nullptr;
  }
  Json item;
  item["verified"] = timestamp->verified;
  // Null has two causes: the time is absent, or timeJson cannot write its year.
  item["genTime"] = timestamp->genTime ? timeJson(*timestamp->genTime) : Json(nullptr);
  item["tsaSubject"] = timestamp->tsaSubject;
  item["policy"] = timestamp->policy;
  item["serialNumber"] = timestamp->serialNumber;
  item["imprintAlgorithm"] = timestamp->imprintAlgorithm;
  return item;
}

// Only an absent value becomes null: a present 0 stays 0 and a present empty string stays "",
// unlike with textOrNull.
template <typename T>
Json orNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json policyJson(const cv::PolicyInfo& policy) {
  Json item;
  item["trustStore"] = policy.trustStore;
  item["escapeHatch"] = policy.escapeHatch;
  item["testCertificates"] = policy.testCertificates;
  // An explicit object, so that an empty environment prints as {} and not as null.
  Json environment = Json::object();
  for (const auto& [name, value] : policy.environment) {
    environment[name] = value;
  }
  item["environment"] = std::move(environment);
  item["policyDigest"] = policy.policyDigest.empty() ? Json(nullptr) : Json(policy.policyDigest);
  item["policySigner"] = policy.policySigner.empty() ? Json(nullptr) : Json(policy.policySigner);
  return item;
}

// Keeps the report's order, in which describeRevocationCheck puts the signer's entries before the
// authority's. Depth alone does not identify an entry; it has to be read together with "path".
Json revocationJson(const std::vector<cv::RevocationEvidenceInfo>& revocation) {
  Json list = Json::array();
  for (const cv::RevocationEvidenceInfo& entry : revocation) {
    Json item;
    item["depth"] = entry.depth;
    item["subject"] = entry.subject;
    item["issuer"] = entry.issuer;
    item["status"] = entry.status;
    item["evidence"] = entry.evidence;
    item["source"] = entry.source.empty() ? Json(nullptr) : Json(entry.source);
    item["thisUpdate"] = entry.thisUpdate ? timeJson(*entry.thisUpdate) : Json(nullptr);
    item["nextUpdate"] = entry.nextUpdate ? timeJson(*entry.nextUpdate) : Json(nullptr);
    item["revocationTime"] = entry.revocationTime ? timeJson(*entry.revocationTime) : Json(nullptr);
    item["invalidityDate"] = entry.invalidityDate ? timeJson(*entry.invalidityDate) : Json(nullptr);
    item["reason"] = orNull(entry.reason);
    item["missing"] = entry.missing.empty() ? Json(nullptr) : Json(entry.missing);
    item["path"] = entry.path;
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace

// Also used for values outside the listed cases, which read as "not-run".
const char* outcomeJson(cv::CheckOutcome outcome) {
  switch (outcome) {
    case cv::CheckOutcome::Passed:
      return "passed";
    case cv::CheckOutcome::Failed:
      return "failed";
    case cv::CheckOutcome::Ignored:
      return "ignored";
    case cv::CheckOutcome::NotRun:
      break;
  }
  return "not-run";
}

// Appends to an object that may already have members. The summary in verdictJson relies on this to
// keep its own members in front.
void addReportMembers(Json& object, const FileVerdict& verdict) {
  const std::optional<cv::VerificationReport>& report = verdict.report;
  // Without a report, checks() supplies a single failed "file" check, so the list still says what
  // went wrong. The pointer is only borrowed for this call.
  object["checks"] = checksJson(verdict.checks(), report ? &*report : nullptr);
  if (!report) {
    object["signer"] = nullptr;
    object["chain"] = Json::array();
    object["timestamp"] = nullptr;
    object["policy"] = nullptr;
    return;
  }
  object["signer"] = signerJson(report->signer);
  object["chain"] = chainJson(report->path);
  // Left out rather than written as [], so output without revocation findings does not gain a
  // member.
  if (!report->revocation.empty()) {
    object["revocation"] = revocationJson(report->revocation);
  }
  object["timestamp"] = timestampJson(report->timestamp);
  object["policy"] = policyJson(report->policy);
}

// An error line has no "file" or "properlyCodesigned"; readers can tell it from a verdict by its
// "error" member.
std::string setupErrorJsonLine(const std::string& message) {
  Json object;
  object["schemaVersion"] = kJsonSchemaVersion;
  object["error"] = "setup";
  object["message"] = message;
  return jsonLineText(object);
}

// The pointers into the verdict are null when their part is absent, which lets the members below
// share one test. They are valid only while `verdict` lives; the returned JSON holds copies.
Json verdictJson(const FileVerdict& verdict) {
  const cv::VerificationReport* report = verdict.report ? &*verdict.report : nullptr;
  const cv::CertificateInfo* signer =
      report != nullptr && report->signer ? &*report->signer : nullptr;
  const cv::TimestampInfo* timestamp =
      report != nullptr && report->timestamp ? &*report->timestamp : nullptr;
  const bool timestampVerified = timestamp != nullptr && timestamp->verified;
  std::optional<std::string> signingTime;
  // The summary gives a signing time only from a verified time-stamp. With "verified" false,
  // genTime appears solely inside the "timestamp" object and "signingTime" is null.
  if (timestampVerified && timestamp->genTime) {
    signingTime = rfc3339Utc(*timestamp->genTime);
    if (signingTime->empty()) {
      // An unwritable year leaves an empty string, which orNull would print as ""; clearing the
      // optional makes it null.
      signingTime.reset();
    }
  }
  const bool passed = verdict.properlyCodesigned();
  Json line;
  line["file"] = verdict.file;
  line["properlyCodesigned"] = passed;
  // Null without a report, and also when the verification ended with an exception and the report
  // carries code -1.
  line["code"] = orNull(verdict.code());
  // Null marks a pass; a failing verdict gets a string here, even if message() has nothing to say.
  line["errorMessage"] = passed ? Json(nullptr) : Json(verdict.message());
  line["signerSubject"] = signer != nullptr ? Json(signer->subject) : Json(nullptr);
  line["signerSha256Fingerprint"] = signer != nullptr ? Json(signer->sha256) : Json(nullptr);
  line["signingTime"] = orNull(signingTime);
  line["timestampVerified"] = timestampVerified;
  line["schemaVersion"] = kJsonSchemaVersion;
  addReportMembers(line, verdict);
  return line;
}

std::string jsonLine(const FileVerdict& verdict) { return jsonLineText(verdictJson(verdict)); }

// The warnings come last, after the report's members. With none, the line is the same as from the
// overload without them.
std::string jsonLine(const FileVerdict& verdict, const std::vector<std::string>& warnings) {
  Json line = verdictJson(verdict);
  if (!warnings.empty()) {
    line["warnings"] = warnings;
  }
  return jsonLineText(line);
}

}  // namespace zy::codesign
