// The DER framing of RevocationInfoChoices. The outer SET and each choice's
// tag and length are read here through the bounded reader; the CRLs and
// OCSP responses inside are handed to OpenSSL with their exact length and
// must use all of it.
#include <foundation/certificates/revocation_info_choices.hpp>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <foundation/bytes/byte_reader.hpp>
#include <foundation/certificates/ocsp.hpp>
#include <optional>

#include "openssl_ptr.hpp"

namespace foundation::certificates {

namespace {

using bytes::ByteReader;
using Bytes = std::vector<unsigned char>;

// An identifier octet combines class, the constructed bit 0x20 and the tag number: SET is number
// 17, so 0x20 + 0x11 gives 0x31. For `other`, the context class 0x80, the constructed bit and
// number 1 give 0xA1.
constexpr unsigned char kSetTag = 0x31;
constexpr unsigned char kSequenceTag = 0x30;  // crl CertificateList
constexpr unsigned char kOtherTag = 0xA1;     // other [1] IMPLICIT, constructed
constexpr unsigned char kObjectIdTag = 0x06;
// id-ri-ocsp-response, 1.3.6.1.5.5.7.16.2 (RFC 5940), as a DER OBJECT IDENTIFIER.
constexpr std::array<unsigned char, 10> kOcspResponseFormat = {0x06, 0x08, 0x2B, 0x06, 0x01,
                                                               0x05, 0x05, 0x07, 0x10, 0x02};
// Lengths are at most four octets: anything longer is beyond the size bound.
constexpr std::size_t kMaxLengthOctets = 4;

const std::string kLimitBytesText = std::to_string(kMaxRevocationInfoBytes) + " bytes (1 MiB)";

// Starts from a fresh result, so CRLs or responses gathered before the failing entry do not leak
// out with a refusal.
RevocationInfoCoding refused(RevocationInfoProblem problem, std::string reason) {
  RevocationInfoCoding coding;
  coding.problem = problem;
  coding.reason = std::move(reason);
  return coding;
}

RevocationInfoCoding malformed(const std::string& reason) {
  return refused(RevocationInfoProblem::Malformed,
                 "the revocation evidence is not a DER RevocationInfoChoices: " + reason);
}

std::string tooManyEntries() {
  return "the revocation evidence has more than " + std::to_string(kMaxRevocationInfoEntries) +
         " entries, the limit";
}

// Two digits at all times, from the low eight bits: 5 becomes "0x05" and 0xA1 becomes "0xa1".
std::string hexByte(unsigned value) {
  static const char digits[] = "0123456789abcdef";
  return std::string("0x") + digits[(value >> 4) & 0xF] + digits[value & 0xF];
}

// One DER tag-length-value: where its contents start and how long they are,
// relative to the reader it was read from.
struct Tlv {
  unsigned char tag = 0;
  std::size_t contentOffset = 0;
  std::size_t contentLength = 0;
  std::size_t end() const noexcept { return contentOffset + contentLength; }
};

// readTlv: the element at `offset` of `in`, or the reason it is not one
// (low tag numbers, definite minimal lengths, contents inside `in`).
std::optional<Tlv> readTlv(const ByteReader& in, std::size_t offset, std::string& reason) {
  const std::optional<std::uint8_t> tag = in.u8(offset);
  const std::optional<std::uint8_t> first = in.u8(offset + 1);
  if (!tag || !first) {
    reason = "an element is cut off at offset " + std::to_string(offset);
    return std::nullopt;
  }
  // Five set low bits announce a tag number that continues in further octets. Refusing that form
  // keeps the tag to the single octet that the callers compare.
  if ((*tag & 0x1F) == 0x1F) {
    reason = "a high tag number at offset " + std::to_string(offset);
    return std::nullopt;
  }
  std::size_t headerLength = 2;
  // Below 0x80 the octet is the length itself; the branches below deal with the other forms.
  std::uint64_t length = *first;
  if (*first == 0x80) {
    reason = "an indefinite length at offset " + std::to_string(offset);
    return std::nullopt;
  }
  // Long form: the low seven bits count the length octets that follow, most significant first. For
  // 0x82 0x01 0x2C, `octets` is 2, the length becomes 0x012C = 300 and the header takes 4 bytes.
  if (*first > 0x80) {
    const std::size_t octets = *first & 0x7F;
    // Four octets hold at most 32 bits, so the shifts below cannot overflow the 64-bit `length`.
    if (octets > kMaxLengthOctets) {
      reason =
          "a length of " + std::to_string(octets) + " octets at offset " + std::to_string(offset);
      return std::nullopt;
    }
    length = 0;
    for (std::size_t i = 0; i < octets; ++i) {
      const std::optional<std::uint8_t> octet = in.u8(offset + 2 + i);
      if (!octet) {
        reason = "a length is cut off at offset " + std::to_string(offset);
        return std::nullopt;
      }
      length = (length << 8) | *octet;
    }
    // DER: the shortest form, so no leading zero octet and no long form
    // for what the short form holds.
    if (length < 0x80 || (length >> (8 * (octets - 1))) == 0) {
      // For example, 0x81 0x7F is refused because 127 fits the short form, and 0x82 0x00 0x90
      // because its first length octet is zero. At least one octet is certain here, as 0x80 was
      // turned away above, so the shift count is not negative.
      reason = "a length not in its shortest form at offset " + std::to_string(offset);
      return std::nullopt;
    }
    headerLength += octets;
  }
  // The bound is the end of the whole reader, not that of an enclosing element. A caller reading a
  // nested element has to compare end() with its parent's end itself, as readOther does.
  if (!in.contains(offset + headerLength, length)) {
    reason = "an element of " + std::to_string(length) + " bytes at offset " +
             std::to_string(offset) + " runs past the end";
    return std::nullopt;
  }
  Tlv tlv;
  tlv.tag = *tag;
  tlv.contentOffset = offset + headerLength;
  tlv.contentLength = static_cast<std::size_t>(length);
  return tlv;
}

// The upper size bound keeps the conversion to long lossless, and the final cursor test refuses
// bytes after the CRL. The signature is not looked at.
bool isOneCrl(const unsigned char* der, std::size_t size) {
  if (size == 0 || size > kMaxRevocationInfoBytes) {
    return false;
  }
  const unsigned char* cursor = der;
  const detail::X509CrlPtr crl(d2i_X509_CRL(nullptr, &cursor, static_cast<long>(size)));
  ERR_clear_error();
  return crl && cursor == der + size;
}

// The dotted form of the OBJECT IDENTIFIER `der` (tag and length included).
std::string objectIdText(const unsigned char* der, std::size_t size) {
  const unsigned char* cursor = der;
  const openssl::UniquePtr<ASN1_OBJECT> object(
      d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<long>(size)));
  ERR_clear_error();
  if (!object || cursor != der + size) {
    return std::string();
  }
  std::array<char, 128> text{};
  // The last argument asks for dotted numbers even where OpenSSL knows a name for the identifier.
  const int length = OBJ_obj2txt(text.data(), static_cast<int>(text.size()), object.get(), 1);
  // OBJ_obj2txt returns the length the full text needs, even when it had to cut it. A result of
  // 128 or more therefore means a truncated text, and none is given rather than half an
  // identifier.
  if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) {
    return std::string();
  }
  return std::string(text.data(), static_cast<std::size_t>(length));
}

