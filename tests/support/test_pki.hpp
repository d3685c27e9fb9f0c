// zy::testing test PKI: keys, certificates, CRLs, RFC 3161 time-stamp responses
// and signatures made at test run time with plain OpenSSL 3, so that no test
// depends on committed certificates that expire, and no test trusts the
// certificate service it is testing.
//
// Typical use:
//
//   auto h = zy::testing::makeHierarchy();            // root -> intermediate -> leaf
//   auto sig = zy::testing::signData(h.leaf.key(), zy::testing::Digest::Sha256, data);
//
//   zy::testing::HierarchyOptions o;
//   o.leaf.extendedKeyUsages = {zy::testing::oid::kTimeStamping};
//   o.leaf.notAfter = zy::testing::Time::fromNow(-60);  // expired
//   auto expired = zy::testing::makeHierarchy(o);
//
//   auto opts = zy::testing::CertOptions::codeSigningLeaf("Other");
//   opts.subject.push_back({"OU", "Second unit"});
//   zy::testing::Cert other = zy::testing::makeCert(opts, &h.intermediates.back());
//
// Every function throws std::runtime_error (with the OpenSSL error text) when
// OpenSSL refuses an operation; tests need not check return values.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zy::testing {

using Bytes = std::vector<unsigned char>;

// Dotted OIDs tests use often.
namespace oid {
inline constexpr const char* kCodeSigning = "1.3.6.1.5.5.7.3.3";
inline constexpr const char* kTimeStamping = "1.3.6.1.5.5.7.3.8";
inline constexpr const char* kOcspSigning = "1.3.6.1.5.5.7.3.9";
// id-pkix-ocsp-nocheck (RFC 6960 4.2.2.2.1); its value is DER NULL.
inline constexpr const char* kOcspNoCheck = "1.3.6.1.5.5.7.48.1.5";
inline constexpr const char* kServerAuth = "1.3.6.1.5.5.7.3.1";
inline constexpr const char* kAnyExtendedKeyUsage = "2.5.29.37.0";
inline constexpr const char* kAnyPolicy = "2.5.29.32.0";
// A private-enterprise arc nobody knows; used for the unknown critical
// extension and as an arbitrary policy.
inline constexpr const char* kUnknownExtension = "1.3.6.1.4.1.55555.1.1";
inline constexpr const char* kTestPolicy = "1.3.6.1.4.1.55555.2.1";
}  // namespace oid

enum class KeyType { Rsa1024, Rsa2048, Rsa3072, Rsa4096, EcP256 };

enum class Digest { Md5, Sha1, Sha224, Sha256, Sha384, Sha512 };

// The OpenSSL message digest for `d` (never null).
const EVP_MD* evpDigest(Digest d);

// Key: a private key (public half included). Copies share one EVP_PKEY.
class Key {
 public:
  // Generates a fresh key (slow for large RSA; prefer key() below).
  static Key generate(KeyType type);
  // Reads a PEM private key (PKCS#8 or traditional).
  static Key fromPrivateKeyPem(const std::string& pem);
  // A public key alone (SubjectPublicKeyInfo DER), for certificates of keys
  // kept elsewhere (a token); privateKeyPem() and signing fail on it.
  static Key fromPublicKeyDer(const Bytes& der);

  KeyType type() const { return type_; }
  // Borrowed; valid as long as any copy of this Key lives.
  EVP_PKEY* get() const { return pkey_.get(); }
  int bits() const;

  std::string privateKeyPem() const;  // unencrypted PKCS#8 "PRIVATE KEY"
  std::string publicKeyPem() const;   // SubjectPublicKeyInfo "PUBLIC KEY"
  Bytes publicKeyDer() const;         // SubjectPublicKeyInfo DER

 private:
  Key(KeyType type, std::shared_ptr<EVP_PKEY> pkey) : type_(type), pkey_(std::move(pkey)) {}
  KeyType type_;
  std::shared_ptr<EVP_PKEY> pkey_;
};

