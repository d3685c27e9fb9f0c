#include "elf_signer.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <foundation/bytes/byte_reader.hpp>
#include <foundation/openssl/unique_ptr.hpp>
#include <memory>
#include <optional>

#include "elf/elf_section_table.hpp"
#include "elf/zeroed_file_reader.hpp"

namespace zy::codesign {

namespace elf64 = foundation::codesigning_verifier::elf::elf64;
using foundation::bytes::ByteReader;
using foundation::codesigning_verifier::elf::ElfSectionTable;
using foundation::codesigning_verifier::elf::kFileBlockSize;
using foundation::codesigning_verifier::elf::MalformedElf;
using foundation::codesigning_verifier::elf::SectionRange;
using foundation::codesigning_verifier::elf::ZeroedFileReader;

namespace {

using BioPtr = foundation::openssl::UniquePtr<BIO>;
using PkeyPtr = foundation::openssl::UniquePtr<EVP_PKEY>;
using X509Ptr = foundation::openssl::UniquePtr<X509>;

constexpr const char* kCertificateName = ".certificate";
constexpr const char* kChainName = ".cachain";
constexpr const char* kTimestampName = ".timestamp";
constexpr const char* kSignatureName = ".signature";
constexpr std::uint32_t kShtStrtab = 3;
// Section indices from SHN_LORESERVE on are reserved (System V ABI).
constexpr std::uint32_t kMaxSections = 0xff00;

std::string opensslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return "unknown OpenSSL error";
  }
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

BioPtr memoryBio(const std::string& text) {
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) {
    throw SigningError("out of memory");
  }
  return bio;
}

PkeyPtr readPrivateKey(const std::string& pem) {
  BioPtr bio = memoryBio(pem);
  PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) {
    throw SigningError("the key file holds no readable PEM private key (" + opensslError() + ")");
  }
  return key;
}

std::vector<X509Ptr> readCertificates(const std::string& pem) {
  std::vector<X509Ptr> certificates;
  BioPtr bio = memoryBio(pem);
  while (X509* x509 = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    certificates.emplace_back(x509);  // owned from here on
  }
  ERR_clear_error();  // the end of the text reads as "no start line"
  return certificates;
}

std::string pemOf(const std::vector<X509Ptr>& certificates) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) {
    throw SigningError("out of memory");
  }
  for (const auto& certificate : certificates) {
    if (PEM_write_bio_X509(bio.get(), certificate.get()) != 1) {
      throw SigningError("cannot encode a certificate: " + opensslError());
    }
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

void putLittleEndian(unsigned char* out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    out[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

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

// The input, mapped read-only for as long as signing reads it.
class InputFile {
 public:
  explicit InputFile(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      throw SigningError(systemError("cannot open " + path.string()));
    }
    struct stat status {};
    if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
      throw SigningError(path.string() + " is not a regular file");
    }
    mode_ = status.st_mode & 07777;
    size_ = static_cast<std::size_t>(status.st_size);
    if (size_ < elf64::kHeaderSize) {
      throw SigningError(path.string() + " is not an ELF file (too short)");
    }
    address_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (address_ == MAP_FAILED) {
      throw SigningError(systemError("cannot map " + path.string()));
    }
  }
  ~InputFile() {
    if (address_ != MAP_FAILED) {
      ::munmap(address_, size_);
    }
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  ByteReader bytes() const { return ByteReader(static_cast<unsigned char*>(address_), size_); }
  mode_t mode() const { return mode_; }

 private:
  int fd_ = -1;
  void* address_ = MAP_FAILED;
  std::size_t size_ = 0;
  mode_t mode_ = 0;
};

// The output under a temporary name beside its final place; removed unless
// commit() renamed it there.
class PendingOutput {
 public:
  explicit PendingOutput(const std::filesystem::path& output) : final_(output) {
    std::string pattern = output.string() + ".zycodesign-XXXXXX";
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) {
      throw SigningError(systemError("cannot create a file beside " + output.string()));
    }
    temporary_ = pattern;
  }
  ~PendingOutput() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    if (!committed_) {
      ::unlink(temporary_.c_str());
    }
  }
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  int fd() const { return fd_; }
  void commit(mode_t mode) {
    if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) {
      throw SigningError(systemError("cannot finish " + temporary_.string()));
    }
    if (::close(fd_) != 0) {
      fd_ = -1;
      throw SigningError(systemError("cannot finish " + temporary_.string()));
    }
    fd_ = -1;
    if (::rename(temporary_.c_str(), final_.c_str()) != 0) {
      throw SigningError(systemError("cannot write " + final_.string()));
    }
    committed_ = true;
  }

 private:
  std::filesystem::path final_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

