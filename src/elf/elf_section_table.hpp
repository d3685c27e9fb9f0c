// ElfSectionTable: the section headers and section names of a 64-bit
// little-endian ELF file, read once, and the lookup of sections by the
// beginning of their names in time linear in the table's size.
#pragma once

#include <cstdint>
#include <foundation/bytes/byte_reader.hpp>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace foundation::codesigning_verifier::elf {

// MalformedElf: the file's ELF header or section table cannot be read as it
// claims. The message names what is wrong, starting with "Malformed ELF: ".
class MalformedElf : public std::runtime_error {
 public:
  explicit MalformedElf(const std::string& what);
};

// The contents of one section: `size` bytes at file offset `offset`.
struct SectionRange {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// Field layout of ELF64 (System V ABI, ELF-64 Object File Format 1.5).
namespace elf64 {
inline constexpr std::uint64_t kHeaderSize = 64;
inline constexpr std::uint64_t kShoff = 0x28;
inline constexpr std::uint64_t kShnum = 0x3C;
inline constexpr std::uint64_t kShstrndx = 0x3E;
inline constexpr std::uint64_t kSectionHeaderSize = 64;
inline constexpr std::uint64_t kShName = 0x00;
inline constexpr std::uint64_t kShType = 0x04;
inline constexpr std::uint64_t kShOffset = 0x18;
inline constexpr std::uint64_t kShSize = 0x20;
inline constexpr std::uint32_t kShtProgbits = 1;
inline constexpr std::uint32_t kShtNobits = 8;
}  // namespace elf64

// Named limit: a section name table larger than this is refused. Real
// files name a few dozen sections in well under a kilobyte; even an object
// with one section per function stays far below it.
inline constexpr std::uint64_t kMaxSectionNameTableSize = std::uint64_t{16} << 20;

class RegularFile;

class ElfSectionTable {
 public:
  // parse checks, against the size of `file`: the ELF header, the section
  // header table, the section name table named by e_shstrndx (at most
  // kMaxSectionNameTableSize bytes) and every section's name (inside the
  // name table and NUL-terminated there). Only e_shoff, e_shnum and
  // e_shstrndx of the header are read; e_shnum 0 means no sections. The
  // table keeps copies of the header table and the name table, nothing
  // else. Throws MalformedElf.
  static ElfSectionTable parse(foundation::bytes::ByteReader file);

  // read does the same from an open file, reading only the ELF header, the
  // section header table and the name table. Throws MalformedElf, and
  // UnreadableFile when the file no longer holds what its size promised.
  static ElfSectionTable read(const RegularFile& file);

  // find returns the first section in table order whose name begins with
  // `prefix`, or nothing. Its full 64-bit offset and size are checked against
  // the file, whatever the section's type; throws MalformedElf when they
  // leave it. Costs one comparison of at most prefix.size() bytes per
  // section, whatever the names' lengths.
  std::optional<SectionRange> find(std::string_view prefix) const;

  // find for several prefixes in one walk of the table: element i is what
  // find(prefixes[i]) returns. Ranges are checked in the order of
  // `prefixes`, so the first bad one among them is the one reported.
  std::vector<std::optional<SectionRange>> find(
      std::initializer_list<std::string_view> prefixes) const;

  // The section count (e_shnum), the name of section `index` (< count) and
  // its contents' range as the header gives it (unchecked).
  std::uint32_t count() const noexcept { return count_; }
  std::string_view name(std::uint32_t index) const;
  SectionRange range(std::uint32_t index) const;

  // The ELF header as read (the first kHeaderSize bytes of the file); where
  // the header table and the name table lie in the file (empty ranges when
  // there are no sections), and their bytes as read.
  const std::vector<unsigned char>& elfHeaderBytes() const noexcept { return elfHeader_; }
  SectionRange headerTableRange() const noexcept { return headerTableRange_; }
  SectionRange nameTableRange() const noexcept { return nameTableRange_; }
  const std::vector<unsigned char>& headerTableBytes() const noexcept { return headers_; }
  const std::vector<unsigned char>& nameTableBytes() const noexcept { return names_; }

 private:
  template <class ReadRange>
  static ElfSectionTable build(std::uint64_t fileSize, const ReadRange& readRange);

  ElfSectionTable() = default;
  bool nameStartsWith(std::uint32_t index, std::string_view prefix) const noexcept;
  void checkInsideFile(std::uint32_t index, const SectionRange& found) const;

  std::uint64_t fileSize_ = 0;
  std::vector<unsigned char> elfHeader_;
  std::vector<unsigned char> headers_;      // count_ * 64 bytes
  std::vector<unsigned char> names_;        // contents of the name section
  std::vector<std::uint32_t> nameOffsets_;  // sh_name of each section, checked
  SectionRange headerTableRange_;
  SectionRange nameTableRange_;
  std::uint32_t count_ = 0;
};

}  // namespace foundation::codesigning_verifier::elf
