/*
 * Adds signature sections to a 64-bit ELF file and computes the SHA-512 digests a time-stamp and a
 * signature need. writeUnsignedFile plans the new layout, copies the input while hashing it, and
 * returns an UnsignedFile; readUnsignedFile rebuilds that state from a prepared file. The saved
 * hash state stops at the first section still to be filled, so both digests can be finished from
 * it without another read. The order is fixed: imprint, time-stamp response, signature, because
 * the signature covers the response. signElfFile runs the whole sequence and commits the output
 * last.
 */
#include "signing/elf_signer.hpp"
#include "signing/quiet_standard_error.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <foundation/bytes/byte_reader.hpp>

#include "elf/aligned_block.hpp"
#include "elf/regular_file.hpp"
#include "elf/signature_sections.hpp"
#include "elf/zeroed_file_reader.hpp"
#include "signing/pending_output.hpp"
#include "signing/signer_material.hpp"

namespace zy::codesign {

namespace elf = foundation::codesigning_verifier::elf;
namespace elf64 = elf::elf64;
using foundation::bytes::ByteReader;
using DigestContext = foundation::openssl::UniquePtr<EVP_MD_CTX>;

namespace {

// SHT_STRTAB, the section type of a string table; used only when the input has no section table
// and a name table must be made.
constexpr std::uint32_t kShtStrtab = 3;
// Offset of e_shentsize in the ELF64 file header.
constexpr std::uint64_t kShentsize = 0x3A;
// Offset of sh_addralign within one ELF64 section header.
constexpr std::uint64_t kShAddralign = 0x30;
// Section indices from SHN_LORESERVE on are reserved (System V ABI).
constexpr std::uint32_t kMaxSections = 0xff00;

// Reads errno, so it must be called before anything else can overwrite the failed call's error.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Writes the lowest `width` bytes of `value`, least significant first: 0x1234 with width 2 gives
// 34 12. Higher bytes are dropped without notice, so the caller must know that the value fits;
// width may be at most 8.
void putLittleEndian(unsigned char* out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    out[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

DigestContext newSha512() {
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha512(), nullptr) != 1) {
    throw SigningError("cannot start SHA-512");
  }
  return context;
}

// Skips empty input because data() of an empty vector may be null; an empty chain or time-stamp
// slot gets here.
void hash(EVP_MD_CTX* context, const void* data, std::size_t size) {
  if (size != 0 && EVP_DigestUpdate(context, data, size) != 1) {
    throw SigningError("cannot compute SHA-512");
  }
}

// Feeds zeros in pieces of at most 4096 bytes, so a reserve needs no buffer of its own size: 10000
// zeros go in as 4096, 4096 and 1808.
void hashZeros(EVP_MD_CTX* context, std::uint64_t size) {
  static const unsigned char kZeros[4096] = {};
  while (size > 0) {
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof kZeros));
    hash(context, kZeros, chunk);
    size -= chunk;
  }
}

// Ends the digest, after which the context takes no more data; a state that is needed again must
// be copied first, as digestWithSlot does. The buffer starts at OpenSSL's largest digest size and
// is cut to the 64 bytes SHA-512 yields.
Bytes finish(EVP_MD_CTX* context) {
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1) {
    throw SigningError("cannot finish SHA-512");
  }
  digest.resize(length);
  return digest;
}

// Opens first and then checks the descriptor, so the type, mode and size belong to the very file
// that is read later. O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the
// S_ISREG test then refuses it.
elf::RegularFile openInput(const std::filesystem::path& path, mode_t* mode) {
  elf::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    throw SigningError(systemError("cannot open " + path.string()));
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw SigningError(path.string() + " is not a regular file");
  }
  // The mask keeps the permission bits together with set-user-ID, set-group-ID and sticky, and
  // drops the file type.
  if (mode != nullptr) {
    *mode = status.st_mode & 07777;
  }
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return elf::RegularFile(std::move(fd), static_cast<std::uint64_t>(status.st_size));
}

