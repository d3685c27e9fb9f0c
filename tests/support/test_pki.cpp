/*
 * Builds real X.509 certificates, CRLs, OCSP responses, RFC 3161 time-stamp responses and raw
 * signatures with OpenSSL, so that tests can shape each field. Option structs go in; the make
 * functions fill an OpenSSL object, sign it as the last change to its signed content, and hand out
 * a Cert, PEM or DER. Keys come from key(), which keeps them in a mutex-guarded map per process
 * and in an optional folder shared between processes. OpenSSL failures pass through check() and
 * checked(), which throw with the library's error queue attached.
 */
#include "test_pki.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/objects.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <unistd.h>

#include <cstdlib>
#include <foundation/openssl/unique_ptr.hpp>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>

namespace zy::testing {
namespace {

using foundation::openssl::UniquePtr;
// PKCS7_dataInit hands back a chain of BIOs, so every BIO here is freed as one.
using BioPtr = foundation::openssl::BioChain;
using PkeyCtxPtr = UniquePtr<EVP_PKEY_CTX>;
using MdCtxPtr = UniquePtr<EVP_MD_CTX>;
using BnPtr = UniquePtr<BIGNUM>;
using Asn1IntegerPtr = UniquePtr<ASN1_INTEGER>;
using Asn1TimePtr = UniquePtr<ASN1_TIME>;
using Asn1ObjectPtr = UniquePtr<ASN1_OBJECT>;
using Asn1OctetStringPtr = UniquePtr<ASN1_OCTET_STRING>;
using ExtensionPtr = UniquePtr<X509_EXTENSION>;
using X509CrlPtr = UniquePtr<X509_CRL>;
using RevokedPtr = UniquePtr<X509_REVOKED>;
using NamePtr = UniquePtr<X509_NAME>;

// Takes over the caller's reference; EVP_PKEY_free runs when the last shared_ptr goes, so copies
// of a Key can share one EVP_PKEY.
std::shared_ptr<EVP_PKEY> sharePkey(EVP_PKEY* p) { return {p, EVP_PKEY_free}; }
std::shared_ptr<X509> shareX509(X509* p) { return {p, X509_free}; }

// Empties OpenSSL's per-thread error queue into the message, oldest entry first. Draining it
// matters as much as the text: errors left behind would turn up in the message of the next,
// unrelated failure.
[[noreturn]] void fail(const std::string& what) {
  std::string text = "test PKI: " + what;
  unsigned long code = 0;
  while ((code = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += "; ";
    text += buf;
  }
  throw std::runtime_error(text);
}

// OpenSSL reports failure as 0 or as a negative number depending on the function, so both throw.
// Positive results other than 1 pass, which lets the same check accept the lengths returned by
// X509_sign or the i2d functions.
void check(int ok, const char* what) {
  if (ok <= 0) {
    fail(what);
  }
}

// Passes a non-null pointer through unchanged, so an allocation can be checked inside the
// constructor call of the smart pointer that will own it.
template <typename T>
T* checked(T* p, const char* what) {
  if (p == nullptr) {
    fail(what);
  }
  return p;
}

BioPtr memBio() { return BioPtr(checked(BIO_new(BIO_s_mem()), "BIO_new")); }

// BIO_get_mem_data lends a pointer into the BIO's own buffer, without a terminator. The text is
// therefore copied by length, and the copy outlives the BIO.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(len));
}

// Encodes in two passes: the call with a null buffer returns only the length, the second one
// writes. A length of 0 counts as a failure.
template <typename T>
Bytes toDer(int (*i2d)(const T*, unsigned char**), const T* object, const char* what) {
  int len = i2d(object, nullptr);
  check(len, what);
  Bytes out(static_cast<std::size_t>(len));
  // i2d moves the pointer it is given past the bytes written, so it gets a copy and `out` keeps
  // its start.
  unsigned char* p = out.data();
  check(i2d(object, &p), what);
  return out;
}

// The caller owns the returned object and must free it or hand it to a structure that does.
ASN1_OBJECT* objectFromText(const std::string& text) {
  // no_name = 1: only dotted OIDs, so a typo cannot pick some other name.
  return checked(OBJ_txt2obj(text.c_str(), 1), "OBJ_txt2obj");
}

// Adds `ext` to `cert`; X509_add_ext copies it.
void addExtension(X509* cert, X509_EXTENSION* ext) {
  check(X509_add_ext(cert, ext, -1), "X509_add_ext");
}

// Adds an extension given its d2i-able internal structure.
void addExtensionFromStruct(X509* cert, int nid, bool critical, void* value) {
  // The value is encoded to DER here, so the caller still owns and frees `value`.
  // X509V3_ADD_APPEND does not look for an extension of the same type, so calling twice yields two
  // of them.
  check(X509_add1_ext_i2d(cert, nid, value, critical ? 1 : 0, X509V3_ADD_APPEND),
        "X509_add1_ext_i2d");
}

void addBasicConstraints(X509* cert, const BasicConstraints& bc) {
  UniquePtr<BASIC_CONSTRAINTS> value(checked(BASIC_CONSTRAINTS_new(), "BASIC_CONSTRAINTS_new"));
  // 0xFF is the DER encoding of TRUE. FALSE is the default of this field and is left out of the
  // encoding, so a non-CA certificate without a path length gets an empty SEQUENCE.
  value->ca = bc.ca ? 0xFF : 0;
  // A path length of 0 is written and means that no further CA may follow below; an empty optional
  // leaves the field out, which means no limit.
  if (bc.pathLen) {
    // Owned by `value` from here on.
    value->pathlen = checked(ASN1_INTEGER_new(), "ASN1_INTEGER_new");
    check(ASN1_INTEGER_set(value->pathlen, *bc.pathLen), "ASN1_INTEGER_set");
  }
  addExtensionFromStruct(cert, NID_basic_constraints, bc.critical, value.get());
}

void addKeyUsage(X509* cert, const KeyUsage& ku) {
  UniquePtr<ASN1_BIT_STRING> bits(checked(ASN1_BIT_STRING_new(), "ASN1_BIT_STRING_new"));
  // Bit n of the mask becomes bit n of the ASN.1 BIT STRING, which counts from the most
  // significant end. A mask of (1u << 5) | (1u << 6) gives the content byte 0x04 | 0x02 = 0x06.
  // Key usage defines nine bits, 0 to 8; higher mask bits are ignored.
  for (int bit = 0; bit < 9; ++bit) {
    if ((ku.bits & (1u << bit)) != 0) {
      check(ASN1_BIT_STRING_set_bit(bits.get(), bit, 1), "ASN1_BIT_STRING_set_bit");
    }
  }
  addExtensionFromStruct(cert, NID_key_usage, ku.critical, bits.get());
}

void addExtendedKeyUsage(X509* cert, const std::vector<std::string>& oids, bool critical) {
  // EXTENDED_KEY_USAGE_free frees the OIDs with the stack.
  UniquePtr<EXTENDED_KEY_USAGE> eku(checked(sk_ASN1_OBJECT_new_null(), "sk_ASN1_OBJECT_new_null"));
  for (const auto& text : oids) {
    Asn1ObjectPtr obj(objectFromText(text));
    // Push first, release afterwards: if the push fails, check() throws while `obj` still owns the
    // OID and frees it.
    check(sk_ASN1_OBJECT_push(eku.get(), obj.get()), "sk_ASN1_OBJECT_push");
    obj.release();  // now owned by the stack
  }
  addExtensionFromStruct(cert, NID_ext_key_usage, critical, eku.get());
}

void addPolicies(X509* cert, const std::vector<std::string>& oids) {
  // CERTIFICATEPOLICIES_free frees the POLICYINFOs with the stack.
  UniquePtr<CERTIFICATEPOLICIES> policies(
      checked(sk_POLICYINFO_new_null(), "sk_POLICYINFO_new_null"));
  for (const auto& text : oids) {
    UniquePtr<POLICYINFO> info(checked(POLICYINFO_new(), "POLICYINFO_new"));
    // POLICYINFO_new already puts an object into policyid, so that one is let go before the field
    // is overwritten.
    ASN1_OBJECT_free(info->policyid);
    info->policyid = objectFromText(text);  // owned by `info`
    check(sk_POLICYINFO_push(policies.get(), info.get()), "sk_POLICYINFO_push");
    info.release();  // now owned by the stack
  }
  addExtensionFromStruct(cert, NID_certificate_policies, false, policies.get());
}

void addCrlDistributionPoint(X509* cert, const std::string& url) {
  // The string is parsed as OpenSSL configuration syntax, where a comma separates entries. The URL
  // must therefore not contain one, or its tail would be read as a further entry.
  std::string conf = "URI:" + url;
  ExtensionPtr ext(
      checked(X509V3_EXT_conf_nid(nullptr, nullptr, NID_crl_distribution_points, conf.c_str()),
              "X509V3_EXT_conf_nid(crlDistributionPoints)"));
  addExtension(cert, ext.get());
}

void addOcspResponder(X509* cert, const std::string& url) {
  // The part before the semicolon is the access method, the part after it the location. The same
  // configuration syntax applies as for the CRL distribution point, so a comma in the URL would
  // split it.
  std::string conf = "OCSP;URI:" + url;
  ExtensionPtr ext(checked(X509V3_EXT_conf_nid(nullptr, nullptr, NID_info_access, conf.c_str()),
                           "X509V3_EXT_conf_nid(authorityInfoAccess)"));
  addExtension(cert, ext.get());
}

void addUnknownCriticalExtension(X509* cert) {
  Asn1ObjectPtr obj(objectFromText(oid::kUnknownExtension));
  // Content: DER NULL, so the extension is well-formed yet meaningless.
  static const unsigned char kNull[] = {0x05, 0x00};
  Asn1OctetStringPtr value(checked(ASN1_OCTET_STRING_new(), "ASN1_OCTET_STRING_new"));
  check(ASN1_OCTET_STRING_set(value.get(), kNull, sizeof kNull), "ASN1_OCTET_STRING_set");
  // The third argument, 1, marks the extension critical. RFC 5280 makes a verifier reject a
  // certificate with a critical extension it does not recognise.
  ExtensionPtr ext(checked(X509_EXTENSION_create_by_OBJ(nullptr, obj.get(), 1, value.get()),
                           "X509_EXTENSION_create_by_OBJ"));
  addExtension(cert, ext.get());
}

// The bytes become the extension's content without being parsed, so a test can give a known OID a
// malformed value. Nothing stops it from repeating an extension added earlier from the other
// options.
void addRawExtension(X509* cert, const RawExtension& raw) {
  Asn1ObjectPtr obj(objectFromText(raw.oid.c_str()));
  Asn1OctetStringPtr value(checked(ASN1_OCTET_STRING_new(), "ASN1_OCTET_STRING_new"));
  check(ASN1_OCTET_STRING_set(value.get(), raw.value.data(), static_cast<int>(raw.value.size())),
        "ASN1_OCTET_STRING_set");
  ExtensionPtr ext(
      checked(X509_EXTENSION_create_by_OBJ(nullptr, obj.get(), raw.critical ? 1 : 0, value.get()),
              "X509_EXTENSION_create_by_OBJ"));
  addExtension(cert, ext.get());
}

// Needs the public key of `cert` to be set already, because "hash" computes the subject key
// identifier from it. The authority identifier is copied from the subject key identifier of
// `issuer`; with "keyid:always", an issuer that has none is an error.
void addKeyIdentifiers(X509* cert, X509* issuer) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ExtensionPtr ski(checked(X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_key_identifier, "hash"),
                           "X509V3_EXT_conf_nid(subjectKeyIdentifier)"));
  // Has to be in the certificate before the authority identifier is made: for a self-signed
  // certificate `issuer` is `cert` itself, and the lookup would otherwise find nothing.
  addExtension(cert, ski.get());
  ExtensionPtr aki(
      checked(X509V3_EXT_conf_nid(nullptr, &ctx, NID_authority_key_identifier, "keyid:always"),
              "X509V3_EXT_conf_nid(authorityKeyIdentifier)"));
  addExtension(cert, aki.get());
}

