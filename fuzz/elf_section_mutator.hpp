// mutateElfSections: the structure-aware half of fuzz_signed_elf's
// mutations. It reads the input as a 64-bit little-endian ELF file and makes
// one change that byte-level mutation rarely finds: a header field of the
// section table (e_shoff, e_shnum, e_shstrndx) or of one entry (sh_name,
// sh_type, sh_offset, sh_size) set to a boundary the reader checks (the
// file's end, the name table's end, the section size limits, 2^32, 2^64 - 1,
// off by one of each), an entry copied over another, a name in the name
// table changed (to a signature section's name, a near miss, or with its
// NUL moved), a byte changed at an edge of a section's contents, many
// sections added that all share one long name, or the file cut at a boundary
// of its table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zy::fuzz {

// Changes data[0, size) in place, within data[0, capacity), and returns the
// new size; 0 when the input is too short to hold an ELF header, so that
// the caller mutates it some other way.
std::size_t mutateElfSections(std::uint8_t* data, std::size_t size, std::size_t capacity,
                              unsigned int seed);

}  // namespace zy::fuzz