// Writes the shortest DER form, the one readTlv insists on. For 300 the loop collects 0x2C and
// then 0x01, least significant first; after the count octet 0x82 they go out in reverse, as 0x01
// 0x2C.
void appendLength(Bytes& out, std::size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<unsigned char>(length));
    return;
  }
  unsigned char octets[sizeof(std::size_t)];
  std::size_t count = 0;
  for (std::size_t rest = length; rest != 0; rest >>= 8) {
    octets[count++] = static_cast<unsigned char>(rest & 0xFF);
  }
  out.push_back(static_cast<unsigned char>(0x80 | count));
  while (count != 0) {
    out.push_back(octets[--count]);
  }
}

Bytes otherOcspEntry(const Bytes& response) {
  Bytes entry;
  // The eight spare bytes leave room for the tag and the length octets.
  entry.reserve(response.size() + kOcspResponseFormat.size() + 8);
  entry.push_back(kOtherTag);
  // IMPLICIT tagging replaces the SEQUENCE tag by 0xA1, so the identifier and the response follow
  // directly, without an inner header. A response of 1500 bytes makes contents of 1510, and the
  // entry starts 0xA1 0x82 0x05 0xE6.
  appendLength(entry, kOcspResponseFormat.size() + response.size());
  entry.insert(entry.end(), kOcspResponseFormat.begin(), kOcspResponseFormat.end());
  entry.insert(entry.end(), response.begin(), response.end());
  return entry;
}