// Each pair becomes an RDN of its own, appended in the order given (-1 is the end, 0 starts a new
// RDN), so the order in the options is the order in the encoded name. Values are read as UTF-8,
// and a field name unknown to OpenSSL throws with that name in the message.
NamePtr buildName(const Name& name) {
  NamePtr out(checked(X509_NAME_new(), "X509_NAME_new"));
  for (const auto& [field, value] : name) {
    check(X509_NAME_add_entry_by_txt(out.get(), field.c_str(), MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(value.data()),
                                     static_cast<int>(value.size()), -1, 0),
          ("X509_NAME_add_entry_by_txt(" + field + ")").c_str());
  }
  return out;
}

// Turns hex text into a serial, or makes a random one when the text is empty. "1001" is read as
// hexadecimal and gives 4097. Also used for CRL entries, time-stamp serials and OCSP overrides, so
// an empty string in a list of revoked serials revokes a random number.
Asn1IntegerPtr serialFrom(const std::string& hex) {
  BIGNUM* raw = nullptr;
  if (hex.empty()) {
    // Random 127-bit positive serial: fits 16 DER bytes, top bit clear.
    BnPtr bn(checked(BN_new(), "BN_new"));
    check(BN_rand(bn.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "BN_rand");
    check(BN_add_word(bn.get(), 1), "BN_add_word");  // never zero
    raw = bn.release();
  } else {
    // `raw` is null here, so BN_hex2bn allocates the number. It returns how many digits it read,
    // and text that does not start with a hex digit gives 0 and throws.
    check(BN_hex2bn(&raw, hex.c_str()), "BN_hex2bn(serial)");
  }
  BnPtr bn(raw);
  return Asn1IntegerPtr(checked(BN_to_ASN1_INTEGER(bn.get(), nullptr), "BN_to_ASN1_INTEGER"));
}

void signWith(X509* cert, const Key& key, Digest digest) {
  // EVP_PKEY_ED25519 etc. would need a null digest; our key types all take one.
  check(X509_sign(cert, key.get(), evpDigest(digest)), "X509_sign");
}

}  // namespace

