// RevocationInfoChoices: CRLs and OCSP responses framed as one DER SET OF,
// and every input the decoder must refuse, with the reason it gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <foundation/certificates/revocation_info_choices.hpp>
#include <functional>
#include <string>
#include <vector>

#include "test_pki.hpp"

namespace {

namespace fc = foundation::certificates;
namespace zt = zy::testing;

using Bytes = std::vector<unsigned char>;
using Problem = fc::RevocationInfoProblem;

// id-ri-ocsp-response as a DER OBJECT IDENTIFIER, written out here.
const Bytes kOcspFormat = {0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x10, 0x02};

// Frames content under a one-octet tag with the shortest definite length, as DER demands. A length
// of 127 takes one octet, 128 becomes 81 80, 256 becomes 82 01 00 and 65536 becomes 83 01 00 00.
// Three length octets are the most it writes, so content must stay under 16 MiB. The tests use it
// to build expected bytes without the encoder they check.
Bytes tlv(unsigned char tag, const Bytes& content) {
  Bytes out{tag};
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
  } else if (n < 0x10000) {
    out.insert(out.end(),
               {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
  } else {
    out.insert(out.end(), {0x83, static_cast<unsigned char>(n >> 16),
                           static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Joins the parts as they are, adding no header, so callers can also put stray or cut-off bytes
// between well-formed elements.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// Tag [1] directly around the format and the value, with no SEQUENCE header between them. With
// kOcspFormat and an empty value this is a two-octet header and ten octets of format; behind a
// SET's own two-octet header, the value would start at offset 14, the offset the OtherWithoutValue
// case expects.
Bytes other(const Bytes& format, const Bytes& value) { return tlv(0xA1, cat({format, value})); }

// Real CRLs and OCSP responses from one hierarchy, as raw material for the cases. The two
// responses concern the same leaf but differ in status, so they are distinct entries.
struct Evidence {
  Evidence() {
    const zt::Hierarchy h = zt::makeHierarchy();
    rootCrl = zt::makeCrl(h.root).der;
    issuerCrl = zt::makeCrl(h.intermediates[0], std::vector<std::string>{"0A", "0B"}).der;
    leafResponse = zt::makeOcspResponse(h.leaf, h.intermediates[0], h.intermediates[0]);
    zt::OcspOptions revoked;
    revoked.status = zt::OcspStatus::Revoked;
    revokedResponse = zt::makeOcspResponse(h.leaf, h.intermediates[0], h.intermediates[0], revoked);
  }
  Bytes rootCrl, issuerCrl, leafResponse, revokedResponse;
};

// Built on the first call and then shared, so keys and signatures are made once per process. The
// case tables hold functions taking this object rather than finished bytes, which keeps that work
// out of test registration.
const Evidence& evidence() {
  static const Evidence e;
  return e;
}

// Takes a copy and sorts it, so two lists can be compared without regard to order. Encoding
// reorders the entries, so a decoded list need not match the order given.
std::vector<Bytes> sorted(std::vector<Bytes> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(RevocationInfoChoices, RoundTripKeepsEveryCrlAndResponse) {
  const Evidence& e = evidence();
  fc::RevocationInfo info;
  // The lists are compared in sorted form below, so the order given here doesn't matter to the
  // result.
  info.crls = {e.issuerCrl, e.rootCrl};
  info.ocspResponses = {e.revokedResponse, e.leafResponse};
  const fc::RevocationInfoCoding encoded = fc::encodeRevocationInfoChoices(info);
  ASSERT_TRUE(encoded.ok()) << encoded.reason;
  const fc::RevocationInfoCoding decoded = fc::decodeRevocationInfoChoices(encoded.der);
  ASSERT_TRUE(decoded.ok()) << decoded.reason;
  EXPECT_EQ(sorted(decoded.info.crls), sorted(info.crls));
  EXPECT_EQ(sorted(decoded.info.ocspResponses), sorted(info.ocspResponses));
  // DER: the elements of the SET OF in the order of their encodings,
  // whatever order they were given in.
  std::vector<Bytes> elements = {e.issuerCrl, e.rootCrl, other(kOcspFormat, e.revokedResponse),
                                 other(kOcspFormat, e.leafResponse)};
  // Comparing vectors of unsigned char goes byte by byte, which is the order DER asks for. One
  // complete element is never the beginning of a different one, so their lengths never have to
  // decide.
  std::sort(elements.begin(), elements.end());
  Bytes content;
  for (const Bytes& element : elements) {
    content.insert(content.end(), element.begin(), element.end());
  }
  EXPECT_EQ(encoded.der, tlv(0x31, content));
}

TEST(RevocationInfoChoices, NothingIsAnEmptySet) {
  const fc::RevocationInfoCoding encoded = fc::encodeRevocationInfoChoices({});
  ASSERT_TRUE(encoded.ok()) << encoded.reason;
  // An empty input is still a value: a SET with length 0, which differs from no bytes at all. The
  // decoder refuses the latter in the Empty case.
  EXPECT_EQ(encoded.der, (Bytes{0x31, 0x00}));
  const fc::RevocationInfoCoding decoded = fc::decodeRevocationInfoChoices(encoded.der);
  ASSERT_TRUE(decoded.ok()) << decoded.reason;
  EXPECT_TRUE(decoded.info.crls.empty());
  EXPECT_TRUE(decoded.info.ocspResponses.empty());
}

TEST(RevocationInfoChoices, AHundredEntriesAreTheLimit) {
  const Evidence& e = evidence();
  fc::RevocationInfo info;
  // CRLs and responses count towards one shared limit: 60 and 40 make exactly 100. Repeated
  // entries each count and each come back; they are not merged.
  info.crls.assign(60, e.rootCrl);
  info.ocspResponses.assign(40, e.leafResponse);
  const fc::RevocationInfoCoding encoded = fc::encodeRevocationInfoChoices(info);
  ASSERT_TRUE(encoded.ok()) << encoded.reason;
  const fc::RevocationInfoCoding decoded = fc::decodeRevocationInfoChoices(encoded.der);
  ASSERT_TRUE(decoded.ok()) << decoded.reason;
  EXPECT_EQ(decoded.info.crls.size(), 60u);
  EXPECT_EQ(decoded.info.ocspResponses.size(), 40u);

  // Entry 101, one past the limit.
  info.ocspResponses.push_back(e.leafResponse);
  const fc::RevocationInfoCoding over = fc::encodeRevocationInfoChoices(info);
  EXPECT_EQ(over.problem, Problem::TooManyEntries);
  EXPECT_EQ(over.reason, "the revocation evidence has more than 100 entries, the limit");
  EXPECT_TRUE(over.der.empty());
}

// One input the decoder must refuse. The name becomes part of the test's name, so it must be
// unique and purely alphanumeric.
struct DecodeCase {
  const char* name;
  std::function<Bytes(const Evidence&)> input;
  Problem problem;
  const char* reason;  // the whole reason
};

const char* const kNotDer = "the revocation evidence is not a DER RevocationInfoChoices: ";

class Refusals : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Refusals, NameWhatIsWrong) {
  const DecodeCase& c = GetParam();
  const fc::RevocationInfoCoding decoded = fc::decodeRevocationInfoChoices(c.input(evidence()));
  EXPECT_EQ(decoded.problem, c.problem);
  // Malformed reasons share a fixed beginning, so those rows hold only what follows it. Rows with
  // another problem hold the full text.
  const std::string expected =
      c.problem == Problem::Malformed ? kNotDer + std::string(c.reason) : std::string(c.reason);
  EXPECT_EQ(decoded.reason, expected);
  // A refusal must hand out nothing, not even entries read before the bad one: in GarbageCrl the
  // first entry is a good CRL, and the list must still be empty.
  EXPECT_TRUE(decoded.info.crls.empty());
  EXPECT_TRUE(decoded.info.ocspResponses.empty());
}

// A SET of count copies of one entry. The entry is not checked, so it may be one the decoder would
// refuse by itself.
Bytes entries(const Bytes& entry, std::size_t count) {
  Bytes content;
  for (std::size_t i = 0; i < count; ++i) {
    content.insert(content.end(), entry.begin(), entry.end());
  }
  return tlv(0x31, content);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        DecodeCase{"OverOneMebibyte", [](const Evidence&) { return Bytes(1024 * 1024 + 1, 0x31); },
                   Problem::TooLarge,
                   "the revocation evidence is 1048577 bytes, more than the limit of 1048576 "
                   "bytes (1 MiB)"},
        DecodeCase{"AHundredAndOneEntries",
                   [](const Evidence& e) { return entries(e.rootCrl, 101); },
                   Problem::TooManyEntries,
                   "the revocation evidence has more than 100 entries, the limit"},
        DecodeCase{"ThousandsOfEmptyEntries",
                   [](const Evidence&) {
                     // 10,000 content bytes, far below the size limit. An entry with tag 0x04 is
                     // refused as Malformed in OtherTag, so this case also pins that the count
                     // limit is the one reported.
                     return entries({0x04, 0x00}, 5000);
                   },
                   Problem::TooManyEntries,
                   "the revocation evidence has more than 100 entries, the limit"},
        DecodeCase{"Empty", [](const Evidence&) { return Bytes{}; }, Problem::Malformed,
                   "it is empty"},
        DecodeCase{"ASequence", [](const Evidence& e) { return e.rootCrl; }, Problem::Malformed,
                   "it starts with the tag 0x30, not a SET"},
        DecodeCase{"BytesAfterTheSet",
                   [](const Evidence& e) {
                     return cat({tlv(0x31, e.rootCrl), {0x00, 0x00}});
                   },
                   Problem::Malformed, "the SET is followed by more bytes (2)"},
        DecodeCase{"IndefiniteLength",
                   [](const Evidence& e) {
                     // A length octet of 0x80 means the content runs until two zero octets. BER
                     // allows that, DER does not.
                     return cat({{0x31, 0x80}, e.rootCrl, {0x00, 0x00}});
                   },
                   Problem::Malformed, "an indefinite length at offset 0"},
        DecodeCase{"LongFormForAShortLength",
                   [](const Evidence&) {
                     // The content is two octets long, so DER wants the single octet 02 instead of
                     // 81 02.
                     return Bytes{0x31, 0x81, 0x02, 0x04, 0x00};
                   },
                   Problem::Malformed, "a length not in its shortest form at offset 0"},
        DecodeCase{"LeadingZeroLengthOctet",
                   [](const Evidence&) {
                     // The length 128 needs only 81 80; here it is written with a zero octet in
                     // front.
                     Bytes b{0x31, 0x82, 0x00, 0x80};
                     // Four header octets plus 128 content octets make the stated length true, so
                     // the superfluous zero is the only thing wrong with the header.
                     b.resize(4 + 0x80, 0x00);
                     return b;
                   },
                   Problem::Malformed, "a length not in its shortest form at offset 0"},
        DecodeCase{"FiveLengthOctets",
                   [](const Evidence&) { return Bytes{0x31, 0x85, 0x01, 0x00, 0x00, 0x00, 0x00}; },
                   Problem::Malformed, "a length of 5 octets at offset 0"},
        DecodeCase{"LengthPastTheEnd",
                   [](const Evidence&) {
                     // The SET claims five octets, but only two follow.
                     return Bytes{0x31, 0x05, 0x30, 0x03};
                   },
                   Problem::Malformed, "an element of 5 bytes at offset 0 runs past the end"},
        DecodeCase{"EntryPastTheSet",
                   [](const Evidence&) {
                     // Both lengths are wrong: the SET ends after two octets with one left over,
                     // and its entry claims five. The expected reason shows that the outer frame
                     // is checked before the entries are read.
                     return Bytes{0x31, 0x02, 0x30, 0x05, 0x00};
                   },
                   Problem::Malformed, "the SET is followed by more bytes (1)"},
        DecodeCase{"EntryCutOff",
                   [](const Evidence&) {
                     // The entry has a tag but no length octet. Offsets count from the start of
                     // the whole input, so an entry behind a two-octet SET header is at offset 2.
                     return Bytes{0x31, 0x01, 0x30};
                   },
                   Problem::Malformed, "entry 1: an element is cut off at offset 2"},
        DecodeCase{"HighTagNumber",
                   [](const Evidence&) {
                     // In 0x1F the low five bits are all set, which says that the tag number
                     // continues in the following octets.
                     return Bytes{0x31, 0x03, 0x1F, 0x21, 0x00};
                   },
                   Problem::Malformed, "entry 1: a high tag number at offset 2"},
        DecodeCase{"OtherTag",
                   [](const Evidence&) {
                     return Bytes{0x31, 0x02, 0x04, 0x00};
                   },
                   Problem::Malformed,
                   "entry 1 has the tag 0x04, neither a CRL nor an other revocation format"},
        DecodeCase{"ContextZero", [](const Evidence& e) { return tlv(0x31, tlv(0xA0, e.rootCrl)); },
                   Problem::Malformed,
                   "entry 1 has the tag 0xa0, neither a CRL nor an other revocation format"},
        DecodeCase{"GarbageCrl",
                   [](const Evidence& e) {
                     // The second entry is a well-formed SEQUENCE holding the INTEGER 0, so it
                     // passes the framing and fails only as a CertificateList. Entries are
                     // numbered from 1.
                     return tlv(0x31, cat({e.rootCrl, tlv(0x30, {0x02, 0x01, 0x00})}));
                   },
                   Problem::Malformed, "entry 2 is not a DER CertificateList"},
        DecodeCase{"UnknownOtherFormat",
                   [](const Evidence&) {
                     return tlv(0x31, other({0x06, 0x03, 0x2A, 0x03, 0x04}, {0x05, 0x00}));
                   },
                   Problem::UnknownFormat,
                   "the revocation evidence's entry 1 has the format 1.2.3.4, not "
                   "id-ri-ocsp-response (1.3.6.1.5.5.7.16.2)"},
        DecodeCase{"OtherWithoutFormat",
                   [](const Evidence& e) { return tlv(0x31, tlv(0xA1, e.leafResponse)); },
                   Problem::Malformed, "entry 1 has no otherRevInfoFormat"},
        DecodeCase{"OtherWithoutValue",
                   [](const Evidence&) { return tlv(0x31, other(kOcspFormat, {})); },
                   Problem::Malformed,
                   "entry 1 does not hold exactly one OCSP response: an element is cut off at "
                   "offset 14"},
        DecodeCase{"OtherWithTwoValues",
                   [](const Evidence& e) {
                     // The response itself is good; the NULL after it is what breaks the rule of
                     // one value per entry.
                     return tlv(0x31, other(kOcspFormat, cat({e.leafResponse, {0x05, 0x00}})));
                   },
                   Problem::Malformed, "entry 1 does not hold exactly one OCSP response"},
        DecodeCase{"OtherGarbageResponse",
                   [](const Evidence&) {
                     // Well-formed DER under the right format, so only reading it as an
                     // OCSPResponse can refuse it.
                     return tlv(0x31, other(kOcspFormat, tlv(0x30, {0x02, 0x01, 0x00})));
                   },
                   Problem::Malformed, "entry 1 is not a DER OCSPResponse"},
        DecodeCase{"CrlAsOtherOcsp",
                   [](const Evidence& e) { return tlv(0x31, other(kOcspFormat, e.rootCrl)); },
                   Problem::Malformed, "entry 1 is not a DER OCSPResponse"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// One RevocationInfo the encoder must refuse. Unlike the decoder's rows, these always hold the
// full reason, since no shared beginning is added.
struct EncodeCase {
  const char* name;
  std::function<fc::RevocationInfo(const Evidence&)> info;
  Problem problem;
  const char* reason;
};

class EncodeRefusals : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeRefusals, NameWhatIsWrong) {
  const EncodeCase& c = GetParam();
  const fc::RevocationInfoCoding encoded = fc::encodeRevocationInfoChoices(c.info(evidence()));
  EXPECT_EQ(encoded.problem, c.problem);
  EXPECT_EQ(encoded.reason, c.reason);
  // A refused encoding must leave no bytes behind that a caller could take for a result.
  EXPECT_TRUE(encoded.der.empty());
}

// A CRL of a little over a third of a mebibyte: three of them do not fit.
const Bytes& largeCrl() {
  // Built once and kept, because making and signing a CRL with 16,000 entries is costly. The
  // issuer is a root made just for it, as nothing here validates the CRL.
  static const Bytes der = [] {
    zt::CrlOptions o;
    // Gives each entry a different three-octet serial: 1 becomes 10 00 01, 256 becomes 10 01 00
    // and 16000 becomes 10 3E 80. The leading 0x10 keeps the numbers positive and free of leading
    // zeros, so they all encode to the same length.
    for (int i = 1; i <= 16000; ++i) {
      o.revokedSerialsHex.push_back(
          zt::toHex({static_cast<unsigned char>(0x10 + i / 65536),
                     static_cast<unsigned char>(i / 256), static_cast<unsigned char>(i)}));
    }
    return zt::makeCrl(zt::makeCert(zt::CertOptions::rootCa()), o).der;
  }();
  return der;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeRefusals,
    ::testing::Values(
        EncodeCase{"CrlNotDer",
                   [](const Evidence& e) {
                     // An empty SEQUENCE is valid DER but has none of a CRL's fields. It comes
                     // second, so the reason must count to 2.
                     return fc::RevocationInfo{{e.rootCrl, {0x30, 0x00}}, {}};
                   },
                   Problem::Malformed, "CRL 2 is not one DER CertificateList"},
        EncodeCase{"CrlWithTrailingBytes",
                   [](const Evidence& e) {
                     // The CRL parses, but one octet is left over. Inside the SET, that octet
                     // would be read as the start of another entry.
                     return fc::RevocationInfo{{cat({e.rootCrl, {0x00}})}, {}};
                   },
                   Problem::Malformed, "CRL 1 is not one DER CertificateList"},
        EncodeCase{"OcspResponseNotDer",
                   [](const Evidence& e) {
                     // A CRL is also a SEQUENCE, so the outer tag alone can't tell it from an OCSP
                     // response.
                     return fc::RevocationInfo{{}, {e.rootCrl}};
                   },
                   Problem::Malformed,
                   "OCSP response 1 is not one DER OCSPResponse of at most 1 MiB"},
        EncodeCase{"CrlOverOneMebibyte",
                   [](const Evidence&) {
                     // These bytes are no CRL either, yet the expected problem is TooLarge: size
                     // is the fault that gets reported.
                     return fc::RevocationInfo{{Bytes(1024 * 1024 + 1, 0x30)}, {}};
                   },
                   Problem::TooLarge,
                   "CRL 1 is 1048577 bytes, more than the revocation evidence's limit of 1048576 "
                   "bytes (1 MiB)"}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

TEST(RevocationInfoChoices, EntriesThatFitAloneMayNotFitTogether) {
  const Bytes& crl = largeCrl();
  // These two checks guard the premise of the test: above a third of the limit, three CRLs can't
  // fit, and below half of it, the contents of two stay under it. If the generated CRL changes
  // size, this fails here instead of in a misleading place below.
  ASSERT_GT(crl.size(), 1024u * 1024u / 3);
  ASSERT_LT(crl.size(), 1024u * 1024u / 2);
  const fc::RevocationInfoCoding two = fc::encodeRevocationInfoChoices({{crl, crl}, {}});
  ASSERT_TRUE(two.ok()) << two.reason;
  EXPECT_EQ(fc::decodeRevocationInfoChoices(two.der).info.crls.size(), 2u);
  // Each CRL was accepted in the pair above, so the refusal can only come from the size of the
  // whole.
  const fc::RevocationInfoCoding three = fc::encodeRevocationInfoChoices({{crl, crl, crl}, {}});
  EXPECT_EQ(three.problem, Problem::TooLarge);
  // SET tag, four length octets, the three CRLs.
  EXPECT_EQ(three.reason, "the revocation evidence would be " + std::to_string(5 + 3 * crl.size()) +
                              " bytes, more than the limit of 1048576 bytes (1 MiB)");
  EXPECT_TRUE(three.der.empty());
}

}  // namespace