// The `other` choice at `entry`: its OCSP response, or the refusal.
std::optional<RevocationInfoCoding> readOther(const ByteReader& in, const Tlv& entry,
                                              const std::string& name, Bytes& response) {
  std::string reason;
  const std::optional<Tlv> format = readTlv(in, entry.contentOffset, reason);
  // The end test matters because readTlv would let the identifier run on into the following entry.
  // When only the tag or this bound is wrong, `reason` is empty and the message ends without a
  // detail.
  if (!format || format->tag != kObjectIdTag || format->end() > entry.end()) {
    return malformed(name + " has no otherRevInfoFormat" + (reason.empty() ? "" : ": " + reason));
  }
  const std::size_t formatStart = entry.contentOffset;
  const std::size_t formatSize = format->end() - formatStart;
  // The size is compared first, so std::equal reads no further than the identifier that was found.
  if (formatSize != kOcspResponseFormat.size() ||
      !std::equal(kOcspResponseFormat.begin(), kOcspResponseFormat.end(),
                  in.data() + formatStart)) {
    const std::string oid = objectIdText(in.data() + formatStart, formatSize);
    return refused(RevocationInfoProblem::UnknownFormat,
                   "the revocation evidence's " + name + " has the format " +
                       (oid.empty() ? std::string("that cannot be read") : oid) +
                       ", not id-ri-ocsp-response (1.3.6.1.5.5.7.16.2)");
  }
  const std::optional<Tlv> value = readTlv(in, format->end(), reason);
  // One equality covers both errors: a value that ends early leaves extra bytes in the entry, and
  // one that ends late reaches beyond it. If the identifier already fills the entry, the read
  // starts at the entry's end and cannot finish there, as a header alone takes two bytes.
  if (!value || value->end() != entry.end()) {
    return malformed(name + " does not hold exactly one OCSP response" +
                     (reason.empty() ? "" : ": " + reason));
  }
  const unsigned char* start = in.data() + format->end();
  // Copies the response with its own tag and length, since isOcspResponse and the callers expect
  // the complete encoding.
  response.assign(start, start + (value->end() - format->end()));
  if (!isOcspResponse(response)) {
    return malformed(name + " is not a DER OCSPResponse");
  }
  return std::nullopt;
}

}  // namespace

// Checks each item before it is framed, so that what is written consists of complete CRLs and OCSP
// responses. The entry limit covers both lists together and is tested before any item is parsed.
RevocationInfoCoding encodeRevocationInfoChoices(const RevocationInfo& info) {
  const std::size_t entries = info.crls.size() + info.ocspResponses.size();
  if (entries > kMaxRevocationInfoEntries) {
    return refused(RevocationInfoProblem::TooManyEntries, tooManyEntries());
  }
  std::vector<Bytes> elements;
  elements.reserve(entries);
  std::size_t total = 0;
  for (std::size_t i = 0; i < info.crls.size(); ++i) {
    const Bytes& crl = info.crls[i];
    if (crl.size() > kMaxRevocationInfoBytes) {
      return refused(RevocationInfoProblem::TooLarge,
                     "CRL " + std::to_string(i + 1) + " is " + std::to_string(crl.size()) +
                         " bytes, more than the revocation evidence's limit of " + kLimitBytesText);
    }
    if (!isOneCrl(crl.data(), crl.size())) {
      return refused(RevocationInfoProblem::Malformed,
                     "CRL " + std::to_string(i + 1) + " is not one DER CertificateList");
    }
    elements.push_back(crl);
    total += crl.size();
  }
  for (std::size_t i = 0; i < info.ocspResponses.size(); ++i) {
    const Bytes& response = info.ocspResponses[i];
    if (!isOcspResponse(response)) {
      return refused(RevocationInfoProblem::Malformed,
                     "OCSP response " + std::to_string(i + 1) +
                         " is not one DER OCSPResponse of at most 1 MiB");
    }
    elements.push_back(otherOcspEntry(response));
    // Counts the framed entry and not just the response, because the length of the SET covers the
    // headers of its elements too.
    total += elements.back().size();
  }
  // DER orders the elements of a SET OF by their encodings.
  std::sort(elements.begin(), elements.end());
  RevocationInfoCoding coding;
  // Six bytes are enough for the SET tag and a length of up to five octets.
  coding.der.reserve(total + 6);
  coding.der.push_back(kSetTag);
  appendLength(coding.der, total);
  // CRLs start with 0x30 and the framed responses with 0xA1, so after the sort all CRLs come
  // before all responses. The caller's order within each list is not kept.
  for (const Bytes& element : elements) {
    coding.der.insert(coding.der.end(), element.begin(), element.end());
  }
  // Items that each pass their own limit can still exceed it together, and the SET's header counts
  // as well, so the finished encoding is measured.
  if (coding.der.size() > kMaxRevocationInfoBytes) {
    return refused(RevocationInfoProblem::TooLarge,
                   "the revocation evidence would be " + std::to_string(coding.der.size()) +
                       " bytes, more than the limit of " + kLimitBytesText);
  }
  return coding;
}

