// zy_fuzz_seeds <folder>: makes the fuzz targets' trust material and seed
// corpora with the run-time test PKI and the signing tool's code:
//
//   <folder>/material/       root.pem, leaf-fingerprints, signed-sha256,
//                            gen-times, timestamped-datum, store-<n>.pem
//   <folder>/seeds/signed_elf/    signed files and hostile layouts of them
//   <folder>/seeds/certificates/  certificate_input.hpp: options, store, PEM or DER
//   <folder>/seeds/timestamp/     TimeStampResp DER, good and bad
//   <folder>/seeds/policy/        policy text, loading and deeply nested
//
// Nothing here is committed: the certificates expire, so `make fuzz` makes
// them again when the folder is missing.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "certificate_seeds.hpp"
#include "policy_seeds.hpp"
#include "signed_elf_fixture.hpp"
#include "signed_elf_seeds.hpp"

namespace zt = zy::testing;
namespace fs = std::filesystem;
using zy::fuzz::writeCertificateSeeds;
using zy::fuzz::writeSignedElfSeeds;

namespace {

zt::Bytes bytesOf(const std::string& text) { return zt::Bytes(text.begin(), text.end()); }

void appendLine(const fs::path& file, const std::string& line) {
  std::ofstream out(file, std::ios::app);
  out << line << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: zy_fuzz_seeds <folder>\n";
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path material = out / "material";
  const fs::path elfSeeds = out / "seeds" / "signed_elf";
  const fs::path certSeeds = out / "seeds" / "certificates";
  const fs::path tsSeeds = out / "seeds" / "timestamp";
  const fs::path policySeeds = out / "seeds" / "policy";
  fs::remove_all(material);
  fs::remove_all(out / "seeds");
  for (const auto& dir : {material, elfSeeds, certSeeds, tsSeeds, policySeeds}) {
    fs::create_directories(dir);
  }

  // One hierarchy for everything: a valid signer, an expired one under the
  // same intermediate, and a time-stamping authority under the root.
  zt::HierarchyOptions options = zt::expiredLeafOptions();
  options.leaf = zt::CertOptions::codeSigningLeaf();
  const zt::Hierarchy valid = zt::makeHierarchy(options);
  zt::CertOptions expiredOptions = zt::expiredLeafOptions().leaf;
  expiredOptions.subject = {{"CN", "Expired code signing"}};
  expiredOptions.keyIndex = 11;
  const zt::Hierarchy expired{valid.root, valid.intermediates,
                              zt::makeCert(expiredOptions, &valid.intermediates.back())};
  const zt::Cert tsa = zt::makeTsa(valid.root);
  const std::time_t genTime = std::time(nullptr) - 5 * zt::kDay;

  zt::writeFile(material / "root.pem", valid.root.pem());
  appendLine(material / "leaf-fingerprints", zt::toHex(valid.leaf.fingerprint(zt::Digest::Sha256)));
  appendLine(material / "leaf-fingerprints",
             zt::toHex(expired.leaf.fingerprint(zt::Digest::Sha256)));
  appendLine(material / "gen-times", std::to_string(genTime));

  writeSignedElfSeeds(material, elfSeeds, {valid, expired, tsa, genTime});
  writeCertificateSeeds(material, certSeeds);
  zy::fuzz::writePolicySeeds(policySeeds);

  // Time-stamp responses for one datum.
  const zt::Bytes datum = bytesOf("the datum the time-stamping authority stamped");
  zt::writeFile(material / "timestamped-datum", datum);
  const auto stamp = [&](const std::string& name, auto&& change) {
    zt::TimeStampOptions o;
    o.imprintDigest = zt::Digest::Sha512;
    o.imprint = zt::digestOf(zt::Digest::Sha512, datum);
    o.genTime = zt::Time::at(genTime);
    change(o);
    zt::writeFile(tsSeeds / name, zt::makeTimeStampResponse(tsa, o));
  };
  stamp("granted-sha512.der", [](zt::TimeStampOptions&) {});
  stamp("granted-sha256.der", [&](zt::TimeStampOptions& o) {
    o.imprintDigest = zt::Digest::Sha256;
    o.imprint = zt::digestOf(zt::Digest::Sha256, datum);
  });
  stamp("granted-with-mods.der", [](zt::TimeStampOptions& o) { o.status = 1; });
  stamp("with-intermediate.der",
        [&](zt::TimeStampOptions& o) { o.extraCertificates = {valid.intermediates.back()}; });
  stamp("rejection.der", [](zt::TimeStampOptions& o) {
    o.status = 2;
    o.withToken = false;
  });
  stamp("wrong-imprint.der", [](zt::TimeStampOptions& o) { o.imprint[0] ^= 1; });
  stamp("bad-signature.der",
        [&](zt::TimeStampOptions& o) { o.signingKeyOverride = valid.leaf.key(); });
  stamp("no-signer-certificate.der",
        [](zt::TimeStampOptions& o) { o.includeSignerCertificate = false; });
  // Last: run-fuzzers makes the folder again unless this file is there and
  // newer than this program.
  zt::writeFile(material / "done", std::string("made by zy_fuzz_seeds\n"));
  std::cout << "fuzz seeds in " << out.string() << "\n";
  return 0;
}
