/*
 * Reads the section headers of an ELF image through bounded views and looks sections up by the
 * start of their name. parse takes three fields of the file header, cuts out the header table and
 * then the name table, and resolves every name once before it hands the table out. Later calls
 * decode each value from those views again, so no decoded copy is kept. Only find compares a
 * section's contents with the file size; range alone gives the header's claim unchecked. Input
 * that does not hold together is refused with MalformedElf.
 */
#include "binary/elf_section_table.hpp"

#include <cinttypes>
#include <cstdio>

namespace foundation::codesigning_verifier::binary {

using foundation::bytes::ByteReader;

MalformedElf::MalformedElf(const std::string& what)
    : std::runtime_error("Malformed ELF: " + what) {}

namespace {

std::string hex(std::uint64_t value) {
  // The prefix, sixteen hex digits and the terminator need 19 bytes, so no 64-bit value is cut
  // short.
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, value);
  return text;
}

// Every field below is inside a header whose bounds were checked before, so
// a missing value means a bug of this file, not a bad input; it is still
// reported as malformed rather than read past the view.
template <class T>
T field(const std::optional<T>& value, const char* what) {
  if (!value) {
    throw MalformedElf(std::string("cannot read ") + what);
  }
  return *value;
}

ByteReader sectionHeader(const ByteReader& headers, std::uint32_t index) {
  // Index 3 gives bytes 192 to 255 of the table. The bounded subspan is what rejects an index past
  // the end; callers' indexes are not compared with the count here.
  auto header =
      headers.subspan(std::uint64_t{index} * elf64::kSectionHeaderSize, elf64::kSectionHeaderSize);
  if (!header) {
    throw MalformedElf("section header " + std::to_string(index) + " outside the table");
  }
  return *header;
}

}  // namespace

ElfSectionTable ElfSectionTable::parse(ByteReader file) {
  if (file.size() < elf64::kHeaderSize) {
    throw MalformedElf("file of " + std::to_string(file.size()) +
                       " bytes is shorter than an ELF header");
  }
  const std::uint64_t shoff = field(file.u64le(elf64::kShoff), "e_shoff");
  const std::uint16_t shnum = field(file.u16le(elf64::kShnum), "e_shnum");
  const std::uint16_t shstrndx = field(file.u16le(elf64::kShstrndx), "e_shstrndx");
  // This has to come before the e_shstrndx check, which no index could pass with zero sections.
  // The resulting table has empty views, and find on it gives nothing.
  if (shnum == 0) {
    return ElfSectionTable(file, ByteReader(), ByteReader(), 0);
  }

  // shnum < 2^16, so the product cannot overflow.
  const std::uint64_t tableSize = std::uint64_t{shnum} * elf64::kSectionHeaderSize;
  auto headers = file.subspan(shoff, tableSize);
  if (!headers) {
    throw MalformedElf("section header table outside the file: e_shoff = " + hex(shoff) +
                       ", e_shnum = " + std::to_string(shnum) +
                       ", file size = " + hex(file.size()));
  }
  if (shstrndx >= shnum) {
    throw MalformedElf("section name table index e_shstrndx = " + std::to_string(shstrndx) +
                       " outside the section header table of " + std::to_string(shnum) +
                       " sections");
  }

  const ByteReader nameHeader = sectionHeader(*headers, shstrndx);
  const std::uint64_t namesOffset = field(nameHeader.u64le(elf64::kShOffset), "sh_offset");
  const std::uint64_t namesSize = field(nameHeader.u64le(elf64::kShSize), "sh_size");
  auto names = file.subspan(namesOffset, namesSize);
  if (!names) {
    throw MalformedElf("section name table outside the file: sh_offset = " + hex(namesOffset) +
                       ", sh_size = " + hex(namesSize) + ", file size = " + hex(file.size()));
  }

  ElfSectionTable table(file, *headers, *names, shnum);
  // The names are resolved only for the exceptions this may throw: a bad sh_name rejects the file
  // here, even in a section that no caller would ask for.
  for (std::uint32_t i = 0; i < table.count_; ++i) {
    (void)table.name(i);
  }
  return table;
}

std::string_view ElfSectionTable::name(std::uint32_t index) const {
  const ByteReader header = sectionHeader(headers_, index);
  const std::uint32_t nameOffset = field(header.u32le(elf64::kShName), "sh_name");
  auto text = names_.cstring(nameOffset);
  if (!text) {
    throw MalformedElf("name of section " + std::to_string(index) +
                       " (sh_name = " + hex(nameOffset) +
                       ") is not a NUL-terminated string inside the section name table of " +
                       hex(names_.size()) + " bytes");
  }
  return *text;
}

SectionRange ElfSectionTable::range(std::uint32_t index) const {
  const ByteReader header = sectionHeader(headers_, index);
  return SectionRange{field(header.u64le(elf64::kShOffset), "sh_offset"),
                      field(header.u64le(elf64::kShSize), "sh_size")};
}

std::optional<SectionRange> ElfSectionTable::find(std::string_view prefix) const {
  for (std::uint32_t i = 0; i < count_; ++i) {
    // substr stops at the end of a short name instead of throwing. With the prefix ".sig",
    // ".signature" matches and ".si" does not; an empty prefix matches section 0.
    if (name(i).substr(0, prefix.size()) != prefix) {
      continue;
    }
    const SectionRange found = range(i);
    // The first match decides. If its range leaves the file, the search ends with an exception and
    // does not go on to a later section with the same prefix.
    if (!file_.contains(found.offset, found.size)) {
      throw MalformedElf("section " + std::to_string(i) + " (" + std::string(name(i)) +
                         ") outside the file: sh_offset = " + hex(found.offset) +
                         ", sh_size = " + hex(found.size) + ", file size = " + hex(file_.size()));
    }
    return found;
  }
  return std::nullopt;
}

}  // namespace foundation::codesigning_verifier::binary