// Works in two passes: the first finds where each entry starts and ends, the second decodes the
// contents. CRLs and responses are returned in the order in which they stand in the SET.
RevocationInfoCoding decodeRevocationInfoChoices(const unsigned char* der, std::size_t size) {
  if (size > kMaxRevocationInfoBytes) {
    return refused(RevocationInfoProblem::TooLarge,
                   "the revocation evidence is " + std::to_string(size) +
                       " bytes, more than the limit of " + kLimitBytesText);
  }
  const ByteReader in(der, size);
  if (in.empty()) {
    return malformed("it is empty");
  }
  std::string reason;
  const std::optional<Tlv> set = readTlv(in, 0, reason);
  if (!set) {
    return malformed(reason);
  }
  if (set->tag != kSetTag) {
    return malformed("it starts with the tag " + hexByte(set->tag) + ", not a SET");
  }
  if (set->end() != in.size()) {
    // readTlv has made sure that the SET ends inside the input, so this subtraction cannot wrap
    // around.
    return malformed("the SET is followed by more bytes (" +
                     std::to_string(in.size() - set->end()) + ")");
  }
  // The framing of every entry first, so that the entry limit is what a
  // flood of entries meets, whatever they hold.
  std::vector<Tlv> entries;
  // Each entry takes at least its two header bytes, so the offset always advances. As the SET ends
  // where the input ends, readTlv's own bound also keeps entries inside the SET. An empty SET
  // skips the loop and decodes to no evidence.
  for (std::size_t offset = set->contentOffset; offset < set->end();) {
    // Tested before the next entry is read: exactly the limit is accepted, and one more entry is
    // refused even if its framing is broken.
    if (entries.size() == kMaxRevocationInfoEntries) {
      return refused(RevocationInfoProblem::TooManyEntries, tooManyEntries());
    }
    const std::optional<Tlv> entry = readTlv(in, offset, reason);
    if (!entry) {
      return malformed("entry " + std::to_string(entries.size() + 1) + ": " + reason);
    }
    entries.push_back(*entry);
    offset = entry->end();
  }
  RevocationInfoCoding coding;
  // A Tlv records where the contents start but not where the tag is, so the start of each entry is
  // carried along as the end of the one before.
  std::size_t offset = set->contentOffset;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Tlv& entry = entries[i];
    const std::string name = "entry " + std::to_string(i + 1);
    const unsigned char* start = in.data() + offset;
    const std::size_t entrySize = entry.end() - offset;
    if (entry.tag == kSequenceTag) {
      // The CRL is passed with its tag and length, because the SEQUENCE header belongs to the
      // CertificateList itself.
      if (!isOneCrl(start, entrySize)) {
        return malformed(name + " is not a DER CertificateList");
      }
      coding.info.crls.emplace_back(start, start + entrySize);
    } else if (entry.tag == kOtherTag) {
      Bytes response;
      if (std::optional<RevocationInfoCoding> refusal = readOther(in, entry, name, response)) {
        return std::move(*refusal);
      }
      coding.info.ocspResponses.push_back(std::move(response));
    } else {
      return malformed(name + " has the tag " + hexByte(entry.tag) +
                       ", neither a CRL nor an other revocation format");
    }
    offset = entry.end();
  }
  return coding;
}

}  // namespace foundation::certificates