void checkElf64LittleEndian(const std::vector<unsigned char>& header, const std::string& name) {
  const ByteReader file(header.data(), header.size());
  const auto magic = file.subspan(0, 4);
  // The literal is split because "\x7fE" would be read as one longer hex escape, E being a hex
  // digit.
  if (!magic || magic->asStringView() != std::string_view("\x7f"
                                                          "ELF",
                                                          4)) {
    throw SigningError(name + " is not an ELF file");
  }
  // Byte 4 is the ELF class, where 2 means 64-bit, and byte 5 the data encoding, where 1 means
  // little-endian. The field offsets used from here on hold only for that combination.
  if (file.u8(4) != 2 || file.u8(5) != 1) {
    throw SigningError(name + " is not a 64-bit little-endian ELF file");
  }
  // With no sections e_shentsize does not matter, since plan writes a fresh value. Otherwise the
  // old headers are carried over as they are, so they must have the size of the ones appended to
  // them.
  const auto shnum = file.u16le(elf64::kShnum);
  if (shnum && *shnum != 0 && file.u16le(kShentsize) != elf64::kSectionHeaderSize) {
    throw SigningError(name + " has section headers of an unexpected size (e_shentsize)");
  }
}

// ".signature" comes first so that refuseSignatureSections reports a signed file as already
// signed, even when its ".certificate" stands earlier in the table. The entries are pointers,
// which lets that function recognise the signature entry by address.
const elf::SignatureSection* const kAllSections[] = {
    &elf::kSignatureSection, &elf::kCertificateSection, &elf::kChainSection,
    &elf::kRevocationSection, &elf::kTimestampSection};

// Compares prefixes, not whole names: a section called ".signature.old" is refused too. The
// verifier takes the first section whose name begins so, and an existing one would come before
// those appended here.
void refuseSignatureSections(const elf::ElfSectionTable& table, const std::string& name) {
  for (const elf::SignatureSection* wanted : kAllSections) {
    const std::string_view prefix = wanted->name;
    for (std::uint32_t i = 0; i < table.count(); ++i) {
      const std::string_view section = table.name(i);
      if (section.substr(0, prefix.size()) != prefix) {
        continue;
      }
      if (wanted == &elf::kSignatureSection) {
        throw SigningError(name + " is already signed (it has a section " + std::string(section) +
                           ")");
      }
      throw SigningError(name + " already has a section " + std::string(section));
    }
  }
}

// A size equal to the limit passes.
void checkSize(const elf::SignatureSection& section, std::uint64_t size) {
  if (size > section.maxSize) {
    throw SigningError(std::string("the contents of ") + section.name + " (" +
                       std::to_string(size) + " bytes) exceed the verifier's limit of " +
                       std::to_string(section.maxSize) + " bytes");
  }
}

// Fields not set here stay zero, so the section has no flags and no address and is not part of the
// loaded image. Alignment 1 lets it start at any offset, which plan relies on when it packs the
// contents without gaps.
Bytes sectionHeader(std::uint32_t nameOffset, std::uint32_t type, std::uint64_t offset,
                    std::uint64_t size) {
  Bytes header(elf64::kSectionHeaderSize, 0);
  putLittleEndian(&header[elf64::kShName], nameOffset, 4);
  putLittleEndian(&header[elf64::kShType], type, 4);
  putLittleEndian(&header[elf64::kShOffset], offset, 8);
  putLittleEndian(&header[elf64::kShSize], size, 8);
  putLittleEndian(&header[kShAddralign], 1, 8);
  return header;
}

// Where everything goes, worked out from the input's section table before
// a byte is written.
struct Plan {
  // The order of layout.sections matters: writeUnsignedFile finds the certificate at index 0, the
  // chain at 1 and the revocation evidence, if there is any, at 2.
  SignedLayout layout;
  std::optional<SectionRange> timestamp;
  SectionRange signature;
  std::uint64_t namesOffset = 0;
  Bytes names;
  Bytes headers;
  Bytes elfHeader;  // the input's first 64 bytes with e_shoff, e_shentsize, e_shnum, e_shstrndx new
};