// key: the cached key number `index` of `type`, generated on first use.
// Thread-safe; the reference stays valid until the process exits. Different
// (type, index) pairs are different keys. Keys (never certificates) are also
// kept on disk across test processes, in $ZY_TEST_KEY_CACHE if set, else in
// $ZY_BUILD_DIR/test-keys (as CTest sets it); without either, in memory only.
const Key& key(KeyType type, int index = 0);

// Time: a certificate or CRL time, either relative to the moment the
// certificate is made, an absolute time_t (UTCTime for 1950..2049,
// GeneralizedTime otherwise, as RFC 5280 asks), or literal ASN.1 text
// ("YYMMDDHHMMSSZ" is UTCTime, "YYYYMMDDHHMMSSZ" GeneralizedTime), e.g.
// Time::asn1("99991231235959Z") or Time::asn1("16000101000000Z").
class Time {
 public:
  static Time fromNow(std::int64_t seconds) { return Time(Kind::Relative, seconds, {}); }
  static Time at(std::time_t t) { return Time(Kind::Absolute, static_cast<std::int64_t>(t), {}); }
  static Time asn1(std::string text) { return Time(Kind::Text, 0, std::move(text)); }

  // Writes this time into `out` (an existing ASN1_TIME).
  void applyTo(ASN1_TIME* out) const;

 private:
  enum class Kind { Relative, Absolute, Text };
  Time(Kind kind, std::int64_t value, std::string text)
      : kind_(kind), value_(value), text_(std::move(text)) {}
  Kind kind_;
  std::int64_t value_;
  std::string text_;
};

inline constexpr std::int64_t kDay = 24 * 60 * 60;

// Key-usage bits (RFC 5280 4.2.1.3), combinable with |.
enum KeyUsageBit : unsigned {
  kDigitalSignature = 1u << 0,
  kNonRepudiation = 1u << 1,
  kKeyEncipherment = 1u << 2,
  kDataEncipherment = 1u << 3,
  kKeyAgreement = 1u << 4,
  kKeyCertSign = 1u << 5,
  kCrlSign = 1u << 6,
};

// One subject attribute: short name ("CN", "O", "OU", "C", "L", "ST",
// "emailAddress", ...) or dotted OID, and its UTF-8 value. Each attribute is
// its own RDN, in list order; duplicates are kept.
using NameEntry = std::pair<std::string, std::string>;
using Name = std::vector<NameEntry>;

struct BasicConstraints {
  bool ca = false;
  std::optional<int> pathLen;  // only meaningful with ca
  bool critical = true;
};

struct KeyUsage {
  unsigned bits = kDigitalSignature;  // KeyUsageBit values
  bool critical = true;
};

// An extension written as given: its extnValue is `value` (DER), so tests
// can make any extension, also malformed, empty or repeated ones.
struct RawExtension {
  std::string oid;  // dotted
  bool critical = false;
  Bytes value;
};

// CertOptions: everything a test may choose about one certificate. The
// defaults make a valid end-entity certificate without extensions beyond
// the key identifiers; the presets below give the usual roles.
struct CertOptions {
  Name subject = {{"CN", "Test certificate"}};
  // The subject's key: `key` if set, otherwise zy::testing::key(keyType, keyIndex).
  KeyType keyType = KeyType::Rsa2048;
  int keyIndex = 0;
  std::optional<Key> key;
  // Hex serial number; empty means a fresh random positive 16-byte serial.
  std::string serialHex;
  Time notBefore = Time::fromNow(-kDay);
  Time notAfter = Time::fromNow(365 * kDay);
  std::optional<BasicConstraints> basicConstraints;  // absent: no extension
  std::optional<KeyUsage> keyUsage;                  // absent: no extension
  std::vector<std::string> extendedKeyUsages;        // empty: no extension
  bool extendedKeyUsageCritical = false;
  std::vector<std::string> policies;  // dotted OIDs; empty: no extension
  std::optional<std::string> crlDistributionPointUrl;
  // An Authority Information Access naming this OCSP responder.
  std::optional<std::string> ocspResponderUrl;
  bool keyIdentifiers = true;             // subject and authority key identifier
  bool unknownCriticalExtension = false;  // adds oid::kUnknownExtension, critical
  // Added after every other extension, in list order.
  std::vector<RawExtension> rawExtensions;
  // 1, 2 or 3. A v1 or v2 certificate should have no extensions (set
  // keyIdentifiers to false and leave the others absent).
  int version = 3;
  Digest digest = Digest::Sha256;
  // Signs with this key instead of the issuer's (or own, if self-signed): the
  // signature then does not verify with the issuer's public key.
  std::optional<Key> signingKeyOverride;

