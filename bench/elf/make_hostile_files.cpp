// make_hostile_files DIR: writes the hostile signed-file layouts that the
// script bench/hostile-files times and measures, each built from a file
// signed with the project's test signing hierarchy:
//   sections-shared-name     65,535 sections that all name one 8 MiB name
//   sections-near-miss       the same, the name ".signatur_" and 8 MiB more
//   cachain-100MB, cachain-200MB, certificate-50MB, signature-100MB
//                            one section pointed at that much appended text
//   timestamp-1MiB-tokens    a ".timestamp" of the largest size allowed,
//                            holding a token with as many certificates as fit
//   timestamp-20000-certs    a token with 20,000 certificates
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "signing/elf_signer.hpp"
#include "test_pki.hpp"

namespace fs = std::filesystem;
namespace zt = zy::testing;

namespace {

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

std::string readText(const fs::path& file) {
  const zt::Bytes bytes = zt::readFile(file);
  return std::string(bytes.begin(), bytes.end());
}

// The index of the section named `name` exactly, by a walk of its own.
std::uint64_t sectionIndex(const zt::Bytes& image, const std::string& name) {
  const std::uint64_t shoff = get(image, 0x28, 8);
  const std::uint64_t shnum = get(image, 0x3C, 2);
  const std::uint64_t names = get(image, shoff + 64 * get(image, 0x3E, 2) + 0x18, 8);
  for (std::uint64_t i = 0; i < shnum; ++i) {
    const auto* text =
        reinterpret_cast<const char*>(image.data() + names + get(image, shoff + 64 * i, 4));
    if (name == text) {
      return i;
    }
  }
  throw std::runtime_error("no section " + name);
}

// Points section `name` at `content` appended to the file.
zt::Bytes withSection(zt::Bytes image, const std::string& name, const zt::Bytes& content) {
  const std::uint64_t header = get(image, 0x28, 8) + 64 * sectionIndex(image, name);
  put(image, header + 0x18, image.size(), 8);
  put(image, header + 0x20, content.size(), 8);
  image.insert(image.end(), content.begin(), content.end());
  return image;
}

zt::Bytes repeated(const std::string& text, std::size_t size) {
  zt::Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    out.insert(
        out.end(), text.begin(),
        text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), size - out.size())));
  }
  return out;
}

// 65,535 section headers at the end of the file, all naming one name table
// entry: `name` followed by 8 MiB of 'e' and a NUL.
zt::Bytes withSharedName(zt::Bytes image, const std::string& name) {
  const std::uint64_t namesOffset = image.size();
  zt::Bytes names(name.begin(), name.end());
  names.resize(names.size() + (8u << 20), 'e');
  names.push_back(0);
  image.insert(image.end(), names.begin(), names.end());
  const std::uint64_t shoff = image.size();
  constexpr std::uint64_t kCount = 65535;
  image.resize(image.size() + kCount * 64, 0);
  for (std::uint64_t i = 0; i < kCount; ++i) {
    put(image, shoff + 64 * i + 0x18, namesOffset, 8);
    put(image, shoff + 64 * i + 0x20, names.size(), 8);
  }
  put(image, 0x28, shoff, 8);
  put(image, 0x3C, kCount, 2);
  put(image, 0x3E, 0, 2);
  return image;
}

zt::Bytes tokenWith(std::size_t certificates, const zt::Cert& tsa, const zt::Cert& extra) {
  zt::TimeStampOptions options;
  options.imprintDigest = zt::Digest::Sha512;
  options.imprint = zt::Bytes(64, 0);
  options.extraCertificates.assign(certificates - 1, extra);
  return zt::makeTimeStampResponse(tsa, options);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_hostile_files BUILD_DIR OUT_DIR\n";
    return 2;
  }
  const fs::path build = argv[1];
  const fs::path out = argv[2];
  fs::create_directories(out);
  const fs::path signing = build / "test-signing";

  zy::codesign::SigningRequest request;
  request.input = build / "tests" / "children" / "zy_signing_sample";
  request.output = out / "signed";
  request.privateKeyPem = readText(signing / "binary-leaf.key.pem");
  request.certificatePem = readText(signing / "binary-leaf.pem");
  request.chainPem = readText(signing / "chain.pem");
  // A TSA of the test PKI, so that the file has a ".timestamp" to point
  // elsewhere, and a certificate to pad its tokens with.
  const zt::Cert root = zt::makeCert(zt::CertOptions::rootCa("Hostile Root"));
  const zt::Cert tsa = zt::makeCert(zt::CertOptions::timeStampingLeaf(), &root);
  request.timestamp = [&tsa, &root](const zt::Bytes&) { return tokenWith(1, tsa, root); };
  zy::codesign::signElfFile(request);
  const zt::Bytes base = zt::readFile(request.output);
  const std::string pem = request.chainPem;

  const auto write = [&out](const std::string& name, const zt::Bytes& bytes) {
    zt::writeFile(out / name, bytes);
    std::cout << name << "\n";
  };
  write("sections-shared-name", withSharedName(base, ""));
  write("sections-near-miss", withSharedName(base, ".signatur_"));
  write("cachain-100MB", withSection(base, ".cachain", repeated(pem, 100000000)));
  write("cachain-200MB", withSection(base, ".cachain", repeated(pem, 200000000)));
  write("certificate-50MB", withSection(base, ".certificate", repeated(pem, 50000000)));
  write("signature-100MB", withSection(base, ".signature", zt::Bytes(100000000, 0x5a)));

  const std::size_t perCertificate = root.der().size();
  const std::size_t fitting = ((1u << 20) - 4096) / perCertificate;
  write("timestamp-1MiB-tokens", withSection(base, ".timestamp", tokenWith(fitting, tsa, root)));
  write("timestamp-20000-certs", withSection(base, ".timestamp", tokenWith(20000, tsa, root)));
  return 0;
}
