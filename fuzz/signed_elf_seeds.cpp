#include "signed_elf_seeds.hpp"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <foundation/certificates/revocation_info_choices.hpp>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "digest.hpp"
#include "signed_elf_fixture.hpp"

namespace zy::fuzz {
namespace {

namespace zt = zy::testing;
namespace fs = std::filesystem;

// libFuzzer's -max_len for the target (fuzz-settings): every seed fits.
constexpr std::size_t kMaxSeed = std::size_t{4} << 20;
constexpr std::uint64_t kSectionHeader = 64;

void put(zt::Bytes& image, std::uint64_t offset, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    image.at(static_cast<std::size_t>(offset + i)) = static_cast<unsigned char>(value >> (8 * i));
  }
}

std::uint64_t get(const zt::Bytes& image, std::uint64_t offset, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = value << 8 | image.at(static_cast<std::size_t>(offset + i));
  }
  return value;
}

struct Seed {
  zt::Bytes bytes;
  zt::SignedElf layout;
};

// The header of the section the signing tool wrote as `name`.
std::uint64_t headerOf(const Seed& seed, const std::string& name) {
  for (const auto& section : seed.layout.layout.sections) {
    if (section.name != name) {
      continue;
    }
    const std::vector<zt::RawSection> raw = zt::rawSections(seed.bytes);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i].offset == section.offset && raw[i].size == section.size) {
        return zt::rawSectionHeaderOffset(seed.bytes) + kSectionHeader * i;
      }
    }
  }
  throw std::runtime_error("the signed seed has no section " + name);
}

// Points section `name` at `content` appended to the file.
zt::Bytes withSection(const Seed& seed, const std::string& name, const zt::Bytes& content) {
  zt::Bytes image = seed.bytes;
  const std::uint64_t header = headerOf(seed, name);
  put(image, header + 0x18, image.size(), 8);
  put(image, header + 0x20, content.size(), 8);
  image.insert(image.end(), content.begin(), content.end());
  return image;
}

zt::Bytes repeated(const std::string& text, std::size_t size) {
  zt::Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    const std::size_t n = std::min(text.size(), size - out.size());
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return out;
}

// A new section table of `count` headers at the end of the file, all naming
// one name: `prefix` followed by `fill` bytes 'e'. Each section's contents
// are that name itself, so a name that begins like a signature section is
// found, and refused by its size.
zt::Bytes withSharedName(zt::Bytes image, const std::string& prefix, std::size_t fill,
                         std::uint64_t count) {
  const std::uint64_t namesOffset = image.size();
  zt::Bytes names(prefix.begin(), prefix.end());
  names.resize(names.size() + fill, 'e');
  names.push_back(0);
  image.insert(image.end(), names.begin(), names.end());
  const std::uint64_t shoff = image.size();
  image.resize(image.size() + count * kSectionHeader, 0);
  for (std::uint64_t i = 0; i < count; ++i) {
    put(image, shoff + kSectionHeader * i + 0x04, 1, 4);  // SHT_PROGBITS
    put(image, shoff + kSectionHeader * i + 0x18, namesOffset, 8);
    put(image, shoff + kSectionHeader * i + 0x20, names.size(), 8);
  }
  put(image, 0x28, shoff, 8);
  put(image, 0x3C, count, 2);
  put(image, 0x3E, 0, 2);
  return image;
}

// The most sections e_shnum can count, in exactly kMaxSeed bytes: the table
// right after the ELF header, every name the one at offset 1 of a name
// table that is the ELF header itself ("ELF\x02\x01\x01").
zt::Bytes mostSections(const zt::Bytes& signedFile) {
  constexpr std::uint64_t kCount = 65535;
  zt::Bytes image(signedFile.begin(), signedFile.begin() + 64);
  image.resize(64 + kCount * kSectionHeader, 0);
  for (std::uint64_t i = 0; i < kCount; ++i) {
    put(image, 64 + kSectionHeader * i, 1, 4);
  }
  put(image, 64 + 0x20, 64, 8);  // section 0, the name table: offset 0, 64 bytes
  put(image, 0x28, 64, 8);
  put(image, 0x3C, kCount, 2);
  put(image, 0x3E, 0, 2);
  return image;
}

zt::Bytes tokenWith(std::size_t certificates, const zt::Cert& tsa, const zt::Cert& extra,
                    std::time_t genTime, const zt::Bytes& imprint) {
  zt::TimeStampOptions options;
  options.imprintDigest = zt::Digest::Sha512;
  options.imprint = imprint;
  options.genTime = zt::Time::at(genTime);
  options.extraCertificates.assign(certificates - 1, extra);
  return zt::makeTimeStampResponse(tsa, options);
}