  // Presets. Each uses its own cached key, so root, intermediate and leaf
  // never share a key: root key 0, intermediate key 1 + n, leaf key 10,
  // time-stamping key 20.
  static CertOptions rootCa(const std::string& commonName = "Test Root CA");
  static CertOptions intermediateCa(const std::string& commonName = "Test Intermediate CA",
                                    int n = 0);
  // digitalSignature (critical), codeSigning EKU, CA:false.
  static CertOptions codeSigningLeaf(const std::string& commonName = "Test Code Signing");
  // A time-stamping authority: digitalSignature, critical timeStamping EKU
  // (RFC 3161 2.3), CA:false, key 20.
  static CertOptions timeStampingLeaf(const std::string& commonName = "Test Time Stamping");
};

// Cert: an issued certificate and its subject's private key. Copies share
// the X509 object.
class Cert {
 public:
  // Borrowed; valid as long as any copy of this Cert lives.
  X509* x509() const { return x509_.get(); }
  const Key& key() const { return key_; }

  std::string pem() const;
  Bytes der() const;
  std::string privateKeyPem() const { return key_.privateKeyPem(); }
  // Digest over the DER certificate (e.g. Sha1, Sha256 fingerprints).
  Bytes fingerprint(Digest d) const;
  // Serial number as upper-case hex without leading zeros ("0" for zero).
  std::string serialHex() const;
  // Validity bounds in seconds since the Unix epoch (UTC; may be negative).
  std::int64_t notBeforeEpoch() const;
  std::int64_t notAfterEpoch() const;

  // Wraps an existing X509 (takes one reference of its own) and its key.
  Cert(X509* x509, Key key);

 private:
  std::shared_ptr<X509> x509_;
  Key key_;
};

// makeCert: issues a certificate from `options`, signed by `issuer` (its
// subject becomes the issuer name, its key signs) or self-signed if null.
Cert makeCert(const CertOptions& options, const Cert* issuer = nullptr);

struct HierarchyOptions {
  CertOptions root = CertOptions::rootCa();
  // One entry per intermediate, from the one under the root downwards;
  // empty means the leaf is issued directly by the root.
  std::vector<CertOptions> intermediates = {CertOptions::intermediateCa()};
  CertOptions leaf = CertOptions::codeSigningLeaf();
};

struct Hierarchy {
  Cert root;
  std::vector<Cert> intermediates;  // top (under the root) first
  Cert leaf;

  // PEM of leaf, intermediates (bottom up) and root, concatenated.
  std::string chainPem(bool withLeaf = true, bool withRoot = true) const;
};

Hierarchy makeHierarchy(const HierarchyOptions& options = {});

// signData: signature over `data` with `key`: RSASSA-PKCS1-v1_5 for RSA keys,
// DER-encoded ECDSA for EC keys.
Bytes signData(const Key& key, Digest digest, const Bytes& data);

struct CrlOptions {
  std::vector<std::string> revokedSerialsHex;
  Time thisUpdate = Time::fromNow(-3600);
  std::optional<Time> nextUpdate = Time::fromNow(7 * kDay);  // absent: no nextUpdate
  // Every entry's revocationDate (absent: thisUpdate), its invalidityDate
  // extension and its reasonCode extension (absent: none).
  std::optional<Time> revocationDate;
  std::optional<Time> invalidityDate;
  // The invalidityDate extension's value as these DER bytes instead (one
  // that does not decode, or a GeneralizedTime that is no date).
  std::optional<Bytes> rawInvalidityDate;
  std::optional<int> reason;
  Digest digest = Digest::Sha256;
  std::optional<Key> signingKeyOverride;  // a bad signature, as for certificates
  std::optional<long> crlNumber = 1;      // absent: no cRLNumber extension
};

