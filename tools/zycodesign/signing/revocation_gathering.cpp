/*
 * Collects CRLs and OCSP responses for the certificates of validated paths, checks that they
 * suffice and encodes them as one DER value. Given files are first split into single pieces, and
 * each path comes from a validation without revocation checks. Gathering then matches the given
 * pieces to each certificate below an anchor, fetches for a certificate that has none, and
 * validates each path again with the collected pieces as carried evidence. A problem on the way is
 * thrown, so a value that is returned has passed that validation for the paths it was gathered
 * for.
 */
#include "signing/revocation_gathering.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <chrono>
#include <foundation/certificates/ocsp.hpp>
#include <foundation/certificates/revocation_info_choices.hpp>
#include <foundation/certificates/validated_path.hpp>
#include <foundation/openssl/unique_ptr.hpp>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "signing/signer_setup.hpp"
#include "timestamp/timestamp_check.hpp"

namespace zy::codesign {

namespace certs = foundation::certificates;
using certs::RevocationEvidenceKind;

namespace {

// All the fetching of one signing shares this much time: a few requests to
// responders and distribution points, each of which may be slow or silent.
constexpr std::chrono::seconds kGatheringDeadline{30};

const char* kindName(RevocationEvidenceKind kind) {
  return kind == RevocationEvidenceKind::Crl ? "CRL" : "OCSP response";
}

Bytes crlDer(X509_CRL* crl) {
  unsigned char* der = nullptr;
  const int length = i2d_X509_CRL(crl, &der);
  // With der null on entry, i2d_X509_CRL allocates the buffer itself. The owner is set up before
  // the length is checked, so the buffer is released on the throw as well as on the return.
  const std::unique_ptr<unsigned char, void (*)(void*)> owned(der,
                                                              [](void* p) { OPENSSL_free(p); });
  if (length <= 0) {
    throw SigningError("cannot encode a CRL");
  }
  return Bytes(der, der + length);
}

// The CRLs of PEM text, each in DER; empty when there is no CRL block.
std::vector<Bytes> pemCrls(const Bytes& text) {
  std::vector<Bytes> crls;
  foundation::openssl::UniquePtr<BIO> bio(
      BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) {
    throw std::bad_alloc();
  }
  // Each read continues where the last one stopped and passes over PEM blocks of other types, so a
  // file may mix CRLs with certificates. The read that finds no further CRL ends the loop.
  while (true) {
    foundation::openssl::UniquePtr<X509_CRL> crl(
        PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
    if (!crl) {
      break;
    }
    crls.push_back(crlDer(crl.get()));
  }
  // The read that ended the loop leaves its error in OpenSSL's queue, where a later
  // opensslErrorText() would report it for an unrelated failure.
  ERR_clear_error();
  return crls;
}

bool isDerCrl(const Bytes& der) {
  const unsigned char* in = der.data();
  const foundation::openssl::UniquePtr<X509_CRL> crl(
      d2i_X509_CRL(nullptr, &in, static_cast<long>(der.size())));
  ERR_clear_error();
  // d2i_X509_CRL moves `in` past what it parsed, so the comparison demands that the CRL fills the
  // whole input. A 500-byte CRL followed by one more byte stops at 500 of 501 and is not taken as
  // DER.
  return crl && in == der.data() + der.size();
}

// `depth` must be inside the path, as it is used as an index unchecked. Depth 0 is the leaf; in a
// path of three, depth 1 is the intermediate and depth 2 the anchor.
std::string where(const PathToCover& path, std::size_t depth) {
  return path.path[depth].getSubjectName() + " (depth " + std::to_string(depth) + " of " +
         path.role + ")";
}

// The validation options the verifier uses for carried evidence, with
// `evidence` judged at `now`.
certs::CertificateValidationOptions carriedEvidenceOptions(const certs::RevocationInfo& info,
                                                           std::int64_t now) {
  auto evidence = std::make_shared<certs::RevocationEvidence>();
  evidence->source = certs::RevocationSource::Any;
  evidence->carriedOcspResponses = info.ocspResponses;
  evidence->carriedCrls = info.crls;
  evidence->carriedJudgedAt = now;
  // CheckCRL is Yes here, unlike in pathToCover, while DownloadCRL stays No: the evidence must
  // come from what is carried, as it will for a file verified without a network.
  return certs::withRevocationEvidence(
      certs::CertificateValidationOptions(
          certs::AllowSelfSignedCertificate::No, certs::AllowExpiredCertificate::No,
          certs::AllowRevokedCertificate::No, certs::CheckCRL::Yes, certs::DownloadCRL::No),
      std::move(evidence));
}

// The DER is what identifies a piece when duplicates are dropped; the origin serves the messages
// only.
struct Piece {
  RevocationEvidenceKind kind;
  Bytes der;
  std::string origin;  // a file or a URL
};

std::string describe(const Piece& piece) {
  // A "://" in the origin tells a URL from a file name, so a fetched CRL reads "the CRL from" its
  // URL and a given one "the CRL in" its file.
  return std::string("the ") + kindName(piece.kind) +
         (piece.origin.find("://") != std::string::npos ? " from " : " in ") + piece.origin;
}

// Why `path` with its evidence does not validate, naming the certificate
// and the piece of `pieceOf` (by the certificate's DER) that it has.
std::string refusalOf(const certs::CertificateValidationResults& results, const PathToCover& path,
                      const std::map<Bytes, std::string>& pieceOf) {
  const std::optional<int> depth = certs::getErrorDepth(results);
  // The depth may be missing or lie outside the path, so it is tested before it is used as an
  // index. The test for negative values comes before the cast, which would turn -1 into a huge
  // number.
  const bool known = depth && *depth >= 0 && static_cast<std::size_t>(*depth) < path.path.size();
  const std::string who =
      known ? where(path, static_cast<std::size_t>(*depth)) : "a certificate of " + path.role;
  // Gathering records no piece for an anchor, so the lookup can miss even at a known depth; the
  // message then falls back to "its evidence".
  const auto piece =
      known ? pieceOf.find(path.path[static_cast<std::size_t>(*depth)].getDER()) : pieceOf.end();
  const std::string evidence = piece != pieceOf.end() ? piece->second : "its evidence";
  switch (results.getCertificateChainStatus()) {
    case certs::CertificateChainStatus::Revoked:
      return who + " is revoked according to " + evidence + " (" + results.getMessage() + ")";
    case certs::CertificateChainStatus::RevocationUnknown:
      return "the revocation evidence for " + who + ", " + evidence + ", settles nothing now (" +
             results.getMessage() + "); give current evidence with --revocation-evidence FILE";
    default:
      return "with its revocation evidence, " + path.role + " does not validate at " + who + " (" +
             results.getMessage() + ")";
  }
}

// Throws on every call, which gatherRevocationEvidence relies on. The advice about the largest
// piece is added only for a size problem, and only when that piece is a CRL, since it suggests an
// OCSP response in its place.
void refuseOversized(const certs::RevocationInfoCoding& coding, const std::vector<Piece>& pieces) {
  std::string message = "the revocation evidence does not fit .revocation: " + coding.reason;
  if (coding.problem == certs::RevocationInfoProblem::TooLarge) {
    const auto largest = std::max_element(
        pieces.begin(), pieces.end(),
        [](const Piece& a, const Piece& b) { return a.der.size() < b.der.size(); });
    if (largest != pieces.end() && largest->kind == RevocationEvidenceKind::Crl) {
      message += "; the largest piece is the CRL from " + largest->origin + " (" +
                 std::to_string(largest->der.size()) +
                 " bytes): an OCSP response for the certificate it covers is a few kilobytes "
                 "(give one with --revocation-evidence, or use a CA that names an OCSP "
                 "responder)";
    }
  }
  throw SignerRefused(message + "; nothing was written");
}

}  // namespace

std::vector<GivenEvidence> readGivenEvidence(const std::vector<std::string>& files) {
  std::vector<GivenEvidence> given;
  for (const std::string& file : files) {
    const Bytes bytes = readBinaryFile(file);
    // The forms are tried from OCSP response to DER CRL to PEM text, and the first that fits
    // decides the kind. The PEM reader comes last because its empty result is what marks a file as
    // unusable.
    if (certs::isOcspResponse(bytes)) {
      given.push_back({file, RevocationEvidenceKind::OcspResponse, bytes});
      continue;
    }
    if (isDerCrl(bytes)) {
      given.push_back({file, RevocationEvidenceKind::Crl, bytes});
      continue;
    }
    const std::vector<Bytes> crls = pemCrls(bytes);
    if (crls.empty()) {
      throw SigningError("--revocation-evidence " + file +
                         " is neither a DER OCSP response nor a DER or PEM CRL");
    }
    // A PEM file with three CRLs becomes three entries with the same file name, so each can be
    // matched to a certificate, or reported as left out, by itself.
    for (const Bytes& crl : crls) {
      given.push_back({file, RevocationEvidenceKind::Crl, crl});
    }
  }
  return given;
}

PathToCover pathToCover(const std::string& role, const certs::X509Certificate& leaf,
                        const certs::X509CertificateChain& chain, const certs::TrustStore& trust) {
  // Revocation is not checked here because the evidence has yet to be gathered for the very path
  // this finds; gatherRevocationEvidence validates again with it.
  const certs::CertificateValidationResults results = leaf.validateCertificate(
      chain,
      certs::CertificateValidationOptions(
          certs::AllowSelfSignedCertificate::No, certs::AllowExpiredCertificate::No,
          certs::AllowRevokedCertificate::No, certs::CheckCRL::No, certs::DownloadCRL::No),
      trust);
  std::vector<certs::X509Certificate> path = certs::getValidatedPath(results);
  if (path.empty()) {
    throw SignerRefused(role + " does not reach the trust store (" + results.getMessage() +
                        "); nothing was written");
  }
  return {role, std::move(path)};
}

PathToCover timestampAuthorityPath(const Bytes& response, const certs::TrustStore& trust) {
  namespace ts = foundation::codesigning_verifier::timestamp;
  const ts::TimestampToken token(foundation::bytes::ByteReader(response.data(), response.size()));
  const std::optional<ts::TimestampCertificates> certificates = token.certificates();
  if (!certificates) {
    throw SignerRefused(
        "the time-stamp response does not carry its authority's certificate, so its revocation "
        "evidence cannot be gathered; nothing was written");
  }
  // The token's signer takes the place of the leaf and its other certificates that of the chain,
  // so both kinds of path are built by the same rules.
  return pathToCover("the time-stamping authority's path", certificates->signer,
                     certificates->others, trust);
}

Bytes gatherRevocationEvidence(const std::vector<PathToCover>& paths,
                               const std::vector<GivenEvidence>& given,
                               const certs::TrustStore& trust, const std::string& command,
                               std::ostream& err) {
  // One fixed point in time for all fetches, not a limit for each: if the first takes 20 seconds,
  // the others share the remaining 10. The steady clock keeps it unaffected by changes to the
  // system time.
  const auto deadline = std::chrono::steady_clock::now() + kGatheringDeadline;
  std::vector<Piece> pieces;
  // The DER of each piece already in `pieces`, so that a CRL covering several certificates is
  // carried once.
  std::set<Bytes> held;
  std::vector<bool> givenUsed(given.size(), false);
  std::map<Bytes, std::string> pieceOf;  // certificates (DER) that have their piece
  for (const PathToCover& path : paths) {
    // Stops before the anchor, which has no issuer after it in the path and needs no evidence. A
    // path of three covers depths 0 and 1. Writing depth + 1 on the left also keeps an empty path
    // from wrapping size() - 1 around.
    for (std::size_t depth = 0; depth + 1 < path.path.size(); ++depth) {
      const certs::X509Certificate& certificate = path.path[depth];
      const certs::X509Certificate& issuer = path.path[depth + 1];
      if (pieceOf.count(certificate.getDER()) != 0) {
        continue;  // a CA both paths share
      }
      // Every given piece about the certificate is carried and judged: one
      // that shows a revocation is never left behind another that says good.
      std::vector<Piece> found;
      for (std::size_t i = 0; i < given.size(); ++i) {
        if (certs::revocationEvidenceConcerns(given[i].kind, given[i].der, certificate, issuer)) {
          givenUsed[i] = true;
          found.push_back(Piece{given[i].kind, given[i].der, given[i].file});
        }
      }
      // The network is used only for a certificate that no given piece is about, so with complete
      // given evidence nothing is fetched.
      if (found.empty()) {
        certs::FetchedRevocationEvidence fetched =
            certs::fetchRevocationEvidence(certificate, issuer, deadline);
        if (!fetched.kind) {
          throw SignerRefused(
              "no revocation evidence for " + where(path, depth) + ": " +
              (fetched.failures.empty()
                   ? std::string("it names no OCSP responder and no CRL distribution point")
                   : fetched.failures) +
              "; give it with --revocation-evidence FILE; nothing was written");
        }
        found.push_back(Piece{*fetched.kind, std::move(fetched.der), fetched.url});
      }
      std::string described;
      for (Piece& piece : found) {
        // The description must be taken before the move below, which may leave the piece empty. It
        // is recorded even for a duplicate, so that a refusal can name the evidence of each
        // certificate.
        described += (described.empty() ? "" : " or ") + describe(piece);
        if (held.insert(piece.der).second) {
          pieces.push_back(std::move(piece));
        }
      }
      pieceOf.emplace(certificate.getDER(), described);
    }
  }
  // Reported only after all paths have been walked, as a piece may concern a certificate of the
  // last one.
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (!givenUsed[i]) {
      err << "zycodesign " << command << ": the " << kindName(given[i].kind) << " in "
          << given[i].file
          << " is about no certificate of the signer's or the time-stamping authority's path; "
             "left out\n";
    }
  }