// Appends only: the input is kept whole, its old name and header tables staying behind as
// unreferenced bytes, and the new tables go to the end. New headers follow the existing ones, so
// section indices stored elsewhere in the file, as in symbols, stay right.
Plan plan(const elf::ElfSectionTable& table, std::uint64_t inputSize,
          const SignatureMaterial& material) {
  Plan plan;
  // Old section headers and names, kept as they are except the name table's
  // own header, which moves to the new, longer table.
  const bool hadSections = table.count() != 0;
  // These defaults serve an input without sections: a name table that starts with the empty name,
  // one null header, and the name table's header at index 1.
  std::uint16_t nameIndex = 1;
  plan.names.assign(1, 0);
  plan.headers.assign(elf64::kSectionHeaderSize, 0);  // the null section
  if (hadSections) {
    nameIndex = *ByteReader(table.elfHeaderBytes().data(), table.elfHeaderBytes().size())
                     .u16le(elf64::kShstrndx);
    plan.names = table.nameTableBytes();
    plan.headers = table.headerTableBytes();
  }
  // Returns where the name starts in the table, for sh_name. Without old sections ".shstrtab"
  // starts at 1 and takes 9 characters and a zero byte, so the next name starts at 11.
  const auto addName = [&plan](const std::string& name) {
    const auto offset = static_cast<std::uint32_t>(plan.names.size());
    plan.names.insert(plan.names.end(), name.begin(), name.end());
    plan.names.push_back(0);
    return offset;
  };
  const std::uint32_t shstrtabName = hadSections ? 0 : addName(".shstrtab");

  std::uint64_t end = inputSize;
  // Gives the section the current end of the file and moves that end past it. The order of the
  // calls below is therefore the order in the file, with no gaps between the contents.
  const auto place = [&plan, &end](const char* name, std::uint64_t size) {
    plan.layout.sections.push_back({name, end, size});
    end += size;
    return SectionRange{plan.layout.sections.back().offset, size};
  };
  place(elf::kCertificateSection.name, material.certificatePem.size());
  place(elf::kChainSection.name, material.chainPem.size());
  if (material.revocation) {
    place(elf::kRevocationSection.name, material.revocation->size());
  }
  if (material.timestampReserve) {
    plan.timestamp = place(elf::kTimestampSection.name, *material.timestampReserve);
  }
  // Must stay the last one placed: digestWithSlot hashes the slot, then the signature's zeros,
  // then the tail, as directly adjoining pieces.
  plan.signature = place(elf::kSignatureSection.name, material.signatureLength);

  // Runs before the name table's own entry is added to layout.sections, which would otherwise get
  // a second header here.
  for (const auto& section : plan.layout.sections) {
    const Bytes header =
        sectionHeader(addName(section.name), elf64::kShtProgbits, section.offset, section.size);
    plan.headers.insert(plan.headers.end(), header.begin(), header.end());
  }
  plan.namesOffset = end;
  // Done after the last addName, because the name table's size is final only now and the header
  // bytes no longer move.
  if (hadSections) {
    // Keep the original name and type; only the place and size change.
    unsigned char* nameHeader = &plan.headers[nameIndex * elf64::kSectionHeaderSize];
    putLittleEndian(nameHeader + elf64::kShOffset, plan.namesOffset, 8);
    putLittleEndian(nameHeader + elf64::kShSize, plan.names.size(), 8);
  } else {
    const Bytes namesHeader =
        sectionHeader(shstrtabName, kShtStrtab, plan.namesOffset, plan.names.size());
    // Goes in right behind the null header, at the index that nameIndex already holds; the
    // signature sections' headers shift up by one.
    plan.headers.insert(plan.headers.begin() + elf64::kSectionHeaderSize, namesHeader.begin(),
                        namesHeader.end());
  }
  end += plan.names.size();
  // Rounds up to a multiple of 8 for the 8-byte fields of the headers: 1001 becomes 1008, while
  // 1000 stays.
  plan.layout.sectionHeaderOffset = (end + 7) / 8 * 8;
  plan.layout.fileSize = plan.layout.sectionHeaderOffset + plan.headers.size();
  plan.layout.sections.push_back(
      {".shstrtab (section names)", plan.namesOffset, plan.names.size()});

  plan.elfHeader = table.elfHeaderBytes();
  putLittleEndian(&plan.elfHeader[elf64::kShoff], plan.layout.sectionHeaderOffset, 8);
  putLittleEndian(&plan.elfHeader[kShentsize], elf64::kSectionHeaderSize, 2);
  // e_shnum has only two bytes; the section limit in writeUnsignedFile keeps the count below the
  // reserved range. An input with 30 sections and four new ones gives 34.
  putLittleEndian(&plan.elfHeader[elf64::kShnum], plan.headers.size() / elf64::kSectionHeaderSize,
                  2);
  putLittleEndian(&plan.elfHeader[elf64::kShstrndx], nameIndex, 2);
  return plan;
}

