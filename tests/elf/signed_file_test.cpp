// Signed files made by the signing tool's code, verified by the reader and
// the entry points: the valid file, every kind of changed byte, and the
// reader's edge cases with their codes, messages and log records.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <algorithm>
#include <boost/log/core.hpp>
#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/report.hpp>
#include <codesigning_verifier/verify.hpp>
#include <cstdio>
#include <foundation/crypto/utils.hpp>
#include <foundation/openssl/unique_ptr.hpp>
#include <map>
#include <memory>
#include <sstream>

#include "elf/elf_section_table.hpp"
#include "log_capture.hpp"
#include "pipeline/decide.hpp"
#include "pipeline/verification_pass.hpp"
#include "signed_files.hpp"
#include "system_certificates.hpp"

namespace {

namespace cv = foundation::codesigning_verifier;
namespace fs = std::filesystem;
using foundation::bytes::ByteReader;
using foundation::codesigning_verifier::elf::ElfSectionTable;
using foundation::codesigning_verifier::elf::SectionRange;
using zy::testing::Bytes;

// Folds the ways a call can end into one value that tests compare field by field. The code stays
// at -100 when something other than a CodesigningException was thrown, a number that no status
// expected in these tests uses.
struct Outcome {
  int code = -100;           // the status code, or the exception's code
  std::string exception;     // what() of a CodesigningException, if one was thrown
  std::string otherFailure;  // what() of any other exception
};

// Runs the call and records its result instead of letting an exception end the test. A returned
// status leaves both strings empty, so an empty `exception` together with a non-zero code means
// that the failure was reported by value.
Outcome outcomeOf(const std::function<cv::CodesigningVerificationStatus()>& call) {
  Outcome outcome;
  try {
    outcome.code = call().getErrorCode().value();
  } catch (const cv::CodesigningException& e) {
    outcome.code = e.getErrorCode().value();
    outcome.exception = e.what();
  } catch (const std::exception& e) {
    outcome.otherFailure = e.what();
  }
  return outcome;
}

cv::PinningVerifier skipPinning() { return cv::createPinningVerifier(cv::PinningID::SkipPinning); }

// The reader itself, so that its own messages can be seen.
Outcome readerOutcome(const fs::path& file, const foundation::certificates::TrustStore& store) {
  return outcomeOf([&] {
    // A named local, so that the verifier outlives the whole statement below, whatever the setup
    // keeps of it.
    const cv::PinningVerifier pinning = skipPinning();
    // The pass result goes through `decide`, and `get()` then yields the status or throws. Texts
    // such as "Unable to open bundle." are visible here, while the entry point replaces them with
    // "Invalid Binary: " and the code.
    return cv::pipeline::decide(
               cv::pipeline::verifySignedFile(zy::testing::libraryPath(file),
                                              cv::pipeline::plainSetup(store, pinning)))
        .get();
  });
}

// The public entry point as a host calls it, with pinning skipped so that only the file and the
// trust store decide.
Outcome entryOutcome(const fs::path& file, const foundation::certificates::TrustStore& store) {
  return outcomeOf([&] {
    return cv::verifyCodesignedBinary(zy::testing::libraryPath(file), skipPinning(), store);
  });
}

// Maps section names to their offset and size. `emplace` keeps the first of several sections with
// the same name, so the map can be smaller than the table. Names are copied and ranges are plain
// numbers, so the result stays valid after `bytes` is gone.
std::map<std::string, SectionRange> sectionsOf(const fs::path& file) {
  const Bytes bytes = zy::testing::readFile(file);
  const auto table = ElfSectionTable::parse(ByteReader(bytes.data(), bytes.size()));
  std::map<std::string, SectionRange> sections;
  for (std::uint32_t i = 0; i < table.count(); ++i) {
    sections.emplace(std::string(table.name(i)), table.range(i));
  }
  return sections;
}

// Writes `width` bytes, lowest first, as a little-endian ELF stores them: the value 0x0102 with
// width 2 becomes 02 01. `at` throws when the field reaches past the end; the image is never
// enlarged.
void put(Bytes& image, std::uint64_t offset, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    image.at(static_cast<std::size_t>(offset + i)) = static_cast<unsigned char>(value >> (8 * i));
  }
}
// The inverse of `put`. It starts at the highest byte and shifts left: 02 01 is read as 1, then 1
// << 8 | 2, which is 0x0102.
std::uint64_t get(const Bytes& image, std::uint64_t offset, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = value << 8 | image.at(static_cast<std::size_t>(offset + i));
  }
  return value;
}

// Renames sections: a new name table with the new names is appended to the
// file and the name table's header points to it. `sizes` sets sh_size too.
void relabel(const fs::path& file, const std::map<std::string, std::string>& names,
             const std::map<std::string, std::uint64_t>& sizes = {}) {
  Bytes image = zy::testing::readFile(file);
  const auto table = ElfSectionTable::parse(ByteReader(image.data(), image.size()));
  // Offsets of the 64-bit ELF header: e_shoff is the 8-byte field at 0x28 and e_shstrndx the
  // 2-byte field at 0x3E.
  const std::uint64_t shoff = get(image, 0x28, 8);
  const std::uint64_t shstrndx = get(image, 0x3E, 2);
  // The old names are copied out before anything is written. The loop below appends to `image`,
  // which can move its buffer, and `table` was parsed from that buffer.
  std::vector<std::string> labels;
  for (std::uint32_t i = 0; i < table.count(); ++i) {
    labels.emplace_back(table.name(i));
  }
  // The new name table starts at the old end of the file, so no existing section moves and their
  // offsets stay right.
  const std::uint64_t namesOffset = image.size();
  for (std::uint32_t i = 0; i < labels.size(); ++i) {
    // A 64-bit section header takes 64 bytes, with sh_name at 0, sh_offset at 0x18 and sh_size at
    // 0x20.
    const std::uint64_t header = shoff + 64 * i;
    // Both maps are looked up by the old name, so one call can rename a section and resize it.
    const auto size = sizes.find(labels[i]);
    if (size != sizes.end()) {
      put(image, header + 0x20, size->second, 8);
    }
    const auto renamed = names.find(labels[i]);
    const std::string label = renamed == names.end() ? labels[i] : renamed->second;
    // sh_name counts from the start of the name table, so it must be written before the label is
    // appended. With an empty first name, section 0 gets 0, its terminating zero fills one byte,
    // and section 1 gets 1.
    put(image, header, image.size() - namesOffset, 4);
    image.insert(image.end(), label.begin(), label.end());
    image.push_back(0);
  }
  // Set after the loop, because only then is the length of the new table known. This also
  // overrides any size asked for the name table itself.
  put(image, shoff + 64 * shstrndx + 0x18, namesOffset, 8);
  put(image, shoff + 64 * shstrndx + 0x20, image.size() - namesOffset, 8);
  // The header table has changed but the signature has not been renewed. A relabelled file can
  // therefore only show outcomes that are decided before the signature check, or code 1 from that
  // check.
  zy::testing::writeFile(file, image);
}