// The returned objects are OpenSSL's static method tables and are not freed. The throw after the
// switch is reached only by a value cast into the enum from outside its range.
const EVP_MD* evpDigest(Digest d) {
  switch (d) {
    case Digest::Md5:
      return EVP_md5();
    case Digest::Sha1:
      return EVP_sha1();
    case Digest::Sha224:
      return EVP_sha224();
    case Digest::Sha256:
      return EVP_sha256();
    case Digest::Sha384:
      return EVP_sha384();
    case Digest::Sha512:
      return EVP_sha512();
  }
  throw std::invalid_argument("test PKI: unknown digest");
}

// ---- Key ----

Key Key::generate(KeyType type) {
  // Stays null if no case matches or generation fails; checked() below turns both into an
  // exception. This makes a new key on each call, without the caches that key() uses.
  EVP_PKEY* raw = nullptr;
  switch (type) {
    case KeyType::Rsa1024:
    case KeyType::Rsa2048:
    case KeyType::Rsa3072:
    case KeyType::Rsa4096: {
      static const std::map<KeyType, unsigned> kBits = {{KeyType::Rsa1024, 1024},
                                                        {KeyType::Rsa2048, 2048},
                                                        {KeyType::Rsa3072, 3072},
                                                        {KeyType::Rsa4096, 4096}};
      raw = EVP_RSA_gen(kBits.at(type));
      break;
    }
    case KeyType::EcP256:
      raw = EVP_EC_gen("P-256");
      break;
  }
  return Key(type, sharePkey(checked(raw, "key generation")));
}

namespace {

// Classifies a loaded key by algorithm and size. An RSA size without its own case is reported as
// Rsa2048, and a key that is not RSA as EcP256, so the result is exact only for the sizes and the
// curve that generate() makes.
KeyType keyTypeOf(EVP_PKEY* pkey) {
  KeyType type = KeyType::EcP256;
  if (EVP_PKEY_get_base_id(pkey) == EVP_PKEY_RSA) {
    switch (EVP_PKEY_get_bits(pkey)) {
      case 1024:
        type = KeyType::Rsa1024;
        break;
      case 3072:
        type = KeyType::Rsa3072;
        break;
      case 4096:
        type = KeyType::Rsa4096;
        break;
      default:
        type = KeyType::Rsa2048;
        break;
    }
  }
  return type;
}

}  // namespace

Key Key::fromPrivateKeyPem(const std::string& pem) {
  // The BIO reads directly from `pem` without copying it, which is fine because it does not
  // outlive this call.
  BioPtr bio(checked(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), "BIO_new_mem_buf"));
  auto pkey = sharePkey(checked(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                "PEM_read_bio_PrivateKey"));
  // Read before the move, since `pkey` is empty afterwards.
  const KeyType type = keyTypeOf(pkey.get());
  return Key(type, std::move(pkey));
}

// Reads a SubjectPublicKeyInfo. The resulting Key has no private half, so it can serve as a
// certificate's subject key, but signing with it fails.
Key Key::fromPublicKeyDer(const Bytes& der) {
  const unsigned char* p = der.data();
  auto pkey =
      sharePkey(checked(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())), "d2i_PUBKEY"));
  const KeyType type = keyTypeOf(pkey.get());
  return Key(type, std::move(pkey));
}

int Key::bits() const { return EVP_PKEY_get_bits(pkey_.get()); }

std::string Key::privateKeyPem() const {
  BioPtr bio = memBio();
  // Without a cipher the key is written unencrypted, so fromPrivateKeyPem can read it back without
  // a passphrase. The disk cache relies on this round trip.
  check(PEM_write_bio_PrivateKey(bio.get(), pkey_.get(), nullptr, nullptr, 0, nullptr, nullptr),
        "PEM_write_bio_PrivateKey");
  return bioText(bio.get());
}

std::string Key::publicKeyPem() const {
  BioPtr bio = memBio();
  check(PEM_write_bio_PUBKEY(bio.get(), pkey_.get()), "PEM_write_bio_PUBKEY");
  return bioText(bio.get());
}

// Gives the whole SubjectPublicKeyInfo, algorithm included, which is the form fromPublicKeyDer
// reads.
Bytes Key::publicKeyDer() const { return toDer<EVP_PKEY>(i2d_PUBKEY, pkey_.get(), "i2d_PUBKEY"); }

namespace {

// These words are part of the cache file names, as in "rsa2048-10.pem" for index 10. After a
// change here, existing files are no longer found and new keys are made.
const char* keyTypeName(KeyType type) {
  switch (type) {
    case KeyType::Rsa1024:
      return "rsa1024";
    case KeyType::Rsa2048:
      return "rsa2048";
    case KeyType::Rsa3072:
      return "rsa3072";
    case KeyType::Rsa4096:
      return "rsa4096";
    case KeyType::EcP256:
      return "ecp256";
  }
  return "unknown";
}

// Folder of the on-disk key cache, or empty when there is none.
std::filesystem::path keyCacheDir() {
  // The dedicated variable wins over the build folder. One that is set but empty counts as unset,
  // so it falls through to ZY_BUILD_DIR instead of turning the cache off.
  if (const char* dir = std::getenv("ZY_TEST_KEY_CACHE"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  if (const char* build = std::getenv("ZY_BUILD_DIR"); build != nullptr && *build != '\0') {
    return std::filesystem::path(build) / "test-keys";
  }
  return {};
}

// A cached key file that is unreadable or of the wrong type counts as absent.
std::optional<Key> loadCachedKey(const std::filesystem::path& file, KeyType type) {
  std::error_code ec;
  // The error_code overload makes a missing file or an unreadable folder return false instead of
  // throwing.
  if (!std::filesystem::is_regular_file(file, ec)) {
    return std::nullopt;
  }
  try {
    Bytes pem = readFile(file);
    Key k = Key::fromPrivateKeyPem(std::string(pem.begin(), pem.end()));
    if (k.type() == type) {
      return k;
    }
  } catch (const std::exception&) {
  }
  // Leaves no OpenSSL errors from a failed load in the queue, where fail() would add them to the
  // message of a later problem.
  ERR_clear_error();
  return std::nullopt;
}

// Keys do not expire, so they are kept across test processes (CTest starts
// one process per test case, and RSA generation dominates their run time).
// Only certificates are made fresh each time. The first process to publish
// a key file wins: link() refuses to replace an existing name, so every
// process ends up with the same key for one (type, index).
Key loadOrGenerateKey(KeyType type, int index) {
  std::filesystem::path dir = keyCacheDir();
  if (dir.empty()) {
    return Key::generate(type);
  }
  std::filesystem::path file =
      dir / (std::string(keyTypeName(type)) + "-" + std::to_string(index) + ".pem");
  if (auto cached = loadCachedKey(file, type)) {
    // The usual path once the cache is filled: no key is generated and nothing is written.
    return *cached;
  }
  Key fresh = Key::generate(type);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The temporary file lies in the cache folder itself because link() works only within one file
  // system.
  std::string temp = (dir / "key-XXXXXX").string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    return fresh;  // no cache then; the key is still good for this process
  }
  std::string pem = fresh.privateKeyPem();
  // The file gets its final name only after it is written and closed, so another process looking
  // for that name does not find a half-written key.
  bool written = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
  written = ::close(fd) == 0 && written;
  bool published = written && ::link(temp.c_str(), file.c_str()) == 0;
  ::unlink(temp.c_str());
  // link() also fails when the name already exists, which is how a lost race shows. The key on
  // disk then replaces the fresh one; if none can be loaded, the fresh key still serves this
  // process.
  if (!published) {
    if (auto other = loadCachedKey(file, type)) {
      return *other;  // another process was first
    }
  }
  return fresh;
}

}  // namespace

// Returns the same key for the same (type, index) throughout the process, looking first in the
// map, then on disk, and generating last. Certificates that share type and index therefore share a
// key, so a test that needs distinct keys must pick distinct indexes.
const Key& key(KeyType type, int index) {
  // Keys live in the map until exit; std::map never moves its nodes, so the
  // returned references stay valid while other threads add keys.
  static std::mutex mutex;
  static std::map<std::pair<KeyType, int>, Key> cache;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find({type, index});
    if (it != cache.end()) {
      return it->second;
    }
  }
  // Made outside the lock: RSA-4096 can take a second, and other threads
  // may want other keys meanwhile. The first key stored wins, so all
  // threads see one key.
  Key made = loadOrGenerateKey(type, index);
  // Another thread may have stored this key while the lock was free. emplace then leaves the
  // existing entry alone and `.first` points to it, so the key made here is dropped.
  std::lock_guard<std::mutex> lock(mutex);
  return cache.emplace(std::make_pair(type, index), std::move(made)).first->second;
}

