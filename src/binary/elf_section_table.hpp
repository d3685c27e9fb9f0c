// ElfSectionTable: the section headers of a 64-bit little-endian ELF file,
// read through a bounded view of the whole file, and the lookup of a section
// by the beginning of its name.
#pragma once

#include <cstdint>
#include <foundation/bytes/byte_reader.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace foundation::codesigning_verifier::binary {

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

class ElfSectionTable {
 public:
  // parse checks, against the size of `file`: the ELF header, the section
  // header table, the section name table named by e_shstrndx and every
  // section's name (inside the name table and NUL-terminated there). Only
  // e_shoff, e_shnum and e_shstrndx of the header are read; e_shnum 0 means
  // no sections. The returned table views `file`, which must outlive it.
  // Throws MalformedElf.
  static ElfSectionTable parse(foundation::bytes::ByteReader file);

  // find returns the first section in table order whose name begins with
  // `prefix`, or nothing. Its full 64-bit offset and size are checked against
  // the file, whatever the section's type; throws MalformedElf when they
  // leave it.
  std::optional<SectionRange> find(std::string_view prefix) const;

  // The section count (e_shnum) and the name of section `index` (< count).
  std::uint32_t count() const noexcept { return count_; }
  std::string_view name(std::uint32_t index) const;
  SectionRange range(std::uint32_t index) const;

 private:
  ElfSectionTable(foundation::bytes::ByteReader file, foundation::bytes::ByteReader headers,
                  foundation::bytes::ByteReader names, std::uint32_t count)
      : file_(file), headers_(headers), names_(names), count_(count) {}

  foundation::bytes::ByteReader file_;
  foundation::bytes::ByteReader headers_;  // count_ * 64 bytes
  foundation::bytes::ByteReader names_;    // contents of the name section
  std::uint32_t count_ = 0;
};

}  // namespace foundation::codesigning_verifier::binary