// Shares one hierarchy and one signed file among all tests of the suite, since making keys and
// signing are the slow part. Tests must leave `signed_` as it is and change a copy, or a later
// test would fail for a reason outside itself.
class SignedFile : public ::testing::Test {
 protected:
  // The order matters: signing needs both the hierarchy and the directory to exist.
  static void SetUpTestSuite() {
    hierarchy_ = new zy::testing::Hierarchy(zy::testing::makeHierarchy());
    dir_ = new zy::testing::TempDir();
    signed_ = zy::testing::signCopy(*dir_, "signed", *hierarchy_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete hierarchy_;
  }

  // A fresh copy of the signed file to change.
  fs::path copy(const std::string& name) const {
    const fs::path target = dir_->path() / name;
    // Overwriting lets a loop ask for the same name in each round and start from the unchanged
    // bytes again.
    fs::copy_file(signed_, target, fs::copy_options::overwrite_existing);
    return target;
  }
  foundation::certificates::TrustStore store() const {
    return zy::testing::trustStoreOf(hierarchy_->root);
  }

  // Pointers, so that the objects are built in SetUpTestSuite and released in TearDownTestSuite
  // rather than during static initialisation.
  static zy::testing::Hierarchy* hierarchy_;
  static zy::testing::TempDir* dir_;
  static fs::path signed_;
};
zy::testing::Hierarchy* SignedFile::hierarchy_ = nullptr;
zy::testing::TempDir* SignedFile::dir_ = nullptr;
fs::path SignedFile::signed_;

TEST_F(SignedFile, VerifiesThroughBothEntryPointsWithoutLogging) {
  // The capture has to exist before the calls, since it is what shows that success writes no
  // record on either way of pinning.
  zy::testing::LogCapture capture;
  const auto path = zy::testing::libraryPath(signed_);
  const auto pinned =
      cv::verifyCodesignedBinary(path, zy::testing::fingerprintsOf(hierarchy_->leaf), store());
  EXPECT_EQ(pinned.getErrorCode().value(), 0) << pinned.getErrorMessage();
  EXPECT_TRUE(pinned.isProperlyCodesigned());
  EXPECT_EQ(cv::verifyCodesignedBinary(path, skipPinning(), store()).getErrorCode().value(), 0);
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(SignedFile, HasTheLayoutOfTheSigningTool) {
  const auto sections = sectionsOf(signed_);
  const auto input = fs::file_size(zy::testing::signingSample());
  ASSERT_EQ(sections.count(".signature"), 1u);
  // The signature sections are appended, so the first of them starts exactly where the unsigned
  // input ended and ".cachain" follows without a gap.
  EXPECT_EQ(sections.at(".certificate").offset, input);
  EXPECT_EQ(sections.at(".cachain").offset,
            sections.at(".certificate").offset + sections.at(".certificate").size);
  // 256 bytes is the length of a signature by a 2048-bit RSA key.
  EXPECT_EQ(sections.at(".signature").size, 256u);
  EXPECT_EQ(sections.count(".timestamp"), 0u);
  // The section table is the last thing in the file: e_shoff plus 64 bytes for each header gives
  // the file size. Counting by the map works here as long as no two sections share a name.
  EXPECT_EQ(get(zy::testing::readFile(signed_), 0x28, 8) + sections.size() * 64,
            fs::file_size(signed_));
}

TEST_F(SignedFile, SignedProgramStillRuns) {
  // The deleter closes the pipe when an assertion returns early.
  std::unique_ptr<FILE, decltype(&pclose)> run(popen(signed_.c_str(), "r"), pclose);
  ASSERT_TRUE(run);
  char line[64] = {};
  ASSERT_NE(fgets(line, sizeof line, run.get()), nullptr);
  EXPECT_STREQ(line, "signing sample ran\n");
  // `release` hands the pipe over, so that it is closed once, here, where the exit status can be
  // checked.
  EXPECT_EQ(pclose(run.release()), 0);
}

// One byte of each kind changed: the file never verifies, and each change
// has its own outcome. Where the certificate text still parses, the file's
// signature decides (code 1, before the broken certificate); text that no
// longer parses makes the certificate service throw, which passes through.
TEST_F(SignedFile, AnyChangedByteFails) {
  const auto sections = sectionsOf(signed_);
  const Bytes image = zy::testing::readFile(signed_);
  const std::uint64_t shoff = get(image, 0x28, 8);
  const std::uint64_t names = sections.at(".shstrtab").offset;
  const std::string certificate(
      image.begin() + static_cast<std::ptrdiff_t>(sections.at(".certificate").offset),
      image.begin() + static_cast<std::ptrdiff_t>(sections.at(".certificate").offset +
                                                  sections.at(".certificate").size));
  // Finds the first base64 character of a PEM section. The line "-----BEGIN CERTIFICATE-----" has
  // 27 characters, so its closing dashes and line break are found at 22, and 22 + 6 gives 28, just
  // past the line break. The opening dashes do not match, because a letter follows them.
  const auto firstBase64Of = [&image, &sections](const std::string& section) {
    const std::uint64_t offset = sections.at(section).offset;
    const std::string text(image.begin() + static_cast<std::ptrdiff_t>(offset),
                           image.begin() + static_cast<std::ptrdiff_t>(offset + 64));
    return offset + text.find("-----\n") + 6;
  };
  const std::string pemEnd = "-----END CERTIFICATE-----";
  ASSERT_NE(certificate.find(pemEnd), std::string::npos);
  // A hundred characters before the end line lie in the base64 of the
  // certificate's own signature value: changed to another base64 letter,
  // the certificate still parses.
  const std::uint64_t inCertificateSignature =
      sections.at(".certificate").offset + certificate.find(pemEnd) - 100;
  // The first base64 letter carries the top six bits of the DER tag. 'M' is 12 (001100) and 'N' is
  // 13 (001101), so replacing one by the other turns the byte 0x30 into 0x34 and leaves the PEM
  // framing whole.
  const std::uint64_t leafDer = firstBase64Of(".certificate");
  const std::uint64_t chainDer = firstBase64Of(".cachain");
  // "MII": 0x30 0x82, a SEQUENCE; "NII" begins with the tag 0x34.
  ASSERT_EQ(image.at(leafDer), 'M');
  ASSERT_EQ(image.at(chainDer), 'M');
  // Gives a letter that differs from the present one and still belongs to the base64 alphabet, so
  // the text keeps decoding.
  const auto otherLetter = [&image](std::uint64_t offset) -> unsigned char {
    return image.at(offset) == 'A' ? 'B' : 'A';
  };
  // PEM breaks its base64 into lines. If the position fell on a line break, the change would
  // damage the layout of the text instead of the signature value.
  ASSERT_NE(image.at(inCertificateSignature), '\n');
  struct Case {
    std::string what;
    std::uint64_t offset;
    unsigned char value;
    int code;                  // -100: another exception
    std::string otherFailure;  // its beginning
  };
  // Flipping the lowest bit gives a different value for every byte, so no case can leave the file
  // unchanged by chance.
  const auto flipped = [&image](std::uint64_t offset) -> unsigned char {
    return image.at(offset) ^ 0x01;
  };
  const std::uint64_t signature = sections.at(".signature").offset;
  // The positions follow the ELF64 layout. Section 1 starts 64 bytes into the table, with sh_flags
  // at 0x08 and sh_addr at 0x10 of a header. The first name starts at byte 1 of the name table,
  // after the zero that ends the empty name. Byte 3 of ".certificate" is one of the five dashes
  // that open the PEM header.
  const Case cases[] = {
      {"ELF header (e_entry)", 0x18, flipped(0x18), 1, ""},
      {"ELF header (e_flags)", 0x30, flipped(0x30), 1, ""},
      {"program text", 0x1000, flipped(0x1000), 1, ""},
      {"section table (sh_addr of section 1)", shoff + 64 + 0x10, flipped(shoff + 64 + 0x10), 1,
       ""},
      {"section table (sh_flags of the last)", shoff + (sections.size() - 1) * 64 + 0x08,
       flipped(shoff + (sections.size() - 1) * 64 + 0x08), 1, ""},
      {"name table (first name)", names + 1, flipped(names + 1), 1, ""},
      {".certificate (PEM header)", sections.at(".certificate").offset + 3,
       flipped(sections.at(".certificate").offset + 3), -100,
       "No \"-----BEGIN CERTIFICATE-----\" block in the PEM text"},
      {".certificate (DER tag)", leafDer, 'N', -100, "Malformed DER certificate"},
      {".certificate (its signature value)", inCertificateSignature,
       otherLetter(inCertificateSignature), 1, ""},
      {".cachain (DER tag)", chainDer, 'N', -100, "Malformed DER certificate"},
      {".signature (first)", signature, flipped(signature), 1, ""},
      {".signature (last)", signature + 255, flipped(signature + 255), 1, ""},
  };
  for (const Case& c : cases) {
    const fs::path changed = copy("changed");
    // Each case starts from the original image, so exactly one byte differs from the signed file.
    Bytes bytes = image;
    bytes.at(c.offset) = c.value;
    zy::testing::writeFile(changed, bytes);
    const Outcome outcome = entryOutcome(changed, store());
    EXPECT_EQ(outcome.code, c.code) << c.what << " at " << c.offset;
    // Compares only as much as the case states. An empty expectation matches anything here, but an
    // unexpected exception still shows as -100 in the check above.
    EXPECT_EQ(outcome.otherFailure.substr(0, c.otherFailure.size()), c.otherFailure)
        << c.what << " at " << c.offset;
  }
}

// Every byte of the header, the section table, the names and the signature
// sections, in one pass each.
TEST_F(SignedFile, EveryByteOfTheSignatureMaterialCounts) {
  const auto sections = sectionsOf(signed_);
  const std::uint64_t from = sections.at(".certificate").offset;
  const std::uint64_t to = fs::file_size(signed_);
  std::vector<std::uint64_t> offsets;
  // The 64 bytes of the ELF header are tried one by one.
  for (std::uint64_t i = 0; i < 64; ++i) {
    offsets.push_back(i);
  }
  // From ".certificate" to the end of the file every fifth byte is tried, which keeps the number
  // of verifications bearable. The step is shorter than the 8-byte fields of a section header, so
  // each of those is hit at least once.
  for (std::uint64_t i = from; i < to; i += 5) {
    offsets.push_back(i);
  }
  int verified = 0;
  for (const std::uint64_t offset : offsets) {
    // A new copy for each offset, so changes do not add up and a failure names the single byte
    // responsible.
    const fs::path changed = copy("every");
    zy::testing::flipByte(changed, offset);
    // Any code but 0 is accepted here, including -100 for a foreign exception. Which code belongs
    // to which byte is the subject of the test above.
    if (entryOutcome(changed, store()).code == 0) {
      ++verified;
      ADD_FAILURE() << "a changed byte at " << offset << " still verifies";
    }
  }
  EXPECT_EQ(verified, 0);
}

TEST_F(SignedFile, MissingFile) {
  zy::testing::LogCapture capture;
  const fs::path missing = dir_->path() / "missing";
  EXPECT_EQ(readerOutcome(missing, store()).exception, "Unable to get stat of bundle.");
  // Drops whatever the reader call may have logged, so that the single record counted below
  // belongs to the entry point.
  capture.clear();
  const Outcome outcome = entryOutcome(missing, store());
  EXPECT_EQ(outcome.code, 14);
  EXPECT_EQ(outcome.exception, "Invalid Binary: 14");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "Invalid binary: '14' (path: '" + missing.string() + "')");
  EXPECT_EQ(records[0].severity, 512);
  EXPECT_EQ(records[0].channel, "foundation::codesigning_verifier");
}

// Tests run as root, for whom permissions do not stop open(); a socket
// file exists for stat() but cannot be opened.
TEST_F(SignedFile, FileThatCannotBeOpened) {
  const fs::path socketPath = dir_->path() / "socket";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // `sun_path` is a fixed array. The strict comparison leaves room for the terminating zero that
  // `strcpy` writes.
  ASSERT_LT(socketPath.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  // Binding is what creates the socket file in the directory.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The message differs from that of a missing file: the stat succeeded and the open failed.
  EXPECT_EQ(readerOutcome(socketPath, store()).exception, "Unable to open bundle.");
  EXPECT_EQ(entryOutcome(socketPath, store()).exception, "Invalid Binary: 14");
  ::close(fd);
}

// Both can be opened for reading, so the failure comes one step later than for a socket: a mapping
// of length zero is refused, and a directory cannot be mapped at all.
TEST_F(SignedFile, EmptyFileAndDirectoryCannotBeMapped) {
  const fs::path empty = dir_->write("empty", std::string());
  EXPECT_EQ(readerOutcome(empty, store()).exception, "Unable to map bundle.");
  EXPECT_EQ(entryOutcome(empty, store()).exception, "Invalid Binary: 14");
  EXPECT_EQ(readerOutcome(dir_->path(), store()).exception, "Unable to map bundle.");
}

TEST_F(SignedFile, MissingSections) {
  struct Case {
    const char* name;
    // Both maps are handed to `relabel` and use the names the sections had before the change.
    std::map<std::string, std::string> rename;
    std::map<std::string, std::uint64_t> sizes;
    int code;
    const char* message;
  };
  // The shortened names matter: ".signatur" does not begin with ".signature", so the search by
  // prefix misses it. The case "neither" fixes the order of the checks, since a file lacking both
  // sections reports 15 and not 16.
  const Case cases[] = {
      {"no .signature", {{".signature", ".signatur"}}, {}, 15, "Bundle is not signed"},
      {"empty .signature", {}, {{".signature", 0}}, 15, "Bundle is not signed"},
      {"no .certificate",
       {{".certificate", ".certificat"}},
       {},
       16,
       "No leaf certificate in bundle."},
      {"empty .certificate", {}, {{".certificate", 0}}, 16, "No leaf certificate in bundle."},
      {"neither", {{".signature", "x"}, {".certificate", "y"}}, {}, 15, "Bundle is not signed"},
  };
  for (const Case& c : cases) {
    const fs::path changed = copy("sections");
    relabel(changed, c.rename, c.sizes);
    const Outcome reader = readerOutcome(changed, store());
    EXPECT_EQ(reader.code, c.code) << c.name;
    // The reader's text tells the cases apart; the entry point below passes on only the number.
    EXPECT_EQ(reader.exception, c.message) << c.name;
    const Outcome entry = entryOutcome(changed, store());
    EXPECT_EQ(entry.exception, "Invalid Binary: " + std::to_string(c.code)) << c.name;
  }
}

// The first section whose name begins with the wanted name is taken: an
// earlier, empty ".signature..." makes the file unsigned although a proper
// ".signature" follows.
TEST_F(SignedFile, EarlierPrefixNamedSectionIsTaken) {
  const auto sections = sectionsOf(signed_);
  // The map is sorted by name, so this is the first suitable name in the alphabet, not the first
  // section of the file. The empty name of section 0 and the sections that signing and name lookup
  // depend on are left out.
  const auto firstProgramSection =
      std::find_if(sections.begin(), sections.end(), [](const auto& s) {
        return !s.first.empty() && s.first != ".signature" && s.first != ".certificate" &&
               s.first != ".cachain" && s.first != ".shstrtab";
      });
  ASSERT_NE(firstProgramSection, sections.end());
  const std::string victim = firstProgramSection->first;
  const fs::path changed = copy("prefix");
  // The size 0 makes the choice visible. If the later, exact ".signature" were taken, the file
  // would count as signed and fail with code 1 for its changed section table instead.
  relabel(changed, {{victim, ".signature.earlier"}}, {{victim, 0}});
  EXPECT_EQ(readerOutcome(changed, store()).exception, "Bundle is not signed");
}

TEST_F(SignedFile, ChainIsOptional) {
  zy::testing::HierarchyOptions direct;
  // With no intermediate the root issues the leaf directly, so the path is complete without any
  // carried certificate.
  direct.intermediates.clear();
  const auto h = zy::testing::makeHierarchy(direct);
  zy::testing::SignOptions noChain;
  noChain.withChain = false;
  const fs::path file = zy::testing::signCopy(*dir_, "no-chain", h, noChain);
  // Signing without a chain still writes the section, with no content.
  EXPECT_EQ(sectionsOf(file).at(".cachain").size, 0u);
  EXPECT_EQ(entryOutcome(file, zy::testing::trustStoreOf(h.root)).code, 0);

  relabel(file, {{".cachain", ".other"}});  // absent instead of empty: signature now wrong
  // Code 1 rather than a complaint about the chain: an absent ".cachain" is no error of its own,
  // and what fails is the signature, which covers the renamed section header.
  EXPECT_EQ(entryOutcome(file, zy::testing::trustStoreOf(h.root)).code, 1);

  // Without the intermediate the leaf does not chain to the root: no path
  // to a trusted certificate, code 6.
  const fs::path missing = zy::testing::signCopy(*dir_, "missing-chain", *hierarchy_, noChain);
  EXPECT_EQ(entryOutcome(missing, store()).code, 6);
}

TEST_F(SignedFile, GarbageTimestampIsIgnored) {
  zy::testing::SignOptions garbage;
  // Returns a few bytes that are no timestamp token, whatever signature it is given.
  garbage.timestamp = [](const Bytes&) { return Bytes{0x30, 0x03, 0x02, 0x01, 0x07, 0xff}; };
  const fs::path file = zy::testing::signCopy(*dir_, "garbage-ts", *hierarchy_, garbage);
  // The section has a fixed size that does not depend on the token: six bytes were supplied and
  // 8192 are in the file.
  EXPECT_EQ(sectionsOf(file).at(".timestamp").size, 8192u);
  EXPECT_EQ(entryOutcome(file, store()).code, 0);

  zy::testing::HierarchyOptions expiredOptions;
  // The leaf was valid from thirty days ago until yesterday. An unreadable timestamp cannot show
  // that the signature was made in that time, so the expiry counts and the result is 5.
  expiredOptions.leaf.notBefore = zy::testing::Time::fromNow(-30 * zy::testing::kDay);
  expiredOptions.leaf.notAfter = zy::testing::Time::fromNow(-zy::testing::kDay);
  const auto expired = zy::testing::makeHierarchy(expiredOptions);
  const fs::path old = zy::testing::signCopy(*dir_, "garbage-ts-expired", expired, garbage);
  EXPECT_EQ(entryOutcome(old, zy::testing::trustStoreOf(expired.root)).code, 5);
}

TEST_F(SignedFile, SignersTheVerifierRefuses) {
  // Changes the leaf's key type only; root and intermediate keep their defaults, so the refusal
  // must come from the signer's key.
  const auto withLeafKey = [](zy::testing::KeyType type) {
    zy::testing::HierarchyOptions options;
    options.leaf.keyType = type;
    return zy::testing::makeHierarchy(options);
  };
  // The signing helper is told to accept any key, so that these files can be made at all and the
  // refusal under test is the verifier's.
  zy::testing::SignOptions anyKey;
  anyKey.allowAnyKey = true;

  const auto rsa1024 = withLeafKey(zy::testing::KeyType::Rsa1024);
  const fs::path weak = zy::testing::signCopy(*dir_, "rsa1024", rsa1024, anyKey);
  // The reader is asked first for its own text. The three refused keys share code 12, and only the
  // message separates the RSA1024 case from a key with no matching signature method.
  const Outcome weakOutcome = readerOutcome(weak, zy::testing::trustStoreOf(rsa1024.root));
  EXPECT_EQ(weakOutcome.code, 12);
  EXPECT_EQ(weakOutcome.exception,
            "RSA1024 is insecure, not allowed for signed binaries, and doesn't meet the minimum "
            "crypto requirements");
  EXPECT_EQ(entryOutcome(weak, zy::testing::trustStoreOf(rsa1024.root)).exception,
            "Invalid Binary: 12");

  const auto ec = withLeafKey(zy::testing::KeyType::EcP256);
  const fs::path ecFile = zy::testing::signCopy(*dir_, "ec", ec, anyKey);
  const Outcome ecOutcome = readerOutcome(ecFile, zy::testing::trustStoreOf(ec.root));
  EXPECT_EQ(ecOutcome.code, 12);
  EXPECT_EQ(ecOutcome.exception,
            "Could not infer the signature method from the verification certificate");

  // Any other RSA size cannot give a signature method either.
  const auto rsa3072 = withLeafKey(zy::testing::KeyType::Rsa3072);
  const fs::path odd = zy::testing::signCopy(*dir_, "rsa3072", rsa3072, anyKey);
  const Outcome oddOutcome = readerOutcome(odd, zy::testing::trustStoreOf(rsa3072.root));
  EXPECT_EQ(oddOutcome.code, 12);
  EXPECT_EQ(oddOutcome.exception,
            "Could not infer the signature method from the verification certificate");
}

// Where readelf, not the verifier's own table, places ".signature".
SectionRange signatureByReadelf(const fs::path& file) {
  // `-W` keeps each section on one line, which the parsing below depends on. The quotes let the
  // path contain spaces; it must not contain a single quote itself.
  const std::string command = "readelf -W -S '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    throw std::runtime_error("cannot run readelf");
  }
  std::string output;
  char buffer[4096];
  // A pipe delivers its data in pieces, so reading goes on until a call returns nothing.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output.append(buffer, got);
  }
  ::pclose(pipe);
  // "  [NN] .signature  PROGBITS  address  offset  size  ..."
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // The index is printed as "[ 1]" or "[12]", so splitting at blanks would give a varying number
    // of words. Everything up to ']' is cut off first. For a line without one, `npos + 1` wraps to
    // 0 and the whole line is kept.
    std::istringstream words(line.substr(line.find(']') + 1));
    std::string name, type, address, offset, size;
    // All five words must be present and the name must match exactly, so headings and other
    // sections are passed over.
    if (words >> name >> type >> address >> offset >> size && name == ".signature") {
      // Offset and size are printed in hexadecimal without a prefix: "000100" means 256.
      return SectionRange{std::stoull(offset, nullptr, 16), std::stoull(size, nullptr, 16)};
    }
  }
  throw std::runtime_error("readelf shows no .signature");
}