void checkElf64LittleEndian(const ByteReader& file, const std::string& name) {
  const auto magic = file.subspan(0, 4);
  if (!magic || magic->asStringView() != std::string_view("\x7f"
                                                          "ELF",
                                                          4)) {
    throw SigningError(name + " is not an ELF file");
  }
  if (file.u8(4) != 2 || file.u8(5) != 1) {
    throw SigningError(name + " is not a 64-bit little-endian ELF file");
  }
  const auto shnum = file.u16le(elf64::kShnum);
  if (shnum && *shnum != 0 && file.u16le(0x3A) != elf64::kSectionHeaderSize) {
    throw SigningError(name + " has section headers of an unexpected size (e_shentsize)");
  }
}

void refuseSignatureSections(const ElfSectionTable& table, const std::string& name) {
  for (const char* wanted : {kSignatureName, kCertificateName, kChainName, kTimestampName}) {
    for (std::uint32_t i = 0; i < table.count(); ++i) {
      const std::string_view section = table.name(i);
      if (section.substr(0, std::strlen(wanted)) != wanted) {
        continue;
      }
      if (std::strcmp(wanted, kSignatureName) == 0) {
        throw SigningError(name + " is already signed (it has a section " + std::string(section) +
                           ")");
      }
      throw SigningError(name + " already has a section " + std::string(section));
    }
  }
}

Bytes sectionHeader(std::uint32_t nameOffset, std::uint32_t type, std::uint64_t offset,
                    std::uint64_t size) {
  Bytes header(elf64::kSectionHeaderSize, 0);
  putLittleEndian(&header[elf64::kShName], nameOffset, 4);
  putLittleEndian(&header[elf64::kShType], type, 4);
  putLittleEndian(&header[elf64::kShOffset], offset, 8);
  putLittleEndian(&header[elf64::kShSize], size, 8);
  putLittleEndian(&header[0x30], 1, 8);  // sh_addralign
  return header;
}

Bytes signFile(int fd, std::uint64_t size, const SectionRange& signature, EVP_PKEY* key) {
  foundation::openssl::UniquePtr<EVP_MD_CTX> context(EVP_MD_CTX_new());
  EVP_PKEY_CTX* keyContext = nullptr;  // owned by `context`
  if (!context || EVP_DigestSignInit(context.get(), &keyContext, EVP_sha512(), nullptr, key) != 1) {
    throw SigningError("cannot sign: " + opensslError());
  }
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA &&
      EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) != 1) {
    throw SigningError("cannot sign: " + opensslError());
  }
  const ZeroedFileReader reader(fd, size, {signature});
  Bytes block(static_cast<std::size_t>(std::min<std::uint64_t>(kFileBlockSize, size)));
  for (std::uint64_t offset = 0; offset < size;) {
    const std::size_t got = reader.read(offset, block.data(), block.size());
    if (got == 0) {
      throw SigningError(systemError("cannot read back the output file"));
    }
    if (EVP_DigestSignUpdate(context.get(), block.data(), got) != 1) {
      throw SigningError("cannot sign: " + opensslError());
    }
    offset += got;
  }
  std::size_t length = 0;
  if (EVP_DigestSignFinal(context.get(), nullptr, &length) != 1) {
    throw SigningError("cannot sign: " + opensslError());
  }
  Bytes out(length);
  if (EVP_DigestSignFinal(context.get(), out.data(), &length) != 1) {
    throw SigningError("cannot sign: " + opensslError());
  }
  out.resize(length);
  return out;
}

}  // namespace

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

