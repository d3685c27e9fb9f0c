/*
 * Builds the table through one template, build, which parse and read supply with a callback that
 * copies a range out of memory or out of an open file. build compares each range with the file
 * size before asking for its bytes. Later lookups use only the copied headers, names and name
 * offsets, and rely on the name checks made in build. A section's own contents range is not
 * checked there, but when find selects the section.
 */
#include "elf/elf_section_table.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "elf/regular_file.hpp"

namespace foundation::codesigning_verifier::elf {

using foundation::bytes::ByteReader;

MalformedElf::MalformedElf(const std::string& what)
    : std::runtime_error("Malformed ELF: " + what) {}

namespace {

std::string hex(std::uint64_t value) {
  // Holds "0x", up to 16 digits of a 64-bit value and the NUL, 19 bytes in all.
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

ByteReader view(const std::vector<unsigned char>& bytes) {
  return ByteReader(bytes.data(), bytes.size());
}

ByteReader sectionHeader(const std::vector<unsigned char>& headers, std::uint32_t index) {
  // Index 3 selects bytes 192 to 255. As headers_ holds exactly count_ headers, this bounds test
  // also stops an index at or past the count.
  auto header = view(headers).subspan(std::uint64_t{index} * elf64::kSectionHeaderSize,
                                      elf64::kSectionHeaderSize);
  if (!header) {
    throw MalformedElf("section header " + std::to_string(index) + " outside the table");
  }
  return *header;
}

}  // namespace

// `readRange(offset, size)` returns the bytes of a range already checked to
// lie inside the file.
template <class ReadRange>
ElfSectionTable ElfSectionTable::build(std::uint64_t fileSize, const ReadRange& readRange) {
  // The last field read below, e_shstrndx at 0x3E, ends at byte 64, so a file of exactly 64 bytes
  // still passes.
  if (fileSize < elf64::kHeaderSize) {
    throw MalformedElf("file of " + std::to_string(fileSize) +
                       " bytes is shorter than an ELF header");
  }
  ElfSectionTable table;
  table.fileSize_ = fileSize;
  table.elfHeader_ = readRange(0, elf64::kHeaderSize);
  const ByteReader header = view(table.elfHeader_);
  const std::uint64_t shoff = field(header.u64le(elf64::kShoff), "e_shoff");
  const std::uint16_t shnum = field(header.u16le(elf64::kShnum), "e_shnum");
  const std::uint16_t shstrndx = field(header.u16le(elf64::kShstrndx), "e_shstrndx");
  // Returns before e_shoff and e_shstrndx are judged, so their values do not matter here; count_
  // stays 0 and find matches nothing.
  if (shnum == 0) {
    return table;
  }

  // shnum < 2^16, so the product cannot overflow.
  const std::uint64_t tableSize = std::uint64_t{shnum} * elf64::kSectionHeaderSize;
  // Subtracting after the first test avoids the sum shoff + tableSize, which could wrap. In a file
  // of 1000 bytes, 3 sections need 192 bytes, so e_shoff may be at most 808.
  if (shoff > fileSize || tableSize > fileSize - shoff) {
    throw MalformedElf("section header table outside the file: e_shoff = " + hex(shoff) +
                       ", e_shnum = " + std::to_string(shnum) + ", file size = " + hex(fileSize));
  }
  if (shstrndx >= shnum) {
    throw MalformedElf("section name table index e_shstrndx = " + std::to_string(shstrndx) +
                       " outside the section header table of " + std::to_string(shnum) +
                       " sections");
  }
  table.headers_ = readRange(shoff, tableSize);
  table.headerTableRange_ = SectionRange{shoff, tableSize};
  table.count_ = shnum;

  const ByteReader nameHeader = sectionHeader(table.headers_, shstrndx);
  const std::uint64_t namesOffset = field(nameHeader.u64le(elf64::kShOffset), "sh_offset");
  const std::uint64_t namesSize = field(nameHeader.u64le(elf64::kShSize), "sh_size");
  if (namesOffset > fileSize || namesSize > fileSize - namesOffset) {
    throw MalformedElf("section name table outside the file: sh_offset = " + hex(namesOffset) +
                       ", sh_size = " + hex(namesSize) + ", file size = " + hex(fileSize));
  }
  // Lying inside the file does not bound the copy made next, since the file itself may be huge.
  // This has to come before readRange; a table of exactly the limit passes.
  if (namesSize > kMaxSectionNameTableSize) {
    throw MalformedElf("section name table of " + std::to_string(namesSize) +
                       " bytes is larger than the limit of " +
                       std::to_string(kMaxSectionNameTableSize) + " bytes");
  }
  table.names_ = readRange(namesOffset, namesSize);
  table.nameTableRange_ = SectionRange{namesOffset, namesSize};

  // A name starting at offset o is NUL-terminated inside the table exactly
  // when some NUL lies at o or after it, that is when o is at most the
  // offset of the table's last NUL: one scan for all names.
  const void* lastNul =
      table.names_.empty() ? nullptr : ::memrchr(table.names_.data(), 0, table.names_.size());
  // One past the last NUL, or 0 without any NUL, which refuses all offsets. For the five bytes
  // NUL, a, b, NUL, c the limit is 4: offset 3 is an empty name, offset 4 is refused.
  const std::uint64_t nameLimit =
      lastNul == nullptr ? 0
                         : static_cast<std::uint64_t>(static_cast<const unsigned char*>(lastNul) -
                                                      table.names_.data()) +
                               1;
  table.nameOffsets_.resize(shnum);
  for (std::uint32_t i = 0; i < shnum; ++i) {
    const std::uint32_t nameOffset =
        field(sectionHeader(table.headers_, i).u32le(elf64::kShName), "sh_name");
    if (nameOffset >= nameLimit) {
      throw MalformedElf("name of section " + std::to_string(i) + " (sh_name = " + hex(nameOffset) +
                         ") is not a NUL-terminated string inside the section name table of " +
                         hex(table.names_.size()) + " bytes");
    }
    // name and nameStartsWith use these offsets without checking them again, so only checked ones
    // may be stored.
    table.nameOffsets_[i] = nameOffset;
  }
  return table;
}

ElfSectionTable ElfSectionTable::parse(ByteReader file) {
  return build(file.size(), [&file](std::uint64_t offset, std::uint64_t size) {
    // Dereferenced without a test because build has already checked the range against file.size().
    const ByteReader bytes = *file.subspan(offset, size);
    return std::vector<unsigned char>(bytes.data(), bytes.data() + bytes.size());
  });
}

ElfSectionTable ElfSectionTable::read(const RegularFile& file) {
  return build(file.size(), [&file](std::uint64_t offset, std::uint64_t size) {
    return file.readRange(offset, size);
  });
}

std::string_view ElfSectionTable::name(std::uint32_t index) const {
  if (index >= count_) {
    throw MalformedElf("section " + std::to_string(index) + " outside the table");
  }
  const std::size_t offset = nameOffsets_[index];
  const auto* start = reinterpret_cast<const char*>(names_.data()) + offset;
  // parse made sure a NUL follows.
  const auto* end = static_cast<const char*>(std::memchr(start, 0, names_.size() - offset));
  // The view points into names_, so it must not outlive the table's buffer.
  return std::string_view(start, static_cast<std::size_t>(end - start));
}

// Has no index test of its own; sectionHeader throws for an index outside the table.
SectionRange ElfSectionTable::range(std::uint32_t index) const {
  const ByteReader header = sectionHeader(headers_, index);
  return SectionRange{field(header.u64le(elf64::kShOffset), "sh_offset"),
                      field(header.u64le(elf64::kShSize), "sh_size")};
}

// The caller must pass an index below count_. The subtraction cannot wrap, as stored offsets lie
// inside names_. With prefix ".sig", the name ".signature" matches, while ".si" fails at its NUL.
// An empty prefix matches any section.
bool ElfSectionTable::nameStartsWith(std::uint32_t index, std::string_view prefix) const noexcept {
  const std::size_t offset = nameOffsets_[index];
  // A name shorter than the prefix ends in a NUL inside the compared bytes,
  // which no wanted name contains; the comparison never leaves the table.
  return prefix.size() <= names_.size() - offset &&
         std::memcmp(names_.data() + offset, prefix.data(), prefix.size()) == 0;
}

void ElfSectionTable::checkInsideFile(std::uint32_t index, const SectionRange& found) const {
  // In a file of 1000 bytes, offset 900 with size 100 passes and size 101 throws. An empty section
  // at offset 1000 passes too.
  if (found.offset > fileSize_ || found.size > fileSize_ - found.offset) {
    throw MalformedElf("section " + std::to_string(index) + " (" + std::string(name(index)) +
                       ") outside the file: sh_offset = " + hex(found.offset) +
                       ", sh_size = " + hex(found.size) + ", file size = " + hex(fileSize_));
  }
}

std::optional<SectionRange> ElfSectionTable::find(std::string_view prefix) const {
  // The braces choose the list overload; without them this would call itself. One prefix gives one
  // element, so front() exists.
  return find({prefix}).front();
}

std::vector<std::optional<SectionRange>> ElfSectionTable::find(
    std::initializer_list<std::string_view> prefixes) const {
  std::vector<std::optional<std::uint32_t>> indexes(prefixes.size());
  std::size_t missing = prefixes.size();
  // Stops early once each prefix has its section. An empty list starts with missing at 0 and
  // returns an empty vector.
  for (std::uint32_t i = 0; i < count_ && missing != 0; ++i) {
    std::size_t wanted = 0;
    for (const std::string_view prefix : prefixes) {
      // An index already set is kept, so the first match in table order wins. The inner loop goes
      // on after a match, so one section can serve several prefixes.
      if (!indexes[wanted] && nameStartsWith(i, prefix)) {
        indexes[wanted] = i;
        --missing;
      }
      ++wanted;
    }
  }
  std::vector<std::optional<SectionRange>> found(prefixes.size());
  // Ranges are read only after the walk, so the order of sections in the table does not decide
  // which error is thrown.
  for (std::size_t wanted = 0; wanted < indexes.size(); ++wanted) {
    if (indexes[wanted]) {
      const SectionRange section = range(*indexes[wanted]);
      checkInsideFile(*indexes[wanted], section);
      found[wanted] = section;
    }
  }
  return found;
}

}  // namespace foundation::codesigning_verifier::elf