// The signature checked with plain OpenSSL over the file with the bytes
// readelf names as ".signature" zeroed: what the signer and the verifier
// share (section table, zeroed reader) is not trusted here.
bool signatureVerifiesIndependently(const fs::path& file, const zy::testing::Cert& signer) {
  Bytes image = zy::testing::readFile(file);
  const SectionRange range = signatureByReadelf(file);
  // The signature is copied out before its bytes in the image are zeroed below; the other order
  // would compare against zeros.
  const Bytes signature(image.begin() + static_cast<std::ptrdiff_t>(range.offset),
                        image.begin() + static_cast<std::ptrdiff_t>(range.offset + range.size));
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(range.offset), range.size, 0);
  // The key is borrowed from the certificate and must not be freed here.
  EVP_PKEY* key = X509_get0_pubkey(signer.x509());
  foundation::openssl::UniquePtr<EVP_MD_CTX> context(EVP_MD_CTX_new());
  // The comparison with 1 is needed because OpenSSL reports some errors as negative values, which
  // would count as true. No padding is set, so an RSA key is checked with the default, PKCS#1
  // v1.5, over a SHA-512 digest.
  return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha512(), nullptr, key) == 1 &&
         EVP_DigestVerify(context.get(), signature.data(), signature.size(), image.data(),
                          image.size()) == 1;
}

