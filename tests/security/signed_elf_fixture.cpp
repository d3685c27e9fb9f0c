/*
 * Builds a small ELF64 image in memory, signs it through a file on disk and reads section
 * positions back out of the resulting bytes. Writer and reader share the same little-endian
 * helpers and raw header offsets, so neither goes through a parsing library. The certificate
 * helpers set validity windows relative to the current time, so that a time-stamp in the past can
 * fall inside the window of a leaf that has since expired.
 */
#include "signed_elf_fixture.hpp"

#include <stdexcept>
#include <utility>

namespace zy::testing {

namespace {

// Lowest byte first; the buffer must already be large enough, since at() throws instead of growing
// it.
void putLe(Bytes& out, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    out.at(at + static_cast<std::size_t>(i)) = static_cast<unsigned char>(value >> (8 * i));
  }
}

std::uint64_t getLe(const Bytes& in, std::size_t at, int width) {
  if (at + static_cast<std::size_t>(width) > in.size()) {
    throw std::runtime_error("ELF field beyond the end of the file");
  }
  std::uint64_t value = 0;
  // Starts at the highest byte so that each shift makes room for the next lower one: bytes 58 02
  // give 0x02, then 0x0258, which is 600.
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | in[at + static_cast<std::size_t>(i)];
  }
  return value;
}

void putSectionHeader(Bytes& out, std::size_t at, std::uint32_t name, std::uint32_t type,
                      std::uint64_t offset, std::uint64_t size) {
  putLe(out, at + 0x00, name, 4);
  putLe(out, at + 0x04, type, 4);
  putLe(out, at + 0x18, offset, 8);
  putLe(out, at + 0x20, size, 8);
  putLe(out, at + 0x30, 1, 8);  // sh_addralign
}

}  // namespace

Bytes tinyElf(std::size_t textSize) {
  // The explicit length keeps the embedded NULs, which would otherwise end the string at once.
  // ".text" starts at index 1 and ".shstrtab" at 7, the name values given to the section headers
  // below.
  const std::string names("\0.text\0.shstrtab\0", 17);
  const std::size_t textOffset = 64;
  const std::size_t namesOffset = textOffset + textSize;
  // Rounds up to a multiple of 8: with 512 text bytes the names end at 64 + 512 + 17 = 593, so the
  // table starts at 600 and the file is 792 bytes long.
  const std::size_t headersOffset = (namesOffset + names.size() + 7) / 8 * 8;
  Bytes elf(headersOffset + 3 * 64, 0);
  const unsigned char ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), elf.begin());
  putLe(elf, 0x10, 2, 2);     // e_type: ET_EXEC
  putLe(elf, 0x12, 0x3E, 2);  // e_machine: x86-64
  putLe(elf, 0x14, 1, 4);     // e_version
  putLe(elf, 0x28, headersOffset, 8);
  putLe(elf, 0x34, 64, 2);  // e_ehsize
  putLe(elf, 0x3A, 64, 2);  // e_shentsize
  putLe(elf, 0x3C, 3, 2);   // e_shnum
  putLe(elf, 0x3E, 2, 2);   // e_shstrndx
  for (std::size_t i = 0; i < textSize; ++i) {
    elf[textOffset + i] = static_cast<unsigned char>(i * 37 + 11);
  }
  std::copy(names.begin(), names.end(), elf.begin() + static_cast<std::ptrdiff_t>(namesOffset));
  // Entry 0 is left all zero as the null section, so .text is entry 1 and the name table entry 2,
  // matching e_shstrndx.
  putSectionHeader(elf, headersOffset + 64, 1, 1, textOffset, textSize);
  putSectionHeader(elf, headersOffset + 128, 7, 3, namesOffset, names.size());
  return elf;
}

HierarchyOptions expiredLeafOptions() {
  HierarchyOptions options;
  // The issuers must already be valid at any signing time within the leaf's window, which opens
  // ten days ago.
  options.root.notBefore = Time::fromNow(-30 * kDay);
  for (auto& intermediate : options.intermediates) {
    intermediate.notBefore = Time::fromNow(-30 * kDay);
  }
  options.leaf.notBefore = Time::fromNow(-10 * kDay);
  options.leaf.notAfter = Time::fromNow(-kDay);
  return options;
}

Cert makeTsa(const Cert& issuer) {
  CertOptions options = CertOptions::timeStampingLeaf();
  options.notBefore = Time::fromNow(-30 * kDay);
  return makeCert(options, &issuer);
}

codesign::TimestampSource timestampBy(const Cert& tsa, Time genTime) {
  // Captures copies, because the signer calls this later, when the caller's certificate may have
  // been a temporary.
  return [tsa, genTime](const codesign::Bytes& imprint) {
    TimeStampOptions options;
    options.imprintDigest = Digest::Sha512;
    options.imprint = imprint;
    options.genTime = genTime;
    return makeTimeStampResponse(tsa, options);
  };
}

SignedElf signElf(const Bytes& input, const std::filesystem::path& output, const Hierarchy& h,
                  codesign::TimestampSource timestamp, std::size_t timestampReserve,
                  const Bytes& revocation) {
  const std::filesystem::path unsignedInput = output.string() + ".in";
  writeFile(unsignedInput, input);
  codesign::SigningRequest request;
  request.input = unsignedInput;
  request.output = output;
  request.privateKeyPem = h.leaf.privateKeyPem();
  request.certificatePem = h.leaf.pem();
  request.chainPem = h.chainPem(false, false);
  request.timestamp = std::move(timestamp);
  request.timestampReserve = timestampReserve;
  // An empty argument leaves the request's field untouched, so no revocation section is asked for.
  if (!revocation.empty()) {
    request.revocation = revocation;
  }
  SignedElf signedElf{output, codesign::signElfFile(request)};
  std::filesystem::remove(unsignedInput);
  return signedElf;
}

std::vector<RawSection> rawSections(const Bytes& elf) {
  const std::uint64_t shoff = getLe(elf, 0x28, 8);
  const std::uint64_t shnum = getLe(elf, 0x3C, 2);
  std::vector<RawSection> sections;
  for (std::uint64_t i = 0; i < shnum; ++i) {
    const auto header = static_cast<std::size_t>(shoff + i * 64);
    // The null entry is kept, so an index here equals the ELF section number and e_shstrndx can be
    // used directly.
    sections.push_back({getLe(elf, header + 0x18, 8), getLe(elf, header + 0x20, 8)});
  }
  return sections;
}

std::uint64_t rawSectionHeaderOffset(const Bytes& elf) { return getLe(elf, 0x28, 8); }

}  // namespace zy::testing