// ---- Time ----

void Time::applyTo(ASN1_TIME* out) const {
  switch (kind_) {
    case Kind::Relative:
      // The null time argument means the current time, so a relative value is resolved at each
      // call and not when the Time was made. Applying the same Time twice can give results a
      // second apart.
      checked(X509_time_adj_ex(out, 0, static_cast<long>(value_), nullptr), "X509_time_adj_ex");
      return;
    case Kind::Absolute:
      checked(ASN1_TIME_set(out, static_cast<std::time_t>(value_)), "ASN1_TIME_set");
      return;
    case Kind::Text:
      // ASN1_TIME_set_string picks UTCTime or GeneralizedTime by length.
      check(ASN1_TIME_set_string(out, text_.c_str()), "ASN1_TIME_set_string");
      return;
  }
}

// ---- CertOptions presets ----

CertOptions CertOptions::rootCa(const std::string& commonName) {
  // The presets use fixed key indexes so that the levels of a chain get different keys: 0 here, 1
  // + n for intermediates, 10 for the code-signing leaf and 20 for the time-stamping leaf.
  // Validity is nested as well: the root starts 30 days ago and runs ten years, an intermediate
  // starts 20 days ago and runs five.
  CertOptions o;
  o.subject = {{"C", "DE"}, {"O", "Test PKI"}, {"CN", commonName}};
  o.keyIndex = 0;
  o.notBefore = Time::fromNow(-30 * kDay);
  o.notAfter = Time::fromNow(10 * 365 * kDay);
  o.basicConstraints = BasicConstraints{true, std::nullopt, true};
  o.keyUsage = KeyUsage{kKeyCertSign | kCrlSign, true};
  return o;
}

CertOptions CertOptions::intermediateCa(const std::string& commonName, int n) {
  CertOptions o;
  o.subject = {{"C", "DE"}, {"O", "Test PKI"}, {"CN", commonName}};
  // n = 0 gives index 1 and n = 8 gives index 9. From n = 9 on, the index reaches 10, the leaf's,
  // and with the same key type both would have the same key.
  o.keyIndex = 1 + n;
  o.notBefore = Time::fromNow(-20 * kDay);
  o.notAfter = Time::fromNow(5 * 365 * kDay);
  o.basicConstraints = BasicConstraints{true, std::nullopt, true};
  o.keyUsage = KeyUsage{kKeyCertSign | kCrlSign, true};
  return o;
}

CertOptions CertOptions::codeSigningLeaf(const std::string& commonName) {
  CertOptions o;
  o.subject = {{"C", "DE"}, {"O", "Test PKI"}, {"OU", "Code Signing"}, {"CN", commonName}};
  o.keyIndex = 10;
  o.basicConstraints = BasicConstraints{false, std::nullopt, true};
  o.keyUsage = KeyUsage{kDigitalSignature, true};
  o.extendedKeyUsages = {oid::kCodeSigning};
  return o;
}

// ---- Cert ----

Cert::Cert(X509* x509, Key key) : x509_(nullptr), key_(std::move(key)) {
  // Takes a reference of its own, so the caller keeps and frees its own. The member is still null
  // at this point, so a failure here leaves nothing to release.
  check(X509_up_ref(x509), "X509_up_ref");
  x509_ = shareX509(x509);  // owns the reference taken above
}

std::string Cert::pem() const {
  BioPtr bio = memBio();
  check(PEM_write_bio_X509(bio.get(), x509_.get()), "PEM_write_bio_X509");
  return bioText(bio.get());
}

Bytes Cert::der() const { return toDer<X509>(i2d_X509, x509_.get(), "i2d_X509"); }

Bytes Cert::fingerprint(Digest d) const {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  check(X509_digest(x509_.get(), evpDigest(d), md, &len), "X509_digest");
  return Bytes(md, md + len);
}

// Upper-case hex with two digits per byte, so a serial made from "1" comes back as "01". Compare
// with that form, not with the text that went into the options.
std::string Cert::serialHex() const {
  BnPtr bn(checked(ASN1_INTEGER_to_BN(X509_get0_serialNumber(x509_.get()), nullptr),
                   "ASN1_INTEGER_to_BN"));
  const foundation::openssl::OpenSSLString text(checked(BN_bn2hex(bn.get()), "BN_bn2hex"));
  return text.get();
}

namespace {

// ASN1_TIME_diff splits the distance into whole days and remaining seconds, both with the same
// sign. Two days and five seconds after the epoch gives 2 * kDay + 5; widening `days` before the
// multiplication keeps distant dates from overflowing int.
std::int64_t secondsSinceEpoch(const ASN1_TIME* t) {
  Asn1TimePtr epoch(checked(ASN1_TIME_set(nullptr, 0), "ASN1_TIME_set"));
  int days = 0;
  int seconds = 0;
  check(ASN1_TIME_diff(&days, &seconds, epoch.get(), t), "ASN1_TIME_diff");
  return static_cast<std::int64_t>(days) * kDay + seconds;
}

}  // namespace