TEST_F(SignedFile, SignatureCoversTheFileWithOnlyItsSignatureZeroed) {
  EXPECT_TRUE(signatureVerifiesIndependently(signed_, hierarchy_->leaf));
}

// A file larger than the reader's 64 KiB block whose ".signature" straddles
// the first block boundary: the zeroing must cover both parts.
TEST_F(SignedFile, SignatureAcrossTheReadBlockBoundary) {
  const Bytes program = zy::testing::readFile(zy::testing::signingSample());
  // Signs the sample with `padding` zero bytes added at its end. Each call writes to the same two
  // file names, so the result of an earlier call is gone afterwards; only its measured offset is
  // kept.
  const auto signWithPadding = [&](std::size_t padding) {
    Bytes input = program;
    input.resize(program.size() + padding, 0);
    zy::testing::SignOptions options;
    options.input = dir_->write("padded.in", input);
    return zy::testing::signCopy(*dir_, "padded", *hierarchy_, options);
  };
  // Sections are appended after the input: one trial gives the shift.
  const std::uint64_t trial = signatureByReadelf(signWithPadding(0)).offset;
  constexpr std::uint64_t kBoundary = 64 * 1024;
  // Guards the unsigned subtraction below, which would wrap to a huge padding if the signature
  // already lay beyond that point.
  ASSERT_LT(trial, kBoundary - 100);
  // Aims the signature at 65536 - 100 = 65436. With 256 bytes it then ends at 65692, so 100 bytes
  // lie before the boundary and 156 after it.
  const fs::path file = signWithPadding(static_cast<std::size_t>(kBoundary - 100 - trial));
  // Measured again instead of assumed, since alignment could move the sections; the two assertions
  // below make sure that the boundary is really crossed.
  const SectionRange signature = signatureByReadelf(file);
  ASSERT_LT(signature.offset, kBoundary);
  ASSERT_GT(signature.offset + signature.size, kBoundary);

  EXPECT_TRUE(signatureVerifiesIndependently(file, hierarchy_->leaf));
  EXPECT_EQ(entryOutcome(file, store()).code, 0);
  // The first and the last byte of the signature and the two bytes on either side of the boundary,
  // where a wrong split of the zeroed range would show.
  for (const std::uint64_t offset :
       {signature.offset, kBoundary - 1, kBoundary, signature.offset + signature.size - 1}) {
    zy::testing::flipByte(file, offset);
    EXPECT_EQ(entryOutcome(file, store()).code, 1) << "signature byte at " << offset;
    zy::testing::flipByte(file, offset);
  }
}

