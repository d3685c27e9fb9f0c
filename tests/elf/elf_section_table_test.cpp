// The section table reader on hand-made ELF images: one valid image, one
// mutation per row, one expected complaint per row.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "elf/elf_section_table.hpp"

namespace {

using foundation::bytes::ByteReader;
using foundation::codesigning_verifier::elf::ElfSectionTable;
using foundation::codesigning_verifier::elf::MalformedElf;
using Bytes = std::vector<unsigned char>;

// Stores the low bytes of value in little-endian order, so put(image, 0x3C, 4, 2) writes 04 00.
// The at() call throws std::out_of_range when a field would run past the image, so a wrong offset
// stops the test instead of writing outside the vector. The width may be at most 8, because
// shifting a 64-bit value by 64 or more is undefined.
void put(Bytes& image, std::size_t offset, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    image.at(offset + i) = static_cast<unsigned char>(value >> (8 * i));
  }
}

// Layout of the image: header, names, ".signature" contents (4 bytes), then
// the table: null, ".shstrtab", ".signature", ".bss" (NOBITS, past the end).
constexpr std::size_t kNames = 64;
// The explicit length keeps the embedded NULs; without it the constructor would stop at the first
// one and give an empty string. The names start at offsets 1, 11 and 22, which are the sh_name
// values used below, and the last NUL is at 26.
const std::string kNameText = std::string("\0.shstrtab\0.signature\0.bss\0", 27);
// This is 91, so the contents fill bytes 91 to 94 and one padding byte remains before the table at
// 96.
constexpr std::size_t kSignature = kNames + 27;
constexpr std::size_t kTable = 96;
// An ELF64 section header takes 64 bytes, so header 2 starts at 96 + 128 = 224.
constexpr std::size_t kHeader(int index) { return kTable + 64 * static_cast<std::size_t>(index); }

// Builds a new image of 96 + 4 * 64 = 352 bytes on each call, so a test can damage its own copy.
// Bytes not written stay zero, which also makes section 0 the null section.
Bytes validImage() {
  Bytes image(kTable + 4 * 64, 0);
  // The ELF magic, then class 2 for 64-bit and data encoding 1 for little-endian, the byte order
  // that put writes.
  image[0] = 0x7f, image[1] = 'E', image[2] = 'L', image[3] = 'F', image[4] = 2, image[5] = 1;
  // In turn e_shoff, e_shentsize, e_shnum and e_shstrndx: where the table starts, the size of one
  // header, the number of headers and the section that holds the names.
  put(image, 0x28, kTable, 8);
  put(image, 0x3A, 64, 2);
  put(image, 0x3C, 4, 2);
  put(image, 0x3E, 1, 2);
  std::copy(kNameText.begin(), kNameText.end(), image.begin() + kNames);
  put(image, kSignature, 0xdeadbeef, 4);
  // Within a section header, 0x00 is the name offset, 0x04 the type, 0x18 the file offset and 0x20
  // the size.
  put(image, kHeader(1) + 0x00, 1, 4);
  put(image, kHeader(1) + 0x04, 3, 4);
  put(image, kHeader(1) + 0x18, kNames, 8);
  put(image, kHeader(1) + 0x20, kNameText.size(), 8);
  put(image, kHeader(2) + 0x00, 11, 4);
  put(image, kHeader(2) + 0x04, 1, 4);
  put(image, kHeader(2) + 0x18, kSignature, 8);
  put(image, kHeader(2) + 0x20, 4, 8);
  put(image, kHeader(3) + 0x00, 22, 4);
  put(image, kHeader(3) + 0x04, 8, 4);
  put(image, kHeader(3) + 0x18, 0x7fff0000, 8);
  put(image, kHeader(3) + 0x20, 0x100000, 8);
  return image;
}

// Parses and looks up ".signature"; returns "" or the complaint.
std::string complaint(const Bytes& image) {
  try {
    // Both calls share one try block, so a row need not say whether parsing or the lookup has to
    // complain. Any other exception type escapes and fails the test.
    const auto table = ElfSectionTable::parse(ByteReader(image.data(), image.size()));
    (void)table.find(".signature");
    return "";
  } catch (const MalformedElf& e) {
    return e.what();
  }
}

TEST(ElfSectionTable, ReadsTheValidImage) {
  const Bytes image = validImage();
  const auto table = ElfSectionTable::parse(ByteReader(image.data(), image.size()));
  ASSERT_EQ(table.count(), 4u);
  EXPECT_EQ(table.name(3), ".bss");
  const auto signature = table.find(".signature");
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->offset, kSignature);
  EXPECT_EQ(signature->size, 4u);
  // By prefix, first in table order; a longer wanted name does not match.
  EXPECT_EQ(table.find(".sig")->offset, kSignature);
  EXPECT_EQ(table.find(".shstrtab")->offset, kNames);
  EXPECT_FALSE(table.find(".signatures"));
  EXPECT_FALSE(table.find(".certificate"));
}

TEST(ElfSectionTable, NoSectionsMeansNothingFound) {
  Bytes image = validImage();
  put(image, 0x3C, 0, 2);
  put(image, 0x3E, 0xffff, 2);  // not looked at without sections
  const auto table = ElfSectionTable::parse(ByteReader(image.data(), image.size()));
  EXPECT_FALSE(table.find(".signature"));
}