std::int64_t Cert::notBeforeEpoch() const {
  return secondsSinceEpoch(X509_get0_notBefore(x509_.get()));
}

std::int64_t Cert::notAfterEpoch() const {
  return secondsSinceEpoch(X509_get0_notAfter(x509_.get()));
}

// Without an issuer the certificate is self-signed: its own subject is the issuer name and its own
// key signs. The signature covers all fields and extensions, so anything new has to be set before
// signWith. The option values are not checked against each other, which lets tests make
// contradictory certificates.
Cert makeCert(const CertOptions& o, const Cert* issuer) {
  const Key& subjectKey = o.key ? *o.key : key(o.keyType, o.keyIndex);
  UniquePtr<X509> cert(checked(X509_new(), "X509_new"));
  // X.509 stores the version as one less than its name: version 3 is encoded as 2.
  check(X509_set_version(cert.get(), o.version - 1), "X509_set_version");

  Asn1IntegerPtr serial = serialFrom(o.serialHex);
  check(X509_set_serialNumber(cert.get(), serial.get()), "X509_set_serialNumber");

  NamePtr subject = buildName(o.subject);
  check(X509_set_subject_name(cert.get(), subject.get()), "X509_set_subject_name");
  // The issuer name is copied from the issuer's subject, so the two match exactly, as path
  // building by name requires.
  check(X509_set_issuer_name(cert.get(),
                             issuer ? X509_get_subject_name(issuer->x509()) : subject.get()),
        "X509_set_issuer_name");

  o.notBefore.applyTo(X509_getm_notBefore(cert.get()));
  o.notAfter.applyTo(X509_getm_notAfter(cert.get()));
  check(X509_set_pubkey(cert.get(), subjectKey.get()), "X509_set_pubkey");

  if (o.basicConstraints) {
    addBasicConstraints(cert.get(), *o.basicConstraints);
  }
  if (o.keyUsage) {
    addKeyUsage(cert.get(), *o.keyUsage);
  }
  if (!o.extendedKeyUsages.empty()) {
    addExtendedKeyUsage(cert.get(), o.extendedKeyUsages, o.extendedKeyUsageCritical);
  }
  if (!o.policies.empty()) {
    addPolicies(cert.get(), o.policies);
  }
  if (o.crlDistributionPointUrl) {
    addCrlDistributionPoint(cert.get(), *o.crlDistributionPointUrl);
  }
  if (o.ocspResponderUrl) {
    addOcspResponder(cert.get(), *o.ocspResponderUrl);
  }
  if (o.keyIdentifiers) {
    // For a self-signed certificate the issuer is the certificate itself.
    addKeyIdentifiers(cert.get(), issuer ? issuer->x509() : cert.get());
  }
  if (o.unknownCriticalExtension) {
    addUnknownCriticalExtension(cert.get());
  }
  for (const RawExtension& raw : o.rawExtensions) {
    addRawExtension(cert.get(), raw);
  }

  // An override signs with another key while issuer name and key identifiers still point to the
  // issuer, which gives a certificate whose signature does not verify under the issuer's key.
  const Key& signer = o.signingKeyOverride ? *o.signingKeyOverride
                      : issuer             ? issuer->key()
                                           : subjectKey;
  signWith(cert.get(), signer, o.digest);
  // The Cert carries the subject's key and not the signer's, so it can itself be passed as issuer
  // to the next makeCert or makeCrl call.
  return Cert(cert.get(), subjectKey);  // takes its own reference
}

// ---- Hierarchy ----

std::string Hierarchy::chainPem(bool withLeaf, bool withRoot) const {
  std::string out;
  if (withLeaf) {
    out += leaf.pem();
  }
  // Intermediates are stored from the root downwards, and the loop reverses them so that each
  // certificate is followed by its issuer. For {A, B}, with A issued by the root, the order is
  // leaf, B, A, root.
  for (auto it = intermediates.rbegin(); it != intermediates.rend(); ++it) {
    out += it->pem();
  }
  if (withRoot) {
    out += root.pem();
  }
  return out;
}

Hierarchy makeHierarchy(const HierarchyOptions& options) {
  Cert root = makeCert(options.root);
  std::vector<Cert> intermediates;
  const Cert* issuer = &root;
  for (const auto& o : options.intermediates) {
    intermediates.push_back(makeCert(o, issuer));
    // Set again after each push_back: growing the vector may move its elements, which would leave
    // the earlier pointer dangling. makeCert has finished with the old pointer by the time
    // push_back runs. With no intermediates it stays on the root, which then issues the leaf.
    issuer = &intermediates.back();
  }
  Cert leaf = makeCert(options.leaf, issuer);
  return Hierarchy{std::move(root), std::move(intermediates), std::move(leaf)};
}

// ---- signData ----

Bytes signData(const Key& key, Digest digest, const Bytes& data) {
  MdCtxPtr ctx(checked(EVP_MD_CTX_new(), "EVP_MD_CTX_new"));
  EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx
  // The parameter `key` hides the function key() in this body. Padding has to be chosen between
  // this call and the first EVP_DigestSign.
  check(EVP_DigestSignInit(ctx.get(), &pctx, evpDigest(digest), nullptr, key.get()),
        "EVP_DigestSignInit");
  if (EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA) {
    check(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING), "EVP_PKEY_CTX_set_rsa_padding");
  }
  // The first call, without a buffer, only returns the largest possible size. An ECDSA signature
  // is DER-encoded and varies in length: for P-256 up to 72 bytes are reserved and often 70 or 71
  // used, so the buffer is cut to the length the second call reports.
  std::size_t len = 0;
  check(EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size()), "EVP_DigestSign");
  Bytes sig(len);
  check(EVP_DigestSign(ctx.get(), sig.data(), &len, data.data(), data.size()), "EVP_DigestSign");
  sig.resize(len);
  return sig;
}

// ---- CRL ----

