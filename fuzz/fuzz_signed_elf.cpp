// Fuzz target: arbitrary bytes as a signed ELF file, verified through the
// exported verifyCodesignedBinary against the seeds' root and signers, and
// again under a policy that pins the same signers and checks revocation
// (so the embedded evidence of ".revocation" is read and judged). The
// input is written to a memory file (memfd) and verified by its
// /proc/self/fd path, so the target depends only on the exported entry
// point, however the reader reads the file. Half of the mutations are
// libFuzzer's own, half change the section table (elf_section_mutator.hpp).
// Invariant: code 0 only for a file byte-identical to a seed that was signed
// (SHA-256 listed in the material); every failure is a status or one of the
// documented exceptions.
#include <sys/mman.h>
#include <unistd.h>

#include <boost/log/core.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <codesigning_verifier/policy.hpp>
#include <codesigning_verifier/verify.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "digest.hpp"
#include "elf_section_mutator.hpp"
#include "fuzz_material.hpp"

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

// The seeds' signers pinned by fingerprint, revocation required.
std::string revocationPolicy(const std::set<std::string>& fingerprints) {
  std::string text = "[[signer]]\n[signer.leaf]\nsha256 = [";
  for (const std::string& fingerprint : fingerprints) {
    text += "\"" + fingerprint + "\", ";
  }
  return text + "]\n[requirements]\nrevocation = \"any\"\n";
}

struct Harness {
  Harness()
      : signedFiles(zy::fuzz::materialLines("signed-sha256")),
        policy(cv::VerificationPolicy::fromText(
            revocationPolicy(zy::fuzz::materialLines("leaf-fingerprints")))) {
    trustStore.addCertificate(certs::X509Certificate(zy::fuzz::readMaterial("root.pem")));
    for (const std::string& fingerprint : zy::fuzz::materialLines("leaf-fingerprints")) {
      fingerprints.addFingerprint(fingerprint);
    }
    fd = ::memfd_create("zy-fuzz-signed-elf", MFD_CLOEXEC);
    if (fd < 0) {
      zy::fuzz::violated("cannot create the input file");
    }
    file = "/proc/self/fd/" + std::to_string(fd);
  }
  ~Harness() { ::close(fd); }

  void write(const std::uint8_t* data, std::size_t size) const {
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      zy::fuzz::violated("cannot size the input file");
    }
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) {
        zy::fuzz::violated("cannot write the input file");
      }
      done += static_cast<std::size_t>(n);
    }
  }

  std::set<std::string> signedFiles;
  cv::VerificationPolicy policy;
  certs::TrustStore trustStore;
  cv::FingerprintStore fingerprints;
  int fd = -1;
  std::string file;
};

Harness* harness = nullptr;
// Inputs that verified as code 0 (all of them seeds or copies of seeds);
// printed at exit so a run shows that the accepting path was reached.
std::size_t accepted = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No test certificates, whatever the installation holds.
  ::setenv("PROD_CODE_SIGNING", "1", 1);
  ::unsetenv("LOAD_TEST_CERTIFICATES");
  // Records are formatted (that path is fuzzed too) but written nowhere.
  namespace sinks = boost::log::sinks;
  boost::log::core::get()->add_sink(
      boost::make_shared<sinks::synchronous_sink<sinks::text_ostream_backend>>());
  harness = new Harness();
  std::atexit([] { std::fprintf(stderr, "fuzz_signed_elf: %zu inputs verified\n", accepted); });
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned int seed) {
  if (seed % 2 == 0) {
    if (const std::size_t changed = zy::fuzz::mutateElfSections(data, size, maxSize, seed / 2)) {
      return changed;
    }
  }
  return LLVMFuzzerMutate(data, size, maxSize);
}

namespace {

// Verifies the input with `verify`; the invariants hold for every way.
template <class Verify>
void verifyOnce(const std::uint8_t* data, std::size_t size, const Verify& verify) {
  try {
    const cv::CodesigningVerificationStatus status = verify();
    if (status.isProperlyCodesigned()) {
      if (harness->signedFiles.count(zy::fuzz::sha256Hex(data, size)) == 0) {
        zy::fuzz::violated("a file that nobody signed verified as code 0");
      }
      ++accepted;
    }
    if (status.isProperlyCodesigned() != (status.getErrorCode().value() == 0)) {
      zy::fuzz::violated("isProperlyCodesigned disagrees with the code");
    }
  } catch (const cv::CodesigningException& e) {
    if (e.getErrorCode().value() == 0) {
      zy::fuzz::violated("an exception with code 0");
    }
  } catch (const certs::CertificateException&) {
    // The certificate text of the file does not parse: passed on unchanged.
  } catch (const foundation::crypto::utils::Exception&) {
    // A key type the crypto service does not support: passed on unchanged.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  harness->write(data, size);
  const fl::filesystem::path file(harness->file);
  verifyOnce(data, size, [&] {
    return cv::verifyCodesignedBinary(file, harness->fingerprints, harness->trustStore);
  });
  verifyOnce(data, size, [&] {
    return cv::verifyCodesignedBinary(file, harness->policy, harness->trustStore);
  });
  return 0;
}
