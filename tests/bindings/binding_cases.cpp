/*
 * Makes three certificate hierarchies, a good one, one whose leaf has expired and an unrelated
 * one, and derives the cases from them. Each file is signed in a scratch folder and copied into
 * the target folder under its case name, where the tampered one is then altered. Roots,
 * fingerprints and the policy come from the same hierarchies, so they fit the signatures made
 * before them.
 */
#include "binding_cases.hpp"

#include <ctime>
#include <fstream>

#include "signed_files.hpp"

namespace zy::testing {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kHour = 3600;

void writeText(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  // Flushing first brings a failed write to light here; the stream's destructor would drop the
  // error.
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + file.string());
  }
}

}  // namespace

void writeBindingCases(const fs::path& dir) {
  const Hierarchy good = makeHierarchy();
  HierarchyOptions expiredOptions;
  // Valid from ten days ago until one hour ago, so the leaf has expired now but was valid at the
  // stamp's time, 12 hours ago.
  expiredOptions.leaf.notBefore = Time::fromNow(-10 * kDay);
  expiredOptions.leaf.notAfter = Time::fromNow(-kHour);
  const Hierarchy expired = makeHierarchy(expiredOptions);
  // Issued under the expired hierarchy's root, so one trusted root serves both the signer and the
  // time stamp.
  const Cert tsa = makeCert(CertOptions::timeStampingLeaf(), &expired.root);
  HierarchyOptions otherOptions;
  otherOptions.root = CertOptions::rootCa("Other Root CA");
  otherOptions.root.keyIndex = 5;
  otherOptions.leaf = CertOptions::codeSigningLeaf("Other Code Signing");
  const Hierarchy other = makeHierarchy(otherOptions);

  // Signed in a scratch folder, then moved: signCopy names files in its dir.
  const TempDir scratch;
  const auto place = [&](const fs::path& made, const std::string& name) {
    fs::copy_file(made, dir / name, fs::copy_options::overwrite_existing);
  };
  place(signCopy(scratch, "good", good), "good.elf");
  place(signCopy(scratch, "good", good), "tampered.elf");
  flipByte(dir / "tampered.elf", 0x40);
  place(signCopy(scratch, "expired", expired), "expired.elf");
  SignOptions stamped;
  stamped.timestamp = testTsa(tsa, {}, Time::at(std::time(nullptr) - 12 * kHour));
  place(signCopy(scratch, "stamped", expired, stamped), "stamped.elf");
  // The ELF magic, then a section table outside the file.
  writeText(dir / "malformed.elf", "\177ELF" + std::string(196, 'x'));
  writeFile(dir / "not-signed.elf", readFile(signingSample()));

  const Bytes data = {'s', 'i', 'g', 'n', 'e', 'd', ' ', 'd', 'a', 't', 'a', '\n'};
  writeFile(dir / "data.bin", data);
  Bytes signature = signData(good.leaf.key(), Digest::Sha256, data);
  writeFile(dir / "data.sig", signature);
  // The intact signature is already on disk; one flipped bit keeps the length and changes only the
  // value.
  signature[10] ^= 1;
  writeFile(dir / "data-bad.sig", signature);
  writeText(dir / "leaf.pem", good.leaf.pem());
  writeText(dir / "chain.pem", chainPemOf(good));

  writeText(dir / "roots.pem", good.root.pem() + expired.root.pem());
  writeText(dir / "other-roots.pem", other.root.pem());
  writeText(dir / "signer.fp", toHex(good.leaf.fingerprint(Digest::Sha256)));
  writeText(dir / "other.fp", toHex(other.leaf.fingerprint(Digest::Sha256)));
  writeText(dir / "policy.toml", "[[signer]]\nname = \"release\"\n[signer.leaf]\nsha256 = [\"" +
                                     toHex(good.leaf.fingerprint(Digest::Sha256)) + "\"]\n");
}

}  // namespace zy::testing