// The bytes after ".signature": the names, the padding and the headers.
Bytes tailOf(const Plan& plan) {
  const std::uint64_t start = plan.signature.offset + plan.signature.size;
  Bytes tail(static_cast<std::size_t>(plan.layout.fileSize - start), 0);
  std::copy(plan.names.begin(), plan.names.end(), tail.begin() + (plan.namesOffset - start));
  std::copy(plan.headers.begin(), plan.headers.end(),
            tail.begin() + (plan.layout.sectionHeaderOffset - start));
  return tail;
}

}  // namespace

// pwrite may accept fewer bytes than asked, so the loop goes on from where it stopped, and it
// retries after a signal. A result of zero counts as failure, or the loop could run forever.
void writeAt(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      throw SigningError(systemError("cannot write the output file"));
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
}

UnsignedFile::UnsignedFile(SignedLayout layout, std::optional<SectionRange> timestamp,
                           SectionRange signature, DigestContext prefix, Bytes tail)
    : layout_(std::move(layout)),
      timestamp_(timestamp),
      signature_(signature),
      prefix_(std::move(prefix)),
      tail_(std::move(tail)) {}

// Continues a copy of prefix_, so the saved state stays usable for the next digest. The pieces go
// in file order: slot, rest of the reserve, signature, tail. With a ".timestamp" the slot must not
// be longer than the reserve, or the unsigned subtraction wraps around; signedDigest checks this.
// A 5000-byte response in a reserve of 8192 is followed by 3192 zeros.
Bytes UnsignedFile::digestWithSlot(const Bytes& slot) const {
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_MD_CTX_copy_ex(context.get(), prefix_.get()) != 1) {
    throw SigningError("cannot copy a SHA-512 state");
  }
  hash(context.get(), slot.data(), slot.size());
  if (timestamp_) {
    hashZeros(context.get(), timestamp_->size - slot.size());
  }
  hashZeros(context.get(), signature_.size);
  hash(context.get(), tail_.data(), tail_.size());
  return finish(context.get());
}

Bytes UnsignedFile::imprint() const {
  if (!timestamp_) {
    throw SigningError("the file has no room for a time-stamp");
  }
  // An empty slot makes the whole reserve count as zeros.
  return digestWithSlot({});
}

Bytes UnsignedFile::signedDigest(const Bytes& response) const {
  if (!timestamp_ && !response.empty()) {
    throw SigningError("the file has no room for a time-stamp");
  }
  if (timestamp_ && response.size() > timestamp_->size) {
    throw SigningError("the time-stamp response of " + std::to_string(response.size()) +
                       " bytes does not fit the reserve of " + std::to_string(timestamp_->size) +
                       " bytes; raise --timestamp-reserve");
  }
  return digestWithSlot(response);
}

void placeTimestamp(int fd, const UnsignedFile& file, const Bytes& response) {
  file.signedDigest(response);  // refuses what does not fit
  Bytes slot(response);
  // Padding to the full reserve also overwrites what is left of a longer response placed earlier,
  // and makes the file agree with the zeros that signedDigest hashed.
  slot.resize(static_cast<std::size_t>(file.timestamp()->size), 0);
  writeAt(fd, slot.data(), slot.size(), file.timestamp()->offset);
}