// A DER SET (a RevocationInfoChoices) around `content`.
zt::Bytes derSet(const zt::Bytes& content) {
  zt::Bytes out{0x31};
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else {
    int bytes = 0;
    for (std::size_t rest = n; rest != 0; rest >>= 8) {
      ++bytes;
    }
    out.push_back(static_cast<unsigned char>(0x80 | bytes));
    for (int i = bytes - 1; i >= 0; --i) {
      out.push_back(static_cast<unsigned char>(n >> (8 * i)));
    }
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

void appendLine(const fs::path& file, const std::string& line) {
  std::ofstream out(file, std::ios::app);
  out << line << '\n';
}

}  // namespace

void writeSignedElfSeeds(const fs::path& material, const fs::path& seeds,
                         const SignedElfSigners& signers) {
  const auto write = [&](const std::string& name, const zt::Bytes& bytes) {
    if (bytes.size() > kMaxSeed) {
      throw std::runtime_error("seed " + name + " is longer than the fuzz target's inputs");
    }
    zt::writeFile(seeds / name, bytes);
  };
  const auto sign = [&](const std::string& name, const zt::Hierarchy& h,
                        zy::codesign::TimestampSource timestamp, std::size_t textSize,
                        std::size_t reserve = 3072, const zt::Bytes& revocation = {}) {
    const zt::SignedElf layout = zt::signElf(zt::tinyElf(textSize), seeds / name, h,
                                             std::move(timestamp), reserve, revocation);
    Seed seed{zt::readFile(layout.path), layout};
    appendLine(material / "signed-sha256",
               zy::fuzz::sha256Hex(seed.bytes.data(), seed.bytes.size()));
    return seed;
  };
  const Seed valid = sign("valid.elf", signers.valid, {}, 256);
  sign("expired-timestamped.elf", signers.expired,
       zt::timestampBy(signers.tsa, zt::Time::at(signers.genTime)), 64);
  sign("expired-plain.elf", signers.expired, {}, 64);
  sign(
      "garbage-timestamp.elf", signers.valid,
      [](const zy::codesign::Bytes&) { return zy::codesign::Bytes(64, 0x30); }, 32);
  write("unsigned.elf", zt::tinyElf(128));

  // A token at the limit of certificates verifies; one more is refused.
  const zt::Cert& intermediate = signers.valid.intermediates.back();
  const auto crowdedToken = [&](std::size_t certificates) {
    return [&, certificates](const zy::codesign::Bytes& imprint) {
      return tokenWith(certificates, signers.tsa, intermediate, signers.genTime, imprint);
    };
  };
  sign("token-100-certificates.elf", signers.expired, crowdedToken(100), 16, 256 << 10);
  const Seed overfull =
      sign("token-101-certificates.elf", signers.expired, crowdedToken(101), 16, 256 << 10);

  // Crowded section tables: the most sections there can be, and many
  // sections sharing one long name that misses ".signature" by a letter or
  // matches it.
  write("sections-65535.elf", mostSections(valid.bytes));
  write("sections-shared-long-name.elf",
        withSharedName(valid.bytes, ".signatur_", std::size_t{2} << 20, 28000));
  write("sections-shared-signature-name.elf",
        withSharedName(valid.bytes, ".signature", std::size_t{1} << 20, 4096));

  // Signature sections one byte over their limits, and at them.
  const std::string chainPem = signers.valid.chainPem(false, false);
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  write("cachain-over-limit.elf", withSection(valid, ".cachain", repeated(chainPem, kMiB + 1)));
  write("cachain-at-limit.elf", withSection(valid, ".cachain", repeated(chainPem, kMiB)));
  write("certificate-over-limit.elf",
        withSection(valid, ".certificate", repeated(chainPem, kMiB + 1)));
  write("signature-over-limit.elf",
        withSection(valid, ".signature", zt::Bytes((std::size_t{64} << 10) + 1, 0x5a)));
  write("signature-at-limit.elf",
        withSection(valid, ".signature", zt::Bytes(std::size_t{64} << 10, 0x5a)));
  write("timestamp-over-limit.elf", withSection(overfull, ".timestamp", zt::Bytes(kMiB + 1, 0x30)));

  // Embedded revocation evidence (read where revocation is checked): good
  // responses for the valid signer's path, valid for longer than the seeds
  // are kept, and sections that no signer writes: an entry for an unrelated
  // issuer, garbage, one entry and one byte over the limits.
  const std::time_t now = std::time(nullptr);
  const auto good = [&](const zt::Cert& subject, const zt::Cert& issuer) {
    zt::OcspOptions o;
    o.thisUpdate = zt::Time::at(now - zt::kDay);
    o.nextUpdate = zt::Time::at(now + 400 * zt::kDay);
    return zt::makeOcspResponse(subject, issuer, issuer, o);
  };
  foundation::certificates::RevocationInfo evidence;
  evidence.ocspResponses = {good(signers.valid.leaf, intermediate),
                            good(intermediate, signers.valid.root)};
  const Seed withEvidence =
      sign("revocation-evidence.elf", signers.valid, {}, 64, 3072,
           foundation::certificates::encodeRevocationInfoChoices(evidence).der);
  const zt::Bytes unrelatedCrl = zt::makeCrl(signers.tsa, zt::CrlOptions{}).der;
  zt::Bytes crls;
  for (int i = 0; i < 101; ++i) {
    crls.insert(crls.end(), unrelatedCrl.begin(), unrelatedCrl.end());
  }
  sign("revocation-unrelated-issuer.elf", signers.valid, {}, 64, 3072, derSet(unrelatedCrl));
  sign("revocation-101-entries.elf", signers.valid, {}, 64, 3072, derSet(crls));
  sign("revocation-garbage.elf", signers.valid, {}, 64, 3072,
       zt::Bytes{0x31, 0x04, 0x04, 0x02, 1, 2});
  // Over the limit the signer refuses: the section pointed at appended bytes.
  write("revocation-over-limit.elf",
        withSection(withEvidence, ".revocation", zt::Bytes(kMiB + 1, 0x31)));

  // A file cut short inside its signature.
  const std::uint64_t signatureHeader = headerOf(valid, ".signature");
  const std::uint64_t signatureOffset = get(valid.bytes, signatureHeader + 0x18, 8);
  write("truncated-in-signature.elf",
        zt::Bytes(valid.bytes.begin(),
                  valid.bytes.begin() + static_cast<std::ptrdiff_t>(signatureOffset + 8)));
}

}  // namespace zy::fuzz