// The system roots join the defaults only: a root that only the system
// knows vouches for nothing when the caller brings a store of its own.
TEST_F(SignedFile, CallersStoreIsNotExtendedWithTheSystemRoots) {
  // Must stay alive through both verifications below, which have to see the same system roots.
  const zy::testing::SystemCertificates system;
  system.addToDirectory(hierarchy_->root);
  const zy::testing::Cert otherRoot = zy::testing::makeCert([] {
    auto options = zy::testing::CertOptions::rootCa("Caller's own root");
    // A key index of its own keeps this root's key apart from the keys of the shared hierarchy, so
    // it cannot vouch for the signer by having the same key.
    options.keyIndex = 6;
    return options;
  }());
  EXPECT_EQ(entryOutcome(signed_, zy::testing::trustStoreOf(otherRoot)).code, 6);
  // The same file against the defaults, which take the system roots in.
  EXPECT_EQ(entryOutcome(signed_, foundation::certificates::TrustStore()).code, 0);
}

TEST_F(SignedFile, EmptyTrustStoreSelectsTheDefaultRoots) {
  // The test root is neither a default binary root nor a system root.
  EXPECT_EQ(entryOutcome(signed_, foundation::certificates::TrustStore()).code, 6);
  // A non-empty store is used alone.
  const auto other = zy::testing::makeHierarchy();  // same cached keys, new certificates
  zy::testing::HierarchyOptions unrelatedOptions;
  unrelatedOptions.root = zy::testing::CertOptions::rootCa("Unrelated Root");
  // A different key as well as a different name, so that nothing links this root to the signer.
  unrelatedOptions.root.keyIndex = 7;
  const auto unrelated = zy::testing::makeHierarchy(unrelatedOptions);
  EXPECT_EQ(entryOutcome(signed_, zy::testing::trustStoreOf(unrelated.root)).code, 6);
  // The control: the same file with the right root verifies, so the failures above are due to the
  // stores alone.
  EXPECT_EQ(entryOutcome(signed_, store()).code, 0);
  (void)other;
}