Crl makeCrl(const Cert& issuer, const CrlOptions& o) {
  // Fills a version 2 CRL, the version that allows extensions, then sorts and signs it. Date,
  // reason and invalidity date come from the shared options, so the entries of one CRL differ only
  // in their serials.
  X509CrlPtr crl(checked(X509_CRL_new(), "X509_CRL_new"));
  check(X509_CRL_set_version(crl.get(), X509_CRL_VERSION_2), "X509_CRL_set_version");
  check(X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuer.x509())),
        "X509_CRL_set_issuer_name");

  Asn1TimePtr thisUpdate(checked(ASN1_TIME_new(), "ASN1_TIME_new"));
  o.thisUpdate.applyTo(thisUpdate.get());
  check(X509_CRL_set1_lastUpdate(crl.get(), thisUpdate.get()), "X509_CRL_set1_lastUpdate");
  // Without a value the field is left out of the CRL altogether.
  if (o.nextUpdate) {
    Asn1TimePtr nextUpdate(checked(ASN1_TIME_new(), "ASN1_TIME_new"));
    o.nextUpdate->applyTo(nextUpdate.get());
    check(X509_CRL_set1_nextUpdate(crl.get(), nextUpdate.get()), "X509_CRL_set1_nextUpdate");
  }

  for (const auto& hex : o.revokedSerialsHex) {
    RevokedPtr entry(checked(X509_REVOKED_new(), "X509_REVOKED_new"));
    Asn1IntegerPtr serial = serialFrom(hex);
    check(X509_REVOKED_set_serialNumber(entry.get(), serial.get()),
          "X509_REVOKED_set_serialNumber");
    Asn1TimePtr revoked(checked(ASN1_TIME_new(), "ASN1_TIME_new"));
    (o.revocationDate ? *o.revocationDate : o.thisUpdate).applyTo(revoked.get());
    check(X509_REVOKED_set_revocationDate(entry.get(), revoked.get()),
          "X509_REVOKED_set_revocationDate");
    if (o.reason) {
      UniquePtr<ASN1_ENUMERATED> reason(checked(ASN1_ENUMERATED_new(), "ASN1_ENUMERATED_new"));
      check(ASN1_ENUMERATED_set(reason.get(), *o.reason), "ASN1_ENUMERATED_set");
      check(X509_REVOKED_add1_ext_i2d(entry.get(), NID_crl_reason, reason.get(), 0,
                                      X509V3_ADD_DEFAULT),
            "X509_REVOKED_add1_ext_i2d");
    }
    if (o.invalidityDate) {
      // GeneralizedTime, as RFC 5280 5.3.2 requires.
      Asn1TimePtr at(checked(ASN1_TIME_new(), "ASN1_TIME_new"));
      o.invalidityDate->applyTo(at.get());
      UniquePtr<ASN1_GENERALIZEDTIME> invalidity(
          checked(ASN1_TIME_to_generalizedtime(at.get(), nullptr), "ASN1_TIME_to_generalizedtime"));
      check(X509_REVOKED_add1_ext_i2d(entry.get(), NID_invalidity_date, invalidity.get(), 0,
                                      X509V3_ADD_DEFAULT),
            "X509_REVOKED_add1_ext_i2d");
    }
    // Puts the given bytes into the extension unparsed, for values the typed path above cannot
    // produce. It is independent of `invalidityDate`: with both set, the entry carries the
    // extension twice.
    if (o.rawInvalidityDate) {
      Asn1OctetStringPtr value(checked(ASN1_OCTET_STRING_new(), "ASN1_OCTET_STRING_new"));
      check(ASN1_OCTET_STRING_set(value.get(), o.rawInvalidityDate->data(),
                                  static_cast<int>(o.rawInvalidityDate->size())),
            "ASN1_OCTET_STRING_set");
      ExtensionPtr extension(
          checked(X509_EXTENSION_create_by_NID(nullptr, NID_invalidity_date, 0, value.get()),
                  "X509_EXTENSION_create_by_NID"));
      check(X509_REVOKED_add_ext(entry.get(), extension.get(), -1), "X509_REVOKED_add_ext");
    }
    // Takes ownership only on success, so `entry` is released after the check and still frees the
    // entry if it throws.
    check(X509_CRL_add0_revoked(crl.get(), entry.get()), "X509_CRL_add0_revoked");
    entry.release();  // now owned by the CRL
  }
  // Orders the entries by serial number. This changes the encoded list, so it has to come before
  // the signature.
  check(X509_CRL_sort(crl.get()), "X509_CRL_sort");
  if (o.crlNumber) {
    Asn1IntegerPtr number(checked(ASN1_INTEGER_new(), "ASN1_INTEGER_new"));
    check(ASN1_INTEGER_set(number.get(), *o.crlNumber), "ASN1_INTEGER_set");
    check(X509_CRL_add1_ext_i2d(crl.get(), NID_crl_number, number.get(), 0, 0),
          "X509_CRL_add1_ext_i2d(cRLNumber)");
  }

  // An override keeps the issuer's name on the CRL but signs with a different key, so the
  // signature does not verify under the issuer.
  const Key& signer = o.signingKeyOverride ? *o.signingKeyOverride : issuer.key();
  check(X509_CRL_sign(crl.get(), signer.get(), evpDigest(o.digest)), "X509_CRL_sign");

  Crl out;
  BioPtr bio = memBio();
  check(PEM_write_bio_X509_CRL(bio.get(), crl.get()), "PEM_write_bio_X509_CRL");
  out.pem = bioText(bio.get());
  out.der = toDer<X509_CRL>(i2d_X509_CRL, crl.get(), "i2d_X509_CRL");
  return out;
}

Crl makeCrl(const Cert& issuer, const std::vector<std::string>& revokedSerialsHex) {
  CrlOptions o;
  o.revokedSerialsHex = revokedSerialsHex;
  return makeCrl(issuer, o);
}

// ---- time-stamp responses ----

CertOptions CertOptions::timeStampingLeaf(const std::string& commonName) {
  // Starts from the code-signing leaf and replaces what differs. RFC 3161 wants the extended key
  // usage of a time-stamping certificate to be critical and to hold only the time-stamping
  // purpose, hence the assignment that drops the code-signing OID.
  CertOptions o = CertOptions::codeSigningLeaf(commonName);
  o.subject = {{"C", "DE"}, {"O", "Test PKI"}, {"OU", "Time Stamping"}, {"CN", commonName}};
  o.keyIndex = 20;
  o.extendedKeyUsages = {oid::kTimeStamping};
  o.extendedKeyUsageCritical = true;
  return o;
}

Bytes digestOf(Digest digest, const Bytes& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  check(EVP_Digest(data.data(), data.size(), md, &len, evpDigest(digest), nullptr), "EVP_Digest");
  return Bytes(md, md + len);
}

namespace {

using TstInfoPtr = UniquePtr<TS_TST_INFO>;
using MsgImprintPtr = UniquePtr<TS_MSG_IMPRINT>;
using AlgorPtr = UniquePtr<X509_ALGOR>;
using Pkcs7Ptr = UniquePtr<PKCS7>;
using TsRespPtr = UniquePtr<TS_RESP>;
using StatusInfoPtr = UniquePtr<TS_STATUS_INFO>;
using SigningCertPtr = UniquePtr<ESS_SIGNING_CERT>;
using Asn1StringPtr = UniquePtr<ASN1_STRING>;

TstInfoPtr makeTstInfo(const TimeStampOptions& o) {
  // The TS setters used here store copies, so the local objects can be freed on return.
  TstInfoPtr tst(checked(TS_TST_INFO_new(), "TS_TST_INFO_new"));
  check(TS_TST_INFO_set_version(tst.get(), 1), "TS_TST_INFO_set_version");
  Asn1ObjectPtr policy(objectFromText(o.policy));
  check(TS_TST_INFO_set_policy_id(tst.get(), policy.get()), "TS_TST_INFO_set_policy_id");

  AlgorPtr algorithm(checked(X509_ALGOR_new(), "X509_ALGOR_new"));
  X509_ALGOR_set_md(algorithm.get(), evpDigest(o.imprintDigest));
  MsgImprintPtr imprint(checked(TS_MSG_IMPRINT_new(), "TS_MSG_IMPRINT_new"));
  check(TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()), "TS_MSG_IMPRINT_set_algo");
  // The imprint is taken as given and is neither computed from data nor compared with the length
  // of `imprintDigest`. Use digestOf with the same digest to get a matching one.
  Bytes digest = o.imprint;  // TS_MSG_IMPRINT_set_msg copies, yet takes a non-const pointer
  check(TS_MSG_IMPRINT_set_msg(imprint.get(), digest.data(), static_cast<int>(digest.size())),
        "TS_MSG_IMPRINT_set_msg");
  check(TS_TST_INFO_set_msg_imprint(tst.get(), imprint.get()), "TS_TST_INFO_set_msg_imprint");