UnsignedFile writeUnsignedFile(const std::filesystem::path& input, int outFd,
                               const SignatureMaterial& material, mode_t* mode) {
  // Sizes are checked before the input is opened, so material that is too large fails before a
  // byte is written.
  checkSize(elf::kCertificateSection, material.certificatePem.size());
  checkSize(elf::kChainSection, material.chainPem.size());
  if (material.revocation) {
    checkSize(elf::kRevocationSection, material.revocation->size());
  }
  if (material.timestampReserve) {
    checkSize(elf::kTimestampSection, *material.timestampReserve);
  }
  const std::string name = input.string();
  const elf::RegularFile file = openInput(input, mode);
  if (file.size() == 0) {
    throw SigningError(name + " is empty");
  }
  std::optional<elf::ElfSectionTable> table;
  try {
    if (file.size() < elf64::kHeaderSize) {
      // Said as the verifier says it: only a file that begins as one is a
      // short ELF file.
      const std::vector<unsigned char> head = file.readRange(0, file.size());
      const bool magic =
          head.size() >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
      throw SigningError(name +
                         (magic ? " is not an ELF file (too short)" : " is not an ELF file"));
    }
    // Class and byte order are checked before the section table is read, so an unsuitable file
    // gets a plain message about its format.
    checkElf64LittleEndian(file.readRange(0, elf64::kHeaderSize), name);
    table.emplace(elf::ElfSectionTable::read(file));
  } catch (const elf::MalformedElf& malformed) {
    throw SigningError(name + " cannot be signed: " + malformed.what());
  } catch (const elf::UnreadableFile& unreadable) {
    throw SigningError("cannot read " + name + ": " + unreadable.what());
  }
  refuseSignatureSections(*table, name);
  // The new e_shnum must stay below the reserved values. At most five headers join an existing
  // table; 65274 sections are the most that pass, since 65274 + 6 is exactly 0xff00.
  if (table->count() + 6 > kMaxSections) {
    throw SigningError(name + " has too many sections to add the signature's");
  }
  const Plan layout = plan(*table, file.size(), material);

  // One pass over the input: each block is read, its header bytes replaced
  // where the new header lies, hashed and written.
  DigestContext prefix = newSha512();
  const elf::AlignedBlock block(elf::kFileBlockSize);
  for (std::uint64_t offset = 0; offset < file.size();) {
    unsigned char* bytes = block.at(offset);
    std::size_t got = 0;
    try {
      got = file.read(offset, bytes, block.size());
    } catch (const elf::UnreadableFile& unreadable) {
      throw SigningError("cannot read " + name + ": " + unreadable.what());
    }
    // The new header must be in the block before it is hashed and written, or the digest would
    // cover the old one. Working from `offset` also handles a short read: if the first read gives
    // 40 bytes, the second pass replaces the remaining 24.
    if (offset < elf64::kHeaderSize) {
      const auto from = static_cast<std::size_t>(offset);
      const std::size_t count = std::min<std::size_t>(got, elf64::kHeaderSize - from);
      std::memcpy(bytes, layout.elfHeader.data() + from, count);
    }
    hash(prefix.get(), bytes, got);
    writeAt(outFd, bytes, got, offset);
    offset += got;
  }
  const SignedLayout::Section& certificate = layout.layout.sections[0];
  const SignedLayout::Section& chain = layout.layout.sections[1];
  // Hashing follows file order, directly after the copied input. It must stop before ".timestamp",
  // or before ".signature" without one, because digestWithSlot adds everything from there on.
  hash(prefix.get(), material.certificatePem.data(), material.certificatePem.size());
  writeAt(outFd, material.certificatePem.data(), material.certificatePem.size(),
          certificate.offset);
  hash(prefix.get(), material.chainPem.data(), material.chainPem.size());
  writeAt(outFd, material.chainPem.data(), material.chainPem.size(), chain.offset);
  if (material.revocation) {
    // Index 2 is the revocation evidence only when there is some; otherwise the next section has
    // that place.
    const SignedLayout::Section& revocation = layout.layout.sections[2];
    hash(prefix.get(), material.revocation->data(), material.revocation->size());
    writeAt(outFd, material.revocation->data(), material.revocation->size(), revocation.offset);
  }
  // The reserve and the signature are zero until filled: the gap that
  // ftruncate leaves reads as zeros.
  writeAt(outFd, layout.names.data(), layout.names.size(), layout.namesOffset);
  // Names and headers lie behind ".signature", so they are not added to `prefix`; tailOf hands the
  // same bytes to the UnsignedFile, and they must match what is written here.
  writeAt(outFd, layout.headers.data(), layout.headers.size(), layout.layout.sectionHeaderOffset);
  if (::ftruncate(outFd, static_cast<off_t>(layout.layout.fileSize)) != 0) {
    throw SigningError(systemError("cannot size the output file"));
  }
  return UnsignedFile(layout.layout, layout.timestamp, layout.signature, std::move(prefix),
                      tailOf(layout));
}