struct Crl {
  std::string pem;
  Bytes der;
};

// makeCrl: a v2 CRL issued by `issuer` listing the given serials.
Crl makeCrl(const Cert& issuer, const CrlOptions& options = {});
// The same with default times, revoking `revokedSerialsHex`.
Crl makeCrl(const Cert& issuer, const std::vector<std::string>& revokedSerialsHex);

// Time-stamp responses (RFC 3161) as a time-stamping authority would send
// them: a TimeStampResp whose token is CMS SignedData over a TSTInfo, signed
// by `tsa` with the ESS signing-certificate attribute. Built by hand rather
// than with OpenSSL's responder, which refuses to sign with a certificate
// that is unfit for time-stamping; tests of such a TSA need the token.
struct TimeStampOptions {
  Digest imprintDigest = Digest::Sha256;
  Bytes imprint;  // the digest of the time-stamped datum, e.g. digestOf(imprintDigest, datum)
  Time genTime = Time::fromNow(0);  // always encoded as GeneralizedTime
  std::string policy = oid::kTestPolicy;
  std::string serialHex = "01";
  // PKIStatus: 0 granted, 1 grantedWithMods, 2 rejection, 3 waiting, ...
  int status = 0;
  bool withToken = true;  // false: a status-only response
  Digest signatureDigest = Digest::Sha256;
  bool includeSignerCertificate = true;
  std::vector<Cert> extraCertificates;    // e.g. the TSA's intermediates
  std::optional<Key> signingKeyOverride;  // a token signature that does not verify
};

// OCSP responses (RFC 6960) built with OpenSSL's OCSP functions, for
// responses a responder process cannot be made to give (stale, from a
// responder its CA did not authorise, about another certificate).
enum class OcspStatus { Good, Revoked, Unknown };

struct OcspOptions {
  OcspStatus status = OcspStatus::Good;
  Time thisUpdate = Time::fromNow(-60);
  std::optional<Time> nextUpdate = Time::fromNow(kDay);  // absent: no nextUpdate
  Time revocationTime = Time::fromNow(-3600);            // with Revoked
  std::optional<int> reason;                             // with Revoked; absent: none
  // The CertID's serial instead of the certificate's (a response for
  // another certificate of the same issuer).
  std::string serialHexOverride;
  std::vector<Cert> extraCertificates;  // carried in the response
  bool spoilSignature = false;          // a signature that does not verify
};

// makeOcspResponse: a successful DER OCSPResponse about `subject` (issued
// by `issuer`), signed by `responder` (the issuer itself or a delegated
// responder, which is then carried in the response), identified by name.
Bytes makeOcspResponse(const Cert& subject, const Cert& issuer, const Cert& responder,
                       const OcspOptions& options = {});

Bytes digestOf(Digest digest, const Bytes& data);
// DER TimeStampResp.
Bytes makeTimeStampResponse(const Cert& tsa, const TimeStampOptions& options);

// TempDir: a fresh directory under the system temporary folder, removed with
// everything in it when the object is destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to path()/relativeName (creating parent folders) and
  // returns the full path.
  std::filesystem::path write(const std::string& relativeName, const std::string& content) const;
  std::filesystem::path write(const std::string& relativeName, const Bytes& content) const;

 private:
  std::filesystem::path path_;
};

// Writes `content` to `file` (truncating); throws on failure.
void writeFile(const std::filesystem::path& file, const std::string& content);
void writeFile(const std::filesystem::path& file, const Bytes& content);
Bytes readFile(const std::filesystem::path& file);

// Upper-case hex of `bytes`, no separators.
std::string toHex(const Bytes& bytes);

}  // namespace zy::testing