  Asn1IntegerPtr serial = serialFrom(o.serialHex);
  check(TS_TST_INFO_set_serial(tst.get(), serial.get()), "TS_TST_INFO_set_serial");

  Asn1TimePtr time(checked(ASN1_TIME_new(), "ASN1_TIME_new"));
  o.genTime.applyTo(time.get());
  // genTime must be a GeneralizedTime, while an ASN1_TIME for a year from 1950 to 2049 is normally
  // a UTCTime with a two-digit year. The conversion writes the year in full.
  UniquePtr<ASN1_GENERALIZEDTIME> genTime(
      checked(ASN1_TIME_to_generalizedtime(time.get(), nullptr), "ASN1_TIME_to_generalizedtime"));
  check(TS_TST_INFO_set_time(tst.get(), genTime.get()), "TS_TST_INFO_set_time");
  return tst;
}

// SignedData with eContentType id-ct-TSTInfo (RFC 3161 2.4.2).
Pkcs7Ptr signTstInfo(const Cert& tsa, const TimeStampOptions& o, const TS_TST_INFO* tst) {
  // The order matters: type, certificates and signer first, then the signed attributes, then the
  // content, and last PKCS7_dataInit, the write and PKCS7_dataFinal. The digests are set up from
  // the signers present at PKCS7_dataInit, and PKCS7_dataFinal signs the attributes present by
  // then.
  Pkcs7Ptr p7(checked(PKCS7_new(), "PKCS7_new"));
  check(PKCS7_set_type(p7.get(), NID_pkcs7_signed), "PKCS7_set_type");
  // Leaving the certificate out does not change the signer info, which still names the signer by
  // issuer and serial. A verifier then has to get the certificate from elsewhere.
  if (o.includeSignerCertificate) {
    check(PKCS7_add_certificate(p7.get(), tsa.x509()), "PKCS7_add_certificate");
  }
  for (const auto& c : o.extraCertificates) {
    check(PKCS7_add_certificate(p7.get(), c.x509()), "PKCS7_add_certificate");
  }
  const Key& signer = o.signingKeyOverride ? *o.signingKeyOverride : tsa.key();
  // Owned by p7.
  PKCS7_SIGNER_INFO* si =
      checked(PKCS7_add_signature(p7.get(), tsa.x509(), signer.get(), evpDigest(o.signatureDigest)),
              "PKCS7_add_signature");
  check(PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                   OBJ_nid2obj(NID_id_smime_ct_TSTInfo)),
        "PKCS7_add_signed_attribute(contentType)");

  // The signingCertificate attribute binds the signature to one certificate through its SHA-1
  // hash; the last argument, 1, adds issuer name and serial. It describes `tsa` even when another
  // key signs.
  SigningCertPtr essCert(checked(OSSL_ESS_signing_cert_new_init(tsa.x509(), nullptr, 1),
                                 "OSSL_ESS_signing_cert_new_init"));
  Bytes essDer =
      toDer<ESS_SIGNING_CERT>(i2d_ESS_SIGNING_CERT, essCert.get(), "i2d_ESS_SIGNING_CERT");
  // A value of type V_ASN1_SEQUENCE holds the complete encoding, tag and length included, so the
  // DER goes in as it is.
  Asn1StringPtr essSeq(checked(ASN1_STRING_new(), "ASN1_STRING_new"));
  check(ASN1_STRING_set(essSeq.get(), essDer.data(), static_cast<int>(essDer.size())),
        "ASN1_STRING_set");
  check(PKCS7_add_signed_attribute(si, NID_id_smime_aa_signingCertificate, V_ASN1_SEQUENCE,
                                   essSeq.get()),
        "PKCS7_add_signed_attribute(signingCertificate)");
  essSeq.release();  // now owned by the attribute

  // The encapsulated content is of a type PKCS7_content_new does not know,
  // so it is built as "other" content: an empty OCTET STRING that
  // PKCS7_dataFinal fills with the DER TSTInfo.
  Pkcs7Ptr inner(checked(PKCS7_new(), "PKCS7_new"));
  UniquePtr<ASN1_TYPE> other(checked(ASN1_TYPE_new(), "ASN1_TYPE_new"));
  ASN1_TYPE_set(other.get(), V_ASN1_OCTET_STRING,
                checked(ASN1_OCTET_STRING_new(), "ASN1_OCTET_STRING_new"));  // owned by other
  check(PKCS7_set0_type_other(inner.get(), NID_id_smime_ct_TSTInfo, other.get()),
        "PKCS7_set0_type_other");
  other.release();  // now owned by inner
  check(PKCS7_set_content(p7.get(), inner.get()), "PKCS7_set_content");
  inner.release();  // now owned by p7
  // What is written to this BIO is hashed on its way into memory. PKCS7_dataFinal puts that hash
  // into the messageDigest attribute, signs the attributes and stores the written bytes as the
  // content.
  BioPtr content(checked(PKCS7_dataInit(p7.get(), nullptr), "PKCS7_dataInit"));
  check(i2d_TS_TST_INFO_bio(content.get(), tst), "i2d_TS_TST_INFO_bio");
  check(PKCS7_dataFinal(p7.get(), content.get()), "PKCS7_dataFinal");
  return p7;
}

}  // namespace

// Status and token are independent options, so a test can combine a rejection with a token or a
// granted status with none. Without a token the response holds only the status.
Bytes makeTimeStampResponse(const Cert& tsa, const TimeStampOptions& o) {
  TsRespPtr resp(checked(TS_RESP_new(), "TS_RESP_new"));
  StatusInfoPtr status(checked(TS_STATUS_INFO_new(), "TS_STATUS_INFO_new"));
  check(TS_STATUS_INFO_set_status(status.get(), o.status), "TS_STATUS_INFO_set_status");
  check(TS_RESP_set_status_info(resp.get(), status.get()), "TS_RESP_set_status_info");  // copies
  if (o.withToken) {
    TstInfoPtr tst = makeTstInfo(o);
    Pkcs7Ptr token = signTstInfo(tsa, o, tst.get());
    // The token must exist before this call, because signTstInfo only borrows `tst`. The response
    // keeps the decoded TSTInfo beside the token, and only the token goes into the encoding.
    TS_RESP_set_tst_info(resp.get(), token.release(), tst.release());  // takes both
  }
  return toDer<TS_RESP>(i2d_TS_RESP, resp.get(), "i2d_TS_RESP");
}