UnsignedFile readUnsignedFile(int fd, const std::string& name, Bytes* slot) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    throw SigningError(name + " is not a regular file");
  }
  // The RegularFile below takes ownership of its descriptor, so it gets a duplicate and the
  // caller's `fd` stays open.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    throw SigningError(systemError("cannot read " + name));
  }
  const elf::RegularFile file(elf::UniqueFd(copy), static_cast<std::uint64_t>(status.st_size));
  std::optional<elf::ElfSectionTable> table;
  std::vector<std::optional<SectionRange>> found;
  try {
    table.emplace(elf::ElfSectionTable::read(file));
    // The results are used in the order of the names given: found[0] is ".signature" and found[1]
    // is ".timestamp".
    found = table->find({elf::kSignatureSection.name, elf::kTimestampSection.name});
  } catch (const elf::MalformedElf& malformed) {
    throw SigningError(name + ": " + malformed.what());
  } catch (const elf::UnreadableFile& unreadable) {
    throw SigningError("cannot read " + name + ": " + unreadable.what());
  }
  if (!found[0] || found[0]->size == 0) {
    throw SigningError(name + " is not a prepared file (it has no .signature section)");
  }
  const SectionRange signature = *found[0];
  const std::optional<SectionRange> timestamp = found[1];
  // The slot and the signature must be the last sections before the tail,
  // in this order, as writeUnsignedFile leaves them.
  const std::uint64_t open = timestamp ? timestamp->offset : signature.offset;
  // digestWithSlot hashes the slot and the signature back to back, so a gap between them would
  // give a wrong digest. A reserve of 8192 bytes at 9000 requires ".signature" at 17192.
  if ((timestamp && timestamp->offset + timestamp->size != signature.offset) ||
      signature.offset + signature.size > file.size()) {
    throw SigningError(name + " does not have the layout zycodesign prepare writes");
  }
  try {
    const Bytes written = file.readRange(signature.offset, signature.size);
    if (std::any_of(written.begin(), written.end(), [](unsigned char b) { return b != 0; })) {
      throw SigningError(name + " is signed already (its .signature section is not zero)");
    }
    // Without a ".timestamp", `slot` is left as the caller passed it.
    if (timestamp) {
      // The size comes from the file, so it is held to the limit before that many bytes are read
      // into memory.
      checkSize(elf::kTimestampSection, timestamp->size);
      *slot = file.readRange(timestamp->offset, timestamp->size);
    }
    DigestContext prefix = newSha512();
    const elf::AlignedBlock block(elf::kFileBlockSize);
    // Reads stop exactly at the first section to be filled. Bytes of the slot must not enter the
    // prefix, because imprint counts them as zeros even when a response is already there.
    for (std::uint64_t offset = 0; offset < open;) {
      unsigned char* bytes = block.at(offset);
      const std::size_t got =
          file.read(offset, bytes,
                    static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), open - offset)));
      hash(prefix.get(), bytes, got);
      offset += got;
    }
    const std::uint64_t tailStart = signature.offset + signature.size;
    Bytes tail = file.readRange(tailStart, file.size() - tailStart);
    SignedLayout layout;
    // Lists the sections in table order and by exact name. Unlike the layout from plan, this one
    // has no entry for the name table.
    for (std::uint32_t i = 0; i < table->count(); ++i) {
      for (const elf::SignatureSection* section : kAllSections) {
        if (table->name(i) == section->name) {
          layout.sections.push_back({section->name, table->range(i).offset, table->range(i).size});
        }
      }
    }
    layout.sectionHeaderOffset = table->headerTableRange().offset;
    layout.fileSize = file.size();
    return UnsignedFile(std::move(layout), timestamp, signature, std::move(prefix),
                        std::move(tail));
  } catch (const elf::UnreadableFile& unreadable) {
    throw SigningError("cannot read " + name + ": " + unreadable.what());
  }
}

// The type is tested before the size, because bit counts mean something else for other keys: an EC
// key of 256 bits gets the message about RSA. RSA-1024 has its own message; a size such as 3072
// falls to the last test.
std::string keyPolicyViolation(int baseId, int bits) {
  if (baseId != EVP_PKEY_RSA) {
    return "the key is not an RSA key; signed files need RSA with 2048 or 4096 bits";
  }
  if (bits == 1024) {
    return "RSA-1024 keys are insecure and refused; use RSA with 2048 or 4096 bits";
  }
  if (bits != 2048 && bits != 4096) {
    return "RSA keys of " + std::to_string(bits) +
           " bits are not accepted by the verifier; use 2048 or 4096 bits";
  }
  return "";
}