// Accepts a signer whose root has the given fingerprint, and keeps the root
// it was handed.
class RootPin : public cv::IPinningStrategy {
 public:
  explicit RootPin(std::string fingerprint) : fingerprint_(std::move(fingerprint)) {}
  cv::CodesigningVerificationStatus verify(
      std::optional<foundation::certificates::X509Certificate>,
      std::optional<foundation::certificates::X509Certificate> root) override {
    // Recorded before the decision, so a test can look at the root after a refusal too.
    seen = root;
    // A missing root is a refusal and not an error. The comparison is exact, so the expected
    // fingerprint must be written the way `getSHA256Fingerprint` writes it.
    const bool pinned = root && root->getSHA256Fingerprint() == fingerprint_;
    // The chain result is valid in both cases, so the error code alone carries the refusal.
    return cv::CodesigningVerificationStatus(
        cv::ErrorCode(pinned ? 0 : 21),
        foundation::certificates::CertificateValidationResults(
            foundation::certificates::CertificateChainStatus::Valid, ""));
  }
  std::string getName() override { return "ROOT"; }

  // Empty until `verify` has been called with a root. This is how a test notices that pinning was
  // skipped or handed nothing.
  std::optional<foundation::certificates::X509Certificate> seen;

 private:
  std::string fingerprint_;
};