// ---- files ----

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place and creates the folder in the same step, so
  // `pattern` holds the real path afterwards and parallel tests get different folders.
  std::string pattern = (std::filesystem::temp_directory_path() / "zy-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("test PKI: cannot create a temporary folder from " + pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed clean-up from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& relativeName,
                                     const std::string& content) const {
  // Subfolders are created as needed, so "a/b.pem" also makes "a". The name has to be relative:
  // joining an absolute path would replace `path_` and write outside the temporary folder.
  auto file = path_ / relativeName;
  std::filesystem::create_directories(file.parent_path());
  writeFile(file, content);
  return file;
}

std::filesystem::path TempDir::write(const std::string& relativeName, const Bytes& content) const {
  return write(relativeName, std::string(content.begin(), content.end()));
}

void writeFile(const std::filesystem::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // A stream that failed to open ignores the write and stays in the failed state, so this one test
  // also covers a missing folder.
  if (!out) {
    throw std::runtime_error("test PKI: cannot write " + file.string());
  }
}

void writeFile(const std::filesystem::path& file, const Bytes& content) {
  writeFile(file, std::string(content.begin(), content.end()));
}

Bytes readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw std::runtime_error("test PKI: cannot read " + file.string());
  }
  // istreambuf_iterator reads the raw characters without skipping white space, so binary content
  // arrives unchanged. An empty file gives an empty Bytes.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string toHex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High half first: 0x0A becomes "0A" and 0xF3 becomes "F3". The leading zero is kept, so the
    // text has two digits per byte.
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

Bytes makeOcspResponse(const Cert& subject, const Cert& issuer, const Cert& responder,
                       const OcspOptions& o) {
  // The identifier consists of SHA-1 hashes of the issuer's name and key plus the subject's
  // serial. It is what a client matches with the certificate it asked about.
  UniquePtr<OCSP_CERTID> id(
      checked(OCSP_cert_to_id(EVP_sha1(), subject.x509(), issuer.x509()), "OCSP_cert_to_id"));
  if (!o.serialHexOverride.empty()) {
    Asn1IntegerPtr serial = serialFrom(o.serialHexOverride);
    // OCSP_id_get0_info lends the serial inside `id`; copying over it changes the identifier in
    // place. The response then speaks about another certificate of the same issuer.
    ASN1_INTEGER* idSerial = nullptr;
    check(OCSP_id_get0_info(nullptr, nullptr, nullptr, &idSerial, id.get()), "OCSP_id_get0_info");
    check(ASN1_STRING_copy(idSerial, serial.get()), "ASN1_STRING_copy");
  }
  UniquePtr<OCSP_BASICRESP> basic(checked(OCSP_BASICRESP_new(), "OCSP_BASICRESP_new"));
  Asn1TimePtr thisUpdate(checked(ASN1_TIME_new(), "ASN1_TIME_new"));
  o.thisUpdate.applyTo(thisUpdate.get());
  Asn1TimePtr nextUpdate;
  if (o.nextUpdate) {
    nextUpdate.reset(checked(ASN1_TIME_new(), "ASN1_TIME_new"));
    o.nextUpdate->applyTo(nextUpdate.get());
  }
  Asn1TimePtr revoked(checked(ASN1_TIME_new(), "ASN1_TIME_new"));
  o.revocationTime.applyTo(revoked.get());
  // OCSP wants GeneralizedTime throughout.
  const auto generalized = [](ASN1_TIME* t) {
    return UniquePtr<ASN1_GENERALIZEDTIME>(
        checked(ASN1_TIME_to_generalizedtime(t, nullptr), "ASN1_TIME_to_generalizedtime"));
  };
  auto thisGen = generalized(thisUpdate.get());
  // Left null when there is no nextUpdate, and OCSP_basic_add1_status then omits the field.
  UniquePtr<ASN1_GENERALIZEDTIME> nextGen;
  if (nextUpdate) {
    nextGen = generalized(nextUpdate.get());
  }
  auto revokedGen = generalized(revoked.get());
  const int status = o.status == OcspStatus::Good      ? V_OCSP_CERTSTATUS_GOOD
                     : o.status == OcspStatus::Revoked ? V_OCSP_CERTSTATUS_REVOKED
                                                       : V_OCSP_CERTSTATUS_UNKNOWN;
  // A revocation time is passed only for the revoked status, which requires one.
  // OCSP_REVOKED_STATUS_NOSTATUS means that no reason is recorded, and for the other statuses
  // OpenSSL does not use the reason.
  checked(OCSP_basic_add1_status(basic.get(), id.get(), status,
                                 o.reason ? *o.reason : OCSP_REVOKED_STATUS_NOSTATUS,
                                 status == V_OCSP_CERTSTATUS_REVOKED ? revokedGen.get() : nullptr,
                                 thisGen.get(), nextGen.get()),
          "OCSP_basic_add1_status");
  // A responder other than the issuer's own certificate needs its certificate in the response, so
  // that a client can check the delegation. When the issuer signs itself, OCSP_NOCERTS leaves out
  // its certificate and `extraCertificates` too.
  const bool delegated = X509_cmp(responder.x509(), issuer.x509()) != 0;
  foundation::openssl::OwnedX509Stack extra(checked(sk_X509_new_null(), "sk_X509_new_null"));
  for (const Cert& cert : o.extraCertificates) {
    // The flag adds a reference for the stack, so freeing the stack leaves the Cert objects
    // intact.
    check(X509_add_cert(extra.get(), cert.x509(), X509_ADD_FLAG_UP_REF), "X509_add_cert");
  }
  check(OCSP_basic_sign(basic.get(), responder.x509(), responder.key().get(), EVP_sha256(),
                        extra.get(), delegated ? 0 : OCSP_NOCERTS),
        "OCSP_basic_sign");
  if (o.spoilSignature) {
    auto* signature = const_cast<ASN1_OCTET_STRING*>(OCSP_resp_get0_signature(basic.get()));
    // Flips the lowest bit of the last signature byte. This has to happen after signing and before
    // OCSP_response_create, which encodes `basic` into the response. The response still parses,
    // but its signature no longer verifies.
    signature->data[signature->length - 1] ^= 0x01;
  }
  UniquePtr<OCSP_RESPONSE> response(checked(
      OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get()), "OCSP_response_create"));
  return toDer<OCSP_RESPONSE>(i2d_OCSP_RESPONSE, response.get(), "i2d_OCSP_RESPONSE");
}

}  // namespace zy::testing