Bytes signDigest(EVP_PKEY* key, const Bytes& digest) {
  // A key in a token signs through the pkcs11 engine, which prints its own
  // lines.
  const QuietStandardError quiet;
  foundation::openssl::UniquePtr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(key, nullptr));
  std::size_t length = 0;
  // Padding is set for RSA only, since other key types do not accept the call. Naming SHA-512
  // tells OpenSSL that the input is already a digest of that kind, so it must be 64 bytes long.
  // The last call passes no buffer and only asks for the largest signature size.
  const bool ready =
      context && EVP_PKEY_sign_init(context.get()) == 1 &&
      (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA ||
       EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1) &&
      EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha512()) == 1 &&
      EVP_PKEY_sign(context.get(), nullptr, &length, digest.data(), digest.size()) == 1;
  if (!ready) {
    throw SigningError("cannot sign: " + opensslErrorText());
  }
  Bytes signature(length);
  if (EVP_PKEY_sign(context.get(), signature.data(), &length, digest.data(), digest.size()) != 1) {
    throw SigningError("the key did not sign: " + opensslErrorText());
  }
  // The second call sets `length` to the real size. For RSA it equals the modulus size, but an
  // ECDSA signature in DER can be shorter than the maximum.
  signature.resize(length);
  return signature;
}

// Uses the same padding and digest settings as signDigest; the two must change together. The
// result is false for a mismatch and for a failed OpenSSL call alike.
bool signatureMatches(EVP_PKEY* key, const Bytes& digest, const Bytes& signature) {
  foundation::openssl::UniquePtr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(key, nullptr));
  const bool matches = context && EVP_PKEY_verify_init(context.get()) == 1 &&
                       (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA ||
                        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1) &&
                       EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha512()) == 1 &&
                       EVP_PKEY_verify(context.get(), signature.data(), signature.size(),
                                       digest.data(), digest.size()) == 1;
  // A failed check leaves entries in OpenSSL's error queue, which could otherwise turn up in the
  // message of a later, unrelated error.
  ERR_clear_error();
  return matches;
}

SignedLayout signElfFile(const SigningRequest& request) {
  const PrivateKey key = PrivateKey::fromBytes(request.privateKeyPem, "the key", nullptr);
  if (!request.allowAnyKey) {
    const std::string violation =
        keyPolicyViolation(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_get_bits(key.get()));
    if (!violation.empty()) {
      throw SigningError(violation);
    }
  }
  const SignerCertificates certificates =
      SignerCertificates::fromText(request.certificatePem, request.chainPem);
  // Checked before any output is begun; a signature made with another key could not be verified
  // with the certificate in the file.
  if (X509_check_private_key(certificates.leaf(), key.get()) != 1) {
    ERR_clear_error();
    throw SigningError("the private key does not belong to the certificate");
  }
  // EVP_PKEY_get_size gives the largest signature the key can make, 256 bytes for RSA-2048. The
  // section's size has to be fixed now, because the section headers that record it are covered by
  // the digest.
  SignatureMaterial material{certificates.leafPem(), certificates.chainPem(),
                             static_cast<std::uint64_t>(EVP_PKEY_get_size(key.get())), std::nullopt,
                             std::nullopt};
  if (request.timestamp) {
    material.timestampReserve = request.timestampReserve;
  }
  material.revocation = request.revocation;

  PendingOutput output(request.output);
  mode_t mode = 0644;
  const UnsignedFile file = writeUnsignedFile(request.input, output.fd(), material, &mode);
  Bytes response;
  if (request.timestamp) {
    // The imprint is taken while the slot is still empty, and the response is placed before the
    // signature is made, since signedDigest includes it.
    response = request.timestamp(file.imprint());
    placeTimestamp(output.fd(), file, response);
  }
  const Bytes signature = signDigest(key.get(), file.signedDigest(response));
  // A shorter signature is accepted, as ECDSA may give one; the rest of the section then stays
  // zero.
  if (signature.size() > file.signature().size) {
    throw SigningError("the signature is longer than its section");
  }
  writeAt(output.fd(), signature.data(), signature.size(), file.signature().offset);
  // Comes last, after the signature is in place, with the mode taken from the input file.
  output.commit(mode);
  return file.layout();
}

}  // namespace zy::codesign