// A root that only the system's hashed directory holds is the root like any
// other: pinning is handed it, and a pin on it decides.
TEST_F(SignedFile, RootFromTheSystemDirectoryIsPinned) {
  const zy::testing::SystemCertificates system;
  system.addToDirectory(hierarchy_->root);
  // Holds the system certificates and no root of the caller's, so the path can only end at the one
  // added to the directory above.
  foundation::certificates::TrustStore systemOnly;
  systemOnly.addSystemCertificates(foundation::certificates::TrustStore::Usage::CodeSigning, true);
  // Computed through the same class the pin asks, so both strings have the same spelling.
  const std::string rootFingerprint =
      foundation::certificates::X509Certificate(hierarchy_->root.der()).getSHA256Fingerprint();
  for (const bool pinnedRoot : {true, false}) {
    // Kept as a shared pointer so that `seen` can be read after the verifier has used the pin. The
    // second round expects 64 times 'A', which has the length of a SHA-256 in hex but belongs to
    // another certificate.
    auto pin = std::make_shared<RootPin>(pinnedRoot ? rootFingerprint : std::string(64, 'A'));
    const cv::PinningVerifier verifier({pin}, std::nullopt);
    const auto status =
        cv::verifyCodesignedBinary(zy::testing::libraryPath(signed_), verifier, systemOnly);
    // The strategy's own 21 comes back unchanged here, unlike the refusal by a fingerprint store,
    // which is returned as 9.
    EXPECT_EQ(status.getErrorCode().value(), pinnedRoot ? 0 : 21) << status.getErrorMessage();
    // Checked for the refused round as well, and before the value is used below.
    ASSERT_TRUE(pin->seen.has_value());
    EXPECT_EQ(pin->seen->getDER(), hierarchy_->root.der());
  }
}

TEST_F(SignedFile, FailuresAreLoggedWithCodeAndPath) {
  const fs::path changed = copy("logged");
  // Changing the signature itself leaves certificates and section table intact, so the signature
  // check is what fails.
  zy::testing::flipByte(changed, sectionsOf(changed).at(".signature").offset);
  zy::testing::LogCapture capture;
  const auto status =
      cv::verifyCodesignedBinary(zy::testing::libraryPath(changed), skipPinning(), store());
  EXPECT_EQ(status.getErrorCode().value(), 1);
  // One failure leaves two records in this order: first the check of the signed content, which
  // knows no path, then the check of the file, which adds it. Comparing whole vectors also rules
  // out further records.
  EXPECT_EQ(capture.texts(),
            (std::vector<std::string>{"Invalid artifact: '1'",
                                      "Invalid binary: '1' (path: '" + changed.string() + "')"}));
}

TEST_F(SignedFile, UnpinnedSignerIsCode9ButLoggedAs21) {
  cv::FingerprintStore unrelated;
  // One fingerprint of the right length that is not the signer's, so the store is not empty and
  // the signer is simply not in it.
  unrelated.addFingerprint(std::string(64, 'A'));
  zy::testing::LogCapture capture;
  const auto status =
      cv::verifyCodesignedBinary(zy::testing::libraryPath(signed_), unrelated, store());
  // The caller sees 9 while both records carry 21. Anyone matching logs with returned codes
  // depends on this difference, so the two numbers must be changed together or not at all.
  EXPECT_EQ(status.getErrorCode().value(), 9);
  EXPECT_EQ(capture.texts(),
            (std::vector<std::string>{"Invalid artifact: '21'",
                                      "Invalid binary: '21' (path: '" + signed_.string() + "')"}));
}

TEST_F(SignedFile, PathIsLoggedAsTheHostGaveIt) {
  // The file does not exist, so the call fails early and logs just the path. The letters outside
  // ASCII would reveal any escaping or conversion on the way into the record.
  const fs::path odd = dir_->path() / "ünïcödé name";
  zy::testing::LogCapture capture;
  EXPECT_EQ(entryOutcome(odd, store()).code, 14);
  ASSERT_EQ(capture.texts().size(), 1u);
  EXPECT_EQ(capture.texts()[0], "Invalid binary: '14' (path: '" + odd.string() + "')");
}

TEST_F(SignedFile, NothingIsLoggedWhenLoggingIsOff) {
  zy::testing::LogCapture capture;
  // This switch belongs to the logging core shared by the whole process, not to the capture.
  boost::log::core::get()->set_logging_enabled(false);
  // Two kinds of failure are tried while logging is off, one that throws and one that returns a
  // status, since the results must not depend on whether anything is logged.
  const Outcome missing = entryOutcome(dir_->path() / "missing", store());
  const fs::path changed = copy("quiet");
  zy::testing::flipByte(changed, sectionsOf(changed).at(".signature").offset);
  const Outcome wrong = entryOutcome(changed, store());
  // Turned on again before the first check, so that the tests that follow can capture records
  // whatever the outcome here.
  boost::log::core::get()->set_logging_enabled(true);
  EXPECT_EQ(missing.exception, "Invalid Binary: 14");
  EXPECT_EQ(wrong.code, 1);
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(SignedFile, MalformedFilesAreCode14) {
  const Bytes image = zy::testing::readFile(signed_);
  const std::uint64_t shoff = get(image, 0x28, 8);
  struct Case {
    const char* name;
    // Changes a private copy of the image, so the cases do not affect each other.
    std::function<void(Bytes&)> change;
    const char* message;
  };
  // Each case breaks one bound. 40 bytes are fewer than the 64 of an ELF header. Since the section
  // table ends the file, dropping 10 bytes cuts its last header, and an e_shoff equal to the size
  // leaves no room for the first. e_shstrndx is set to e_shnum (the field at 0x3C), which is one
  // more than the last valid index.
  const Case cases[] = {
      {"cut inside the ELF header", [](Bytes& i) { i.resize(40); },
       "Malformed ELF: file of 40 bytes is shorter than an ELF header"},
      {"cut inside the section table", [](Bytes& i) { i.resize(i.size() - 10); },
       "Malformed ELF: section header table outside the file"},
      {"e_shoff past the end", [](Bytes& i) { put(i, 0x28, i.size(), 8); },
       "Malformed ELF: section header table outside the file"},
      {"e_shstrndx too large", [](Bytes& i) { put(i, 0x3E, get(i, 0x3C, 2), 2); },
       "Malformed ELF: section name table index"},
      {"sh_name past the names", [shoff](Bytes& i) { put(i, shoff + 64, 0x7fffffff, 4); },
       "Malformed ELF: name of section 1"},
  };
  for (const Case& c : cases) {
    Bytes changed = image;
    c.change(changed);
    const fs::path file = dir_->write("malformed", changed);
    const Outcome reader = readerOutcome(file, store());
    EXPECT_EQ(reader.code, 14) << c.name;
    // `rfind` with position 0 tests whether the text begins with the message, so the reader may
    // add details after it.
    EXPECT_EQ(reader.exception.rfind(c.message, 0), 0u) << c.name << ": " << reader.exception;
    EXPECT_EQ(entryOutcome(file, store()).exception, "Invalid Binary: 14") << c.name;
  }
}

}  // namespace