struct Mutation {
  const char* name;
  std::function<void(Bytes&)> apply;
  const char* expected;  // beginning of the complaint; "" = accepted
};

class MalformedImages : public ::testing::TestWithParam<Mutation> {};

TEST_P(MalformedImages, AreReportedWithWhatIsWrong) {
  Bytes image = validImage();
  GetParam().apply(image);
  const std::string got = complaint(image);
  // An accepted image needs its own branch: every string begins with the empty string, so the
  // prefix comparison below would let any complaint pass.
  if (std::string(GetParam().expected).empty()) {
    EXPECT_EQ(got, "");
  } else {
    EXPECT_EQ(got.rfind(GetParam().expected, 0), 0u) << got;
  }
}

// The wrapping rows use values whose 64-bit sum lands back inside the 352 bytes: UINT64_MAX - 63
// plus the 256-byte table gives 192, and 91 plus UINT64_MAX - 8 gives 82. A check that merely adds
// and compares would accept them. SignaturePastTheEnd is out by a single byte, 349 + 4 = 353.
const Mutation kMutations[] = {
    {"Empty", [](Bytes& i) { i.clear(); },
     "Malformed ELF: file of 0 bytes is shorter than an ELF header"},
    {"HeaderCut", [](Bytes& i) { i.resize(63); },
     "Malformed ELF: file of 63 bytes is shorter than an ELF header"},
    {"TableCut", [](Bytes& i) { i.resize(i.size() - 1); },
     "Malformed ELF: section header table outside the file"},
    {"TableCutToTheHeader", [](Bytes& i) { i.resize(kTable); },
     "Malformed ELF: section header table outside the file"},
    {"ShoffPastTheEnd", [](Bytes& i) { put(i, 0x28, i.size(), 8); },
     "Malformed ELF: section header table outside the file"},
    {"ShoffWraps", [](Bytes& i) { put(i, 0x28, UINT64_MAX - 63, 8); },
     "Malformed ELF: section header table outside the file"},
    {"ShnumTooLarge", [](Bytes& i) { put(i, 0x3C, 0xffff, 2); },
     "Malformed ELF: section header table outside the file"},
    {"ShstrndxOutOfRange", [](Bytes& i) { put(i, 0x3E, 4, 2); },
     "Malformed ELF: section name table index e_shstrndx = 4 outside"},
    {"ShstrndxExtended", [](Bytes& i) { put(i, 0x3E, 0xffff, 2); },
     "Malformed ELF: section name table index e_shstrndx = 65535 outside"},
    {"NamesPastTheEnd", [](Bytes& i) { put(i, kHeader(1) + 0x18, i.size(), 8); },
     "Malformed ELF: section name table outside the file"},
    {"NamesSizeWraps", [](Bytes& i) { put(i, kHeader(1) + 0x20, UINT64_MAX, 8); },
     "Malformed ELF: section name table outside the file"},
    {"NameOffsetPastTheNames", [](Bytes& i) { put(i, kHeader(3), 27, 4); },
     "Malformed ELF: name of section 3 (sh_name = 0x1b) is not a NUL-terminated string"},
    {"NameOffsetHuge", [](Bytes& i) { put(i, kHeader(0), 0xffffffff, 4); },
     "Malformed ELF: name of section 0"},
    {"LastNameUnterminated", [](Bytes& i) { i[kNames + 26] = 'x'; },
     "Malformed ELF: name of section 3"},
    {"SignaturePastTheEnd", [](Bytes& i) { put(i, kHeader(2) + 0x18, i.size() - 3, 8); },
     "Malformed ELF: section 2 (.signature) outside the file"},
    {"SignatureSizeWraps", [](Bytes& i) { put(i, kHeader(2) + 0x20, UINT64_MAX - 8, 8); },
     "Malformed ELF: section 2 (.signature) outside the file"},
    // Beyond 4 GiB: the full 64-bit offset counts, not its low 32 bits.
    {"SignatureOffsetAbove4GiB",
     [](Bytes& i) { put(i, kHeader(2) + 0x18, (std::uint64_t{1} << 32) + kSignature, 8); },
     "Malformed ELF: section 2 (.signature) outside the file"},
    // Sections the reader does not use, and NOBITS sections, are not checked.
    {"UnusedSectionPastTheEnd", [](Bytes& i) { put(i, kHeader(0) + 0x18, UINT64_MAX, 8); }, ""},
    {"NobitsPastTheEnd", [](Bytes& i) { put(i, kHeader(3) + 0x20, UINT64_MAX, 8); }, ""},
    {"SignatureAtTheVeryEnd",
     [](Bytes& i) {
       // The image must grow first, so that i.size() - 4 is 352 and the section ends exactly at
       // the new size, 356. An end equal to the file size still counts as inside.
       i.insert(i.end(), {1, 2, 3, 4});
       put(i, kHeader(2) + 0x18, i.size() - 4, 8);
     },
     ""},
};

// The row names become part of the test names, so they must be unique and use only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Rows, MalformedImages, ::testing::ValuesIn(kMutations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