SignedLayout signElfFile(const SigningRequest& request) {
  const PkeyPtr key = readPrivateKey(request.privateKeyPem);
  if (!request.allowAnyKey) {
    const std::string violation =
        keyPolicyViolation(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_get_bits(key.get()));
    if (!violation.empty()) {
      throw SigningError(violation);
    }
  }
  std::vector<X509Ptr> leaf = readCertificates(request.certificatePem);
  if (leaf.empty()) {
    throw SigningError("the certificate file holds no PEM certificate");
  }
  leaf.resize(1);
  if (X509_check_private_key(leaf.front().get(), key.get()) != 1) {
    ERR_clear_error();
    throw SigningError("the private key does not belong to the certificate");
  }
  const std::vector<X509Ptr> chain = readCertificates(request.chainPem);
  if (!request.chainPem.empty() && chain.empty()) {
    throw SigningError("the chain file holds no PEM certificate");
  }
  const std::string certificateText = pemOf(leaf);
  const std::string chainText = pemOf(chain);
  const auto signatureLength = static_cast<std::uint64_t>(EVP_PKEY_get_size(key.get()));

  const std::string inputName = request.input.string();
  const InputFile input(request.input);
  const ByteReader file = input.bytes();
  checkElf64LittleEndian(file, inputName);
  std::optional<ElfSectionTable> table;
  try {
    table.emplace(ElfSectionTable::parse(file));
  } catch (const MalformedElf& malformed) {
    throw SigningError(inputName + " cannot be signed: " + malformed.what());
  }
  refuseSignatureSections(*table, inputName);
  if (table->count() + 5 > kMaxSections) {
    throw SigningError(inputName + " has too many sections to add four more");
  }

  // Old section headers and names, kept as they are except the name table's
  // own header, which moves to the new, longer table.
  const bool hadSections = table->count() != 0;
  std::uint16_t nameIndex = 1;
  Bytes names(1, 0);
  Bytes headers(elf64::kSectionHeaderSize, 0);  // the null section
  if (hadSections) {
    nameIndex = *file.u16le(elf64::kShstrndx);
    const SectionRange oldNames = table->range(nameIndex);
    const ByteReader oldNameBytes = *file.subspan(oldNames.offset, oldNames.size);
    names.assign(oldNameBytes.data(), oldNameBytes.data() + oldNameBytes.size());
    const ByteReader oldHeaders =
        *file.subspan(*file.u64le(elf64::kShoff), table->count() * elf64::kSectionHeaderSize);
    headers.assign(oldHeaders.data(), oldHeaders.data() + oldHeaders.size());
  }
  const auto addName = [&names](const std::string& name) {
    const auto offset = static_cast<std::uint32_t>(names.size());
    names.insert(names.end(), name.begin(), name.end());
    names.push_back(0);
    return offset;
  };
  const std::uint32_t shstrtabName = hadSections ? 0 : addName(".shstrtab");

  SignedLayout layout;
  std::uint64_t end = file.size();
  const auto place = [&layout, &end](const char* name, std::uint64_t size) {
    layout.sections.push_back({name, end, size});
    end += size;
    return SectionRange{layout.sections.back().offset, size};
  };
  const SectionRange certificateRange = place(kCertificateName, certificateText.size());
  const SectionRange chainRange = place(kChainName, chainText.size());
  std::optional<SectionRange> timestampRange;
  if (request.timestamp) {
    timestampRange = place(kTimestampName, request.timestampReserve);
  }
  const SectionRange signatureRange = place(kSignatureName, signatureLength);

  for (const auto& section : layout.sections) {
    const Bytes header =
        sectionHeader(addName(section.name), elf64::kShtProgbits, section.offset, section.size);
    headers.insert(headers.end(), header.begin(), header.end());
  }
  const std::uint64_t namesOffset = end;
  const Bytes namesHeader = sectionHeader(shstrtabName, kShtStrtab, namesOffset, names.size());
  if (hadSections) {
    // Keep the original name and type; only the place and size change.
    putLittleEndian(&headers[nameIndex * elf64::kSectionHeaderSize + elf64::kShOffset], namesOffset,
                    8);
    putLittleEndian(&headers[nameIndex * elf64::kSectionHeaderSize + elf64::kShSize], names.size(),
                    8);
  } else {
    headers.insert(headers.begin() + elf64::kSectionHeaderSize, namesHeader.begin(),
                   namesHeader.end());
  }
  end += names.size();
  layout.sectionHeaderOffset = (end + 7) / 8 * 8;
  layout.fileSize = layout.sectionHeaderOffset + headers.size();
  const auto sectionCount = static_cast<std::uint16_t>(headers.size() / elf64::kSectionHeaderSize);

  PendingOutput output(request.output);
  const int fd = output.fd();
  for (std::uint64_t offset = 0; offset < file.size(); offset += kFileBlockSize) {
    const auto chunk = std::min<std::uint64_t>(kFileBlockSize, file.size() - offset);
    writeAt(fd, file.data() + offset, static_cast<std::size_t>(chunk), offset);
  }
  writeAt(fd, certificateText.data(), certificateText.size(), certificateRange.offset);
  writeAt(fd, chainText.data(), chainText.size(), chainRange.offset);
  writeAt(fd, names.data(), names.size(), namesOffset);
  writeAt(fd, headers.data(), headers.size(), layout.sectionHeaderOffset);
  // The reserve and the signature are zero until filled: the gap that
  // ftruncate leaves reads as zeros.
  if (::ftruncate(fd, static_cast<off_t>(layout.fileSize)) != 0) {
    throw SigningError(systemError("cannot size the output file"));
  }
  unsigned char fields[8];
  putLittleEndian(fields, layout.sectionHeaderOffset, 8);
  writeAt(fd, fields, 8, elf64::kShoff);
  putLittleEndian(fields, elf64::kSectionHeaderSize, 2);
  writeAt(fd, fields, 2, 0x3A);  // e_shentsize
  putLittleEndian(fields, sectionCount, 2);
  writeAt(fd, fields, 2, elf64::kShnum);
  putLittleEndian(fields, nameIndex, 2);
  writeAt(fd, fields, 2, elf64::kShstrndx);

  if (timestampRange) {
    const ZeroedFileReader imprintData(fd, layout.fileSize, {*timestampRange, signatureRange});
    const auto imprint = imprintData.digest(EVP_sha512());
    if (!imprint) {
      throw SigningError(systemError("cannot read back the output file"));
    }
    const Bytes response = request.timestamp(*imprint);
    if (response.size() > timestampRange->size) {
      throw SigningError("the time-stamp response of " + std::to_string(response.size()) +
                         " bytes does not fit the reserve of " +
                         std::to_string(timestampRange->size) +
                         " bytes; raise --timestamp-reserve");
    }
    writeAt(fd, response.data(), response.size(), timestampRange->offset);
  }

  const Bytes signature = signFile(fd, layout.fileSize, signatureRange, key.get());
  if (signature.size() > signatureRange.size) {
    throw SigningError("the signature is longer than its section");
  }
  writeAt(fd, signature.data(), signature.size(), signatureRange.offset);
  output.commit(input.mode());
  layout.sections.push_back({".shstrtab (section names)", namesOffset, names.size()});
  return layout;
}

}  // namespace zy::codesign