namespace {

// "name offset size" of each signature section a report holds, "name -"
// for an absent one; "no layout" without one.
std::string sectionsText(const cv::VerificationReport& report) {
  // Without a layout there is nothing to list, and a fixed text keeps the comparison in the test
  // simple.
  if (!report.layout) {
    return "no layout";
  }
  std::string text;
  for (const cv::SectionInfo& section : report.layout->sections) {
    // A 256-byte signature at offset 5000 gives ".signature 5000 256", and "; " separates it from
    // the entry before.
    text +=
        (text.empty() ? "" : "; ") + section.name +
        (section.present ? " " + std::to_string(section.offset) + " " + std::to_string(section.size)
                         : std::string(" -"));
  }
  return text;
}

// The same, from the file's own section table, read here.
std::string expectedSectionsText(const fs::path& file) {
  const auto sections = sectionsOf(file);
  std::string text;
  // The order is part of the expectation, because the two texts are compared as a whole: the
  // report has to list its sections in this order.
  for (const char* name : {".certificate", ".cachain", ".timestamp", ".signature"}) {
    const auto found = sections.find(name);
    text += (text.empty() ? "" : "; ") + std::string(name) +
            (found != sections.end() ? " " + std::to_string(found->second.offset) + " " +
                                           std::to_string(found->second.size)
                                     : std::string(" -"));
  }
  return text;
}

}  // namespace

// The report holds the file's make-up as its verification read it: the
// signature sections and the certificates ".cachain" carries, also when the
// verification stopped on the way; nothing when the section table could not
// be read.
TEST_F(SignedFile, TheReportHoldsTheLayoutTheVerificationRead) {
  const std::string intermediate =
      zy::testing::toHex(hierarchy_->intermediates[0].fingerprint(zy::testing::Digest::Sha256));
  // Its ".signature" emptied: not signed, stopped before ".cachain" is read.
  const fs::path emptied = copy("layout-emptied");
  // Only sh_size becomes 0. The expected text is later read from this changed table, so it shows
  // the section as present with size 0 and not as absent.
  relabel(emptied, {}, {{".signature", 0}});
  // ".cachain" whose certificate does not decode: its PEM lines kept, the
  // base64 between them spoilt.
  const fs::path badChain = copy("layout-bad-chain");
  {
    Bytes image = zy::testing::readFile(badChain);
    const SectionRange chain = sectionsOf(badChain).at(".cachain");
    // Leaves the first and last 64 bytes alone, which is more than the 28 of the BEGIN line and
    // the 26 of the END line with their line breaks. The section must be longer than 128 bytes, or
    // the unsigned length would wrap.
    std::fill_n(image.begin() + static_cast<long>(chain.offset) + 64, chain.size - 128, 'A');
    zy::testing::writeFile(badChain, image);
  }
  const fs::path unsignedProgram = zy::testing::signingSample();
  // `layout` and `carried` are independent of the code: a file that stops at 15 still has its
  // layout and its chain. An empty `carried` means that the chain was read and holds nothing,
  // while "unset" means that it could not be read.
  const struct {
    const char* name;
    fs::path file;
    int code;
    bool layout;
    std::vector<std::string> carried;  // SHA-256 of each; "unset" when not parsed
  } cases[] = {
      {"signed", signed_, 0, true, {intermediate}},
      {"signature emptied", emptied, 15, true, {intermediate}},
      {"bad chain", badChain, -1, true, {"unset"}},
      {"unsigned", unsignedProgram, 15, true, {}},
      {"not ELF", dir_->write("layout-text", std::string(300, 'x')), 14, false, {}},
      {"missing", dir_->path() / "layout-missing", 14, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Called without any catch: for the missing file and the one that is not ELF the failure has
    // to arrive as a code in the report, where `verifyCodesignedBinary` throws.
    const cv::VerificationReport report =
        cv::reportCodesignedBinary(zy::testing::libraryPath(c.file), skipPinning(), store());
    EXPECT_EQ(report.code.value(), c.code);
    if (!c.layout) {
      EXPECT_EQ(sectionsText(report), "no layout");
      continue;
    }
    ASSERT_TRUE(report.layout);
    EXPECT_EQ(sectionsText(report), expectedSectionsText(c.file));
    EXPECT_EQ(report.layout->size, fs::file_size(c.file));
    const Bytes image = zy::testing::readFile(c.file);
    // Counted by the table itself and not by `sectionsOf`, whose map merges sections of the same
    // name.
    EXPECT_EQ(report.layout->sectionCount,
              ElfSectionTable::parse(ByteReader(image.data(), image.size())).count());
    std::vector<std::string> carried;
    // The unread chain is turned into a marker, so that both states fit into the one vector
    // comparison below, which also checks the order of the certificates.
    if (!report.layout->carriedChain) {
      carried.push_back("unset");
    } else {
      for (const cv::CarriedCertificate& certificate : *report.layout->carriedChain) {
        carried.push_back(certificate.sha256);
      }
    }
    EXPECT_EQ(carried, c.carried);
  }
}