  // Judged as the verifier judges carried evidence: this evidence alone,
  // at the signing time, which is now.
  certs::RevocationInfo info;
  // The DER is copied, not moved, because refuseOversized still needs the sizes in `pieces` if the
  // encoding fails.
  for (const Piece& piece : pieces) {
    (piece.kind == RevocationEvidenceKind::Crl ? info.crls : info.ocspResponses)
        .push_back(piece.der);
  }
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  const certs::CertificateValidationOptions options = carriedEvidenceOptions(info, now);
  for (const PathToCover& path : paths) {
    certs::X509CertificateChain chain;
    // Starts at 1 because the leaf is the certificate being validated. The anchor goes into the
    // chain too, but trust still comes from `trust`.
    for (std::size_t depth = 1; depth < path.path.size(); ++depth) {
      chain.add(path.path[depth]);
    }
    const certs::CertificateValidationResults results =
        path.path.front().validateCertificate(chain, options, trust);
    // Anything but Valid refuses the signing, including evidence that leaves the revocation status
    // unknown.
    if (results.getCertificateChainStatus() != certs::CertificateChainStatus::Valid) {
      throw SignerRefused(refusalOf(results, path, pieceOf) + "; nothing was written");
    }
  }
  certs::RevocationInfoCoding coding = certs::encodeRevocationInfoChoices(info);
  if (!coding.ok()) {
    refuseOversized(coding, pieces);
  }
  // Reached only with a successful encoding, since refuseOversized does not return.
  return std::move(coding.der);
}

// Asks only whether a piece is about each certificate, not whether it is current or what it says;
// that judgement belongs to gatherRevocationEvidence. Evidence that cannot be decoded covers
// nothing, while a path holding just its anchor is covered by any that can.
bool evidenceCovers(const Bytes& evidence, const PathToCover& path) {
  const certs::RevocationInfoCoding decoded = certs::decodeRevocationInfoChoices(evidence);
  if (!decoded.ok()) {
    return false;
  }
  for (std::size_t depth = 0; depth + 1 < path.path.size(); ++depth) {
    const auto about = [&](RevocationEvidenceKind kind, const Bytes& der) {
      return certs::revocationEvidenceConcerns(kind, der, path.path[depth], path.path[depth + 1]);
    };
    const bool found =
        std::any_of(decoded.info.crls.begin(), decoded.info.crls.end(),
                    [&](const Bytes& der) { return about(RevocationEvidenceKind::Crl, der); }) ||
        std::any_of(
            decoded.info.ocspResponses.begin(), decoded.info.ocspResponses.end(),
            [&](const Bytes& der) { return about(RevocationEvidenceKind::OcspResponse, der); });
    if (!found) {
      return false;
    }
  }
  return true;
}

}  // namespace zy::codesign
