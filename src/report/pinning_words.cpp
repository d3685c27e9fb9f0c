/*
 * Writes recorded pinning mismatches as English sentences for the report. mismatchesText joins the
 * sentences of mismatchText, which names the signer or strategy and then takes one of two ways: a
 * mismatch that names a certificate is told by what was found and wanted there, one that names
 * none is told by the signing time and the window. The choice of words rests on the attribute
 * strings in the mismatch, so these must agree with what the strategies record.
 */
#include "report/pinning_words.hpp"

namespace foundation::codesigning_verifier::report {

namespace {

std::string quoted(const std::string& value) { return "\"" + value + "\""; }

// "A", "A, B"; each quoted when `quote`.
std::string listText(const std::vector<std::string>& values, bool quote) {
  std::string text;
  for (const std::string& value : values) {
    text += (text.empty() ? "" : ", ") + (quote ? quoted(value) : value);
  }
  return text;
}

// ", the policy wants X", ", the strategy wants one of X, Y".
std::string wantedText(const PinningMismatch& mismatch, bool quote) {
  // Two wanted values A and B give ", the policy wants one of A, B", or "all of A, B" when `match`
  // is "all". A single value needs neither phrase, and an empty list is told as accepting none.
  std::string text = mismatch.policySigner ? ", the policy wants " : ", the strategy wants ";
  if (mismatch.wanted.empty()) {
    return mismatch.policySigner ? ", the policy accepts none" : ", the strategy accepts none";
  }
  if (mismatch.wanted.size() > 1) {
    text += mismatch.match == "all" ? "all of " : "one of ";
  }
  return text + listText(mismatch.wanted, quote);
}

// "the leaf's", "the intermediate's", "the root's".
std::string owner(const PinningMismatch& mismatch) { return "the " + mismatch.certificate + "'s"; }

// Says where the time came from, as without a verified time-stamp the signature was judged at the
// current time.
std::string signingTimeText(const PinningMismatch& mismatch) {
  return mismatch.signingTime + (mismatch.verifiedSigningTime
                                     ? " (the verified time-stamp)"
                                     : " (the current time: no verified time-stamp)");
}

// The exact attribute names are tested first and the dotted ones after them; an attribute that
// fits neither gets the general sentence at the end.
std::string certificateText(const PinningMismatch& mismatch) {
  const std::string& attribute = mismatch.attribute;
  if (attribute == "certificate") {
    if (mismatch.certificate == "intermediate") {
      return "the accepted path has no intermediate certificate to compare";
    }
    return "there is no " + mismatch.certificate + " certificate to compare";
  }
  if (attribute == "selfSigned") {
    return "the root " + quoted(mismatch.subject) + " is not self-signed";
  }
  if (attribute == "sha256") {
    // `found` may be empty, and front() must not be called then.
    const std::string found = mismatch.found.empty() ? std::string() : mismatch.found.front();
    // A strategy that recorded no wanted list is told as a lookup in its store, because the usual
    // wording would claim that it accepts none.
    if (mismatch.wanted.empty() && !mismatch.policySigner) {
      return owner(mismatch) + " SHA-256 fingerprint " + found +
             " is not in the strategy's fingerprint store";
    }
    return owner(mismatch) + " SHA-256 fingerprint is " + found + wantedText(mismatch, false);
  }
  if (attribute == "extendedKeyUsage" || attribute == "policy") {
    const bool usages = attribute == "extendedKeyUsage";
    // With nothing found the sentence says that the certificate lists none, since "usages are"
    // would be followed by nothing.
    if (mismatch.found.empty()) {
      return "the " + mismatch.certificate + " lists no " +
             (usages ? "extended key usage" : "certificate policy") + wantedText(mismatch, false);
    }
    return owner(mismatch) + (usages ? " extended key usages are " : " certificate policies are ") +
           listText(mismatch.found, false) + wantedText(mismatch, false);
  }
  // The whole subject comes from the mismatch's own `subject` field, not from `found`.
  if (attribute == "subject") {
    return owner(mismatch) + " subject is " + quoted(mismatch.subject) + wantedText(mismatch, true);
  }
  const std::size_t dot = attribute.find('.');
  if (dot != std::string::npos) {
    // "subject.O" is the subject's O; "issuer.O" the issuer's O.
    const std::string part = attribute.substr(0, dot);
    const std::string name = attribute.substr(dot + 1);
    // "issuer.O" with found "Acme" gives: the leaf's issuer O is "Acme". "subject.O" gives: the
    // leaf's O is "Acme". With nothing found these become "the leaf's issuer has no O" and "the
    // leaf's subject has no O". Any part but "issuer" is worded as the subject.
    const std::string whose = part == "issuer" ? owner(mismatch) + " issuer" : owner(mismatch);
    if (mismatch.found.empty()) {
      return whose + (part == "issuer" ? " has no " : " subject has no ") + name +
             wantedText(mismatch, true);
    }
    return whose + " " + name + " is " + quoted(mismatch.found.front()) +
           wantedText(mismatch, true);
  }
  return owner(mismatch) + " " + attribute + " did not match";
}

std::string timeText(const PinningMismatch& mismatch) {
  // `wanted` holds the bound of the window and `found` the time compared with it; either may be
  // missing and is then left blank.
  const std::string bound = mismatch.wanted.empty() ? std::string() : mismatch.wanted.front();
  const std::string compared = mismatch.found.empty() ? std::string() : mismatch.found.front();
  if (mismatch.attribute == "timestamp") {
    return "the policy requires a verified time-stamp and the file has none";
  }
  if (mismatch.attribute == "notBefore") {
    return "signed at " + signingTimeText(mismatch) +
           ", before the signer's window opens (not_before " + bound + ")";
  }
  if (mismatch.attribute == "notAfter") {
    return "signed at " + signingTimeText(mismatch) +
           ", after the signer's window closed (not_after " + bound + ")";
  }
  // Attributes other than the three above are told as a window that has closed since the signing.
  // Here `found` is the current time, while the signing time comes from its own field, so both
  // appear in the sentence.
  return "the signer's window closed at " + bound + " (not_after) and it is now " + compared +
         "; signed at " + signingTimeText(mismatch) +
         ", but the policy lets no time-stamp extend the window";
}

}  // namespace

std::string mismatchText(const PinningMismatch& mismatch) {
  const std::string who =
      (mismatch.policySigner ? "signer " : "strategy ") + quoted(mismatch.signer) + ": ";
  // An empty certificate name marks a mismatch of the time-stamp or the window, which concerns no
  // position in the path.
  return who + (mismatch.certificate.empty() ? timeText(mismatch) : certificateText(mismatch));
}

// An empty list gives an empty text, which describePinningCheck takes as the sign to use the error
// message instead.
std::string mismatchesText(const std::vector<PinningMismatch>& mismatches) {
  std::string text;
  for (const PinningMismatch& mismatch : mismatches) {
    text += (text.empty() ? "" : "; ") + mismatchText(mismatch);
  }
  return text;
}

}  // namespace foundation::codesigning_verifier::report
