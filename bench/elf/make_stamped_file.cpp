// make_stamped_file BUILD_DIR INPUT OUTPUT sha256|sha512: signs INPUT like
// `zycodesign sign` with the project's test signing hierarchy and adds a
// time-stamp from a TSA of the test PKI, with its message imprint made with
// the given digest. Writes OUTPUT and OUTPUT.roots.pem, the trust store that
// verifies both the signer and the TSA.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>

#include "signing/elf_signer.hpp"
#include "test_pki.hpp"

namespace fs = std::filesystem;
namespace zt = zy::testing;

namespace {

std::string readText(const fs::path& file) {
  const zt::Bytes bytes = zt::readFile(file);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::string(argv[4]) != "sha256" && std::string(argv[4]) != "sha512")) {
    std::cerr << "usage: make_stamped_file BUILD_DIR INPUT OUTPUT sha256|sha512\n";
    return 2;
  }
  const fs::path signing = fs::path(argv[1]) / "test-signing";
  const bool sha256 = std::string(argv[4]) == "sha256";
  const zt::Cert root = zt::makeCert(zt::CertOptions::rootCa("Benchmark TSA Root"));
  const zt::Cert tsa = zt::makeCert(zt::CertOptions::timeStampingLeaf(), &root);

  zy::codesign::SigningRequest request;
  request.input = argv[2];
  request.output = argv[3];
  request.privateKeyPem = readText(signing / "binary-leaf.key.pem");
  request.certificatePem = readText(signing / "binary-leaf.pem");
  request.chainPem = readText(signing / "chain.pem");
  // The signer hands over the SHA-512 imprint; a SHA-256 one is computed
  // here over the same datum: the signed layout with ".timestamp" and
  // ".signature" zeroed, read back from a first signing with a token of the
  // same size.
  zt::Bytes sha256Imprint(32, 0);
  const auto stamp = [&](const zt::Bytes& sha512Imprint) {
    zt::TimeStampOptions options;
    options.imprintDigest = sha256 ? zt::Digest::Sha256 : zt::Digest::Sha512;
    options.imprint = sha256 ? sha256Imprint : sha512Imprint;
    options.genTime = zt::Time::fromNow(-3600);
    return zt::makeTimeStampResponse(tsa, options);
  };
  request.timestamp = stamp;
  zy::codesign::SignedLayout layout = zy::codesign::signElfFile(request);
  if (sha256) {
    zt::Bytes datum = zt::readFile(request.output);
    for (const auto& section : layout.sections) {
      if (section.name == ".timestamp" || section.name == ".signature") {
        std::fill_n(datum.begin() + static_cast<std::ptrdiff_t>(section.offset), section.size, 0);
      }
    }
    sha256Imprint = zt::digestOf(zt::Digest::Sha256, datum);
    layout = zy::codesign::signElfFile(request);
  }
  zt::writeFile(fs::path(std::string(argv[3]) + ".roots.pem"),
                readText(signing / "root.pem") + root.pem());
  return 0;
}
