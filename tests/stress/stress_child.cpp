// zy_stress_child <material folder> serial|concurrent [threads] [rounds]
//
// Runs a fixed list of verifications over the material the stress test
// prepared, through every exported entry point, and prints one line per case:
// "<name>\t<outcome>". "serial" runs each case once, alone, in a fresh
// process. "concurrent" starts `threads` threads together, each running the
// whole list `rounds` times from its own starting case, so that the first
// calls (default stores, escape-hatch probe, test-certificate provider) race
// each other; every result must equal the first one of its case and the
// result of the same case run alone afterwards. Exit status 0 when all agree,
// 1 with the differences on stderr otherwise, 2 for a usage error.
#include <atomic>
#include <chrono>
#include <codesigning_verifier/default_stores.hpp>
#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/verify.hpp>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;
namespace utils = foundation::crypto::utils;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the signed bytes exactly as they were written. A file that cannot be opened
// throws; since main reads the material outside any try block, that ends the process before a case
// runs.
std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + file.string());
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<unsigned char> readBytes(const fs::path& file) {
  const std::string text = readText(file);
  return std::vector<unsigned char>(text.begin(), text.end());
}

// Everything is read before the threads start, so the cases share only
// immutable values and the library's own process-wide state.
struct Material {
  // The initialisers run in the order the members are declared, and the file names use the
  // parameter dir, not the member. By the time the body runs, both leaves are parsed, so their
  // fingerprints can be pinned. A missing or malformed input stops construction, so no case runs
  // on half-loaded material.
  explicit Material(const fs::path& dir)
      : dir(dir),
        data(readBytes(dir / "data.bin")),
        signature(readBytes(dir / "data.sig")),
        wrongSignature(readBytes(dir / "data-wrong.sig")),
        expiredSignature(readBytes(dir / "data-expired.sig")),
        testSigningSignature(readBytes(dir / "data-test-signing.sig")),
        leaf(readText(dir / "leaf.pem")),
        chain(readText(dir / "chain.pem")),
        expiredLeaf(readText(dir / "expired-leaf.pem")),
        expiredChain(readText(dir / "expired-chain.pem")),
        testSigningLeaf(readText(dir / "test-signing-data-leaf.pem")),
        testSigningChain(readText(dir / "test-signing-chain.pem")),
        signingTime(std::chrono::seconds(std::stoll(readText(dir / "signing-time")))) {
    // Each hierarchy gets its own trust store and its own pins. The expired one stays apart from
    // the valid one, so a case that uses it cannot pass through the other's root or leaf.
    trustStore.addCertificate(certs::X509Certificate(readText(dir / "root.pem")));
    expiredTrustStore.addCertificate(certs::X509Certificate(readText(dir / "expired-root.pem")));
    fingerprints.addFingerprint(leaf.getSHA256Fingerprint());
    expiredFingerprints.addFingerprint(expiredLeaf.getSHA256Fingerprint());
  }

  // Converts to the path type that verifyCodesignedBinary is called with. It does not check that
  // the file exists: "missing.elf" is not among the files the parent test writes, and the
  // resulting error is what the case binary-missing records.
  fl::filesystem::path file(const std::string& name) const {
    return fl::filesystem::path((dir / name).string());
  }

  fs::path dir;
  std::vector<unsigned char> data;
  std::vector<unsigned char> signature;
  std::vector<unsigned char> wrongSignature;
  std::vector<unsigned char> expiredSignature;
  std::vector<unsigned char> testSigningSignature;
  certs::X509Certificate leaf;
  certs::X509CertificateChain chain;
  certs::X509Certificate expiredLeaf;
  certs::X509CertificateChain expiredChain;
  certs::X509Certificate testSigningLeaf;
  certs::X509CertificateChain testSigningChain;
  // Read from decimal text counting seconds since the Unix epoch. Cases that verify without a
  // signing time pass std::nullopt in its place.
  cv::SigningTime signingTime;
  certs::TrustStore trustStore;
  certs::TrustStore expiredTrustStore;
  cv::FingerprintStore fingerprints;
  cv::FingerprintStore expiredFingerprints;
};

// Puts both codes and both messages into the text, so two runs that agree on the code but differ
// in a message or in the chain status still count as different. The error code comes first because
// the parent test matches on beginnings such as "status 0".
std::string statusText(const cv::CodesigningVerificationStatus& status) {
  return "status " + std::to_string(status.getErrorCode().value()) + " " +
         status.getErrorMessage() + " chain=" +
         std::to_string(static_cast<int>(
             status.getCertificateValidationResults().getCertificateChainStatus())) +
         " " + status.getCertificateValidationResults().getMessage();
}

// Runs one call and describes its result or its exception.
std::string describe(const std::function<std::string()>& call) {
  try {
    return call();
  } catch (const cv::CodesigningException& e) {
    return "exception " + std::to_string(e.getErrorCode().value()) + " " + e.what();
  } catch (const std::exception& e) {
    return std::string("other ") + e.what();
  }
}

std::string storeText(const cv::FingerprintStore& store) {
  std::ostringstream out;
  store.printContentsForInternalZYDebuggingOnly(out);
  return "fingerprints " + out.str();
}

// Gives the number of roots, then the first 16 characters of each fingerprint in the store's own
// order. A root that is missing, added twice or moved therefore changes the text.
std::string storeText(const certs::TrustStore& store) {
  std::string text = "roots " + std::to_string(store.size());
  for (const auto& certificate : store.getCertificates()) {
    text += " " + certificate.getSHA256Fingerprint().substr(0, 16);
  }
  return text;
}

// Expired certificates are refused here, which is why the expired data is expected to end in
// status 5 without a signing time and in status 0 with one. CRL checks and downloads are both off.
cv::CodesigningVerificationOptions dataOptions(utils::SignatureMethod method) {
  return cv::CodesigningVerificationOptions(
      method, utils::DigestMethod::SHA256, utils::RSAPaddingMode::PKCS1v15Signature,
      certs::CertificateValidationOptions(
          certs::AllowSelfSignedCertificate::No, certs::AllowExpiredCertificate::No,
          certs::AllowRevokedCertificate::Yes, certs::CheckCRL::No, certs::DownloadCRL::No));
}

// The name is the key under which the parent test looks up the outcome, so it must be unique and
// hold no tab. Many threads call the same run object at once, so it must not change anything it
// captured.
struct Case {
  std::string name;
  std::function<std::string()> run;
};

// Builds the list without running any verification. The returned closures keep a reference to m,
// so the material must outlive them; main declares it first for that reason. Stores and verifiers
// are passed as functions and called inside each run, not here. Building them here would use the
// default stores before the threads start and remove the race that this program is meant to cause.
std::vector<Case> casesFor(const Material& m) {
  using Bytes = std::vector<unsigned char>;
  const auto options = dataOptions(utils::SignatureMethod::RSA2048);
  // Detached data: vector or stream, pinning verifier or fingerprint store.
  const auto vectorPinned = [&m, options](const Bytes& signature, cv::SigningTime time,
                                          const certs::X509Certificate& leaf,
                                          const certs::X509CertificateChain& chain,
                                          std::function<cv::PinningVerifier()> pinning,
                                          std::function<certs::TrustStore()> store) {
    // Copies the signature, leaf, chain and suppliers, since the helper's parameters are gone by
    // the time the case runs. Only m stays a reference.
    return [=, &m] {
      // A separate copy for each call, because m is const and shared between threads.
      Bytes data = m.data;
      return statusText(
          cv::verify(data, signature, time, leaf, chain, pinning(), store(), options));
    };
  };
  const auto streamFingerprint = [&m, options](const Bytes& signature, cv::SigningTime time,
                                               const certs::X509Certificate& leaf,
                                               const certs::X509CertificateChain& chain,
                                               std::function<certs::TrustStore()> store,
                                               std::function<cv::FingerprintStore()> pins) {
    return [=, &m] {
      // Reading moves a stream's position, so each call makes a new one; a shared stream would be
      // at its end for the second caller. Binding it to std::istream& gives the argument the
      // static type of the stream overload.
      std::istringstream text(std::string(m.data.begin(), m.data.end()));
      std::istream& data = text;
      return statusText(cv::verify(data, signature, time, leaf, chain, store(), pins(), options));
    };
  };
  // Takes no signing time and passes std::nullopt, so the expired cases go through
  // streamFingerprint instead.
  const auto vectorFingerprint = [&m, options](const Bytes& signature,
                                               const certs::X509Certificate& leaf,
                                               const certs::X509CertificateChain& chain,
                                               std::function<certs::TrustStore()> store,
                                               std::function<cv::FingerprintStore()> pins) {
    return [=, &m] {
      Bytes data = m.data;
      return statusText(
          cv::verify(data, signature, std::nullopt, leaf, chain, store(), pins(), options));
    };
  };
  // The leaf, chain and trust store are fixed to the valid hierarchy; these cases vary only the
  // signature and the pinning.
  const auto streamPinned = [&m, options](const Bytes& signature,
                                          std::function<cv::PinningVerifier()> pinning) {
    return [=, &m] {
      std::istringstream text(std::string(m.data.begin(), m.data.end()));
      std::istream& data = text;
      return statusText(cv::verify(data, signature, std::nullopt, m.leaf, m.chain, pinning(),
                                   m.trustStore, options));
    };
  };
  const auto binaryPinned = [&m](const std::string& file,
                                 std::function<cv::PinningVerifier()> pinning,
                                 std::function<certs::TrustStore()> store) {
    // The file name has to be copied: callers pass string literals, so the parameter refers to a
    // temporary string that ends with the call to the helper.
    return [=, &m] {
      return statusText(cv::verifyCodesignedBinary(m.file(file), pinning(), store()));
    };
  };
  const auto binaryFingerprint = [&m](const std::string& file,
                                      std::function<cv::FingerprintStore()> pins,
                                      std::function<certs::TrustStore()> store) {
    return
        [=, &m] { return statusText(cv::verifyCodesignedBinary(m.file(file), pins(), store())); };
  };

  // The return type is deduced as a value, so each call hands out a copy and threads do not share
  // one store object through these suppliers.
  const auto own = [&m] { return m.trustStore; };
  const auto ownPins = [&m] { return m.fingerprints; };
  const auto expiredStore = [&m] { return m.expiredTrustStore; };
  const auto expiredPins = [&m] { return m.expiredFingerprints; };
  // An empty store. The parent test still expects status 0 for test-signing.elf with it, so the
  // accepted root must come from the library's defaults, not from the caller.
  const auto none = [] { return certs::TrustStore(); };
  const auto skip = [] { return cv::createPinningVerifier(cv::PinningID::SkipPinning); };
  const auto fingerprintProfile = [] {
    return cv::createPinningVerifier(cv::PinningID::FingerprintPinning);
  };
  const auto attributeProfile = [] {
    return cv::createPinningVerifier(cv::PinningID::AttributePinning);
  };
  // Wrapped in lambdas so that the default stores are asked for again on each run, the first time
  // possibly by several threads at once.
  const auto defaultPins = [] { return cv::defaultZYFingerprintStore(); };
  const auto defaultBinaryPins = [] { return cv::defaultZYBinaryFingerprintStore(); };
  const auto defaultRoots = [] { return cv::defaultZYRootTrustStore(); };

  // The order matters to the concurrent mode, where a thread's number selects its starting
  // position. The direct requests for process-wide state fill the first positions, so some threads
  // begin with them while others reach the same state through a verification.
  return {
      // The process-wide state, asked for directly.
      {"default-root-store", [] { return storeText(cv::defaultZYRootTrustStore()); }},
      {"default-binary-root-store", [] { return storeText(cv::defaultZYBinaryRootTrustStore()); }},
      {"default-fingerprints", [] { return storeText(cv::defaultZYFingerprintStore()); }},
      {"default-binary-fingerprints",
       [] { return storeText(cv::defaultZYBinaryFingerprintStore()); }},
      {"escape-hatch",
       [] { return std::string(cv::usingFingerprintEscapeHatch() ? "escape on" : "escape off"); }},
      {"profile-unknown",
       [] {
         // The cast asks for a profile by bare number. The text "made" appears only if the call
         // returns; the parent test expects exception 21 instead.
         cv::createPinningVerifier(static_cast<cv::PinningID>(7));
         return std::string("made");
       }},
      {"signature-method",
       [&m] {
         return "method " + std::to_string(static_cast<int>(cv::getSignatureMethod(m.leaf)));
       }},
      {"signature-method-empty-certificate",
       [] {
         // A default-constructed certificate has no content, and the expected outcome begins with
         // "other", the prefix describe gives to exceptions that are not a CodesigningException.
         return "method " +
                std::to_string(static_cast<int>(cv::getSignatureMethod(certs::X509Certificate())));
       }},
      // Detached signatures over data.
      {"data-valid-skip-vector",
       vectorPinned(m.signature, std::nullopt, m.leaf, m.chain, skip, own)},
      {"data-valid-fingerprint-stream",
       streamFingerprint(m.signature, std::nullopt, m.leaf, m.chain, own, ownPins)},
      {"data-valid-fingerprint-vector",
       vectorFingerprint(m.signature, m.leaf, m.chain, own, ownPins)},
      {"data-valid-skip-stream", streamPinned(m.signature, skip)},
      {"data-wrong-signature-vector",
       vectorFingerprint(m.wrongSignature, m.leaf, m.chain, own, ownPins)},
      {"data-wrong-signature-stream", streamPinned(m.wrongSignature, skip)},
      {"data-wrong-pinning-default-fingerprints",
       vectorFingerprint(m.signature, m.leaf, m.chain, own, defaultPins)},
      {"data-wrong-pinning-fingerprint-profile", streamPinned(m.signature, fingerprintProfile)},
      {"data-wrong-pinning-attribute-profile", streamPinned(m.signature, attributeProfile)},
      {"data-expired-with-signing-time",
       streamFingerprint(m.expiredSignature, m.signingTime, m.expiredLeaf, m.expiredChain,
                         expiredStore, expiredPins)},
      {"data-expired-without-signing-time",
       streamFingerprint(m.expiredSignature, std::nullopt, m.expiredLeaf, m.expiredChain,
                         expiredStore, expiredPins)},
      {"data-test-signing-default-stores",
       streamFingerprint(m.testSigningSignature, std::nullopt, m.testSigningLeaf,
                         m.testSigningChain, defaultRoots, defaultPins)},
      {"data-test-signing-attribute-profile",
       vectorPinned(m.testSigningSignature, std::nullopt, m.testSigningLeaf, m.testSigningChain,
                    attributeProfile, defaultRoots)},
      // Signed ELF files.
      {"binary-test-signing-default",
       binaryFingerprint("test-signing.elf", defaultBinaryPins, none)},
      {"binary-test-signing-attribute", binaryPinned("test-signing.elf", attributeProfile, none)},
      {"binary-test-signing-fingerprint-profile",
       binaryPinned("test-signing.elf", fingerprintProfile, none)},
      {"binary-tampered-default", binaryFingerprint("tampered.elf", defaultBinaryPins, none)},
      {"binary-own-signer", binaryFingerprint("own.elf", ownPins, own)},
      {"binary-own-signer-skip-pinning", binaryPinned("own.elf", skip, own)},
      {"binary-own-signer-default-pins", binaryFingerprint("own.elf", defaultBinaryPins, none)},
      {"binary-own-signer-skip-store",
       binaryFingerprint(
           "own.elf", [] { return cv::FingerprintStore::makeSkipVerificationFingerprintStore(); },
           own)},
      {"binary-expired-with-timestamp",
       binaryFingerprint("expired-timestamped.elf", expiredPins, expiredStore)},
      {"binary-expired-without-timestamp",
       binaryFingerprint("expired-plain.elf", expiredPins, expiredStore)},
      {"binary-garbage-timestamp", binaryFingerprint("garbage-timestamp.elf", ownPins, own)},
      {"binary-random-bytes", binaryFingerprint("random.elf", ownPins, own)},
      {"binary-truncated", binaryPinned("truncated.elf", skip, own)},
      {"binary-empty", binaryFingerprint("empty.elf", ownPins, own)},
      {"binary-missing", binaryPinned("missing.elf", skip, own)},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: zy_stress_child <material> serial|concurrent [threads] [rounds]\n";
    return 2;
  }
  // Loaded before the mode is looked at, and const from here on, so the workers can read it
  // without a lock.
  const Material material(argv[1]);
  const std::vector<Case> cases = casesFor(material);
  const std::string mode = argv[2];
  // Holds one outcome per case at the same index as in cases. Both modes fill it, and the printing
  // loop at the end relies on that.
  std::vector<std::string> first(cases.size());
  int failures = 0;

  if (mode == "serial") {
    // The cases share this process, so a later one finds the default stores already used by an
    // earlier one.
    for (std::size_t i = 0; i < cases.size(); ++i) {
      first[i] = describe(cases[i].run);
    }
  } else if (mode == "concurrent") {
    // std::atoi gives 0 for text that is no number, which the check below turns into a usage
    // error. With the defaults and 36 cases, 16 threads and 2 rounds make 1152 runs.
    const int threads = argc > 3 ? std::atoi(argv[3]) : 16;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 2;
    if (threads < 1 || rounds < 1) {
      return 2;
    }
    // results[thread][round * cases + case]
    std::vector<std::vector<std::string>> results(static_cast<std::size_t>(threads));
    // A starting gate: each worker adds one and waits until the count equals the number of
    // threads.
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        // The outer vector has its full size before the first worker starts and does not grow, so
        // this reference stays valid. Each worker writes to its own element, so no lock is needed.
        auto& mine = results[static_cast<std::size_t>(t)];
        // Done before the worker reports ready, so that this allocation does not delay it after
        // the gate opens.
        mine.resize(cases.size() * static_cast<std::size_t>(rounds));
        // Start together, each thread on a different case, so that every
        // first use races with others.
        ready.fetch_add(1);
        // Yielding lets workers that have not arrived yet get a processor when there are fewer
        // cores than threads.
        while (ready.load() < threads) {
          std::this_thread::yield();
        }
        for (int r = 0; r < rounds; ++r) {
          for (std::size_t k = 0; k < cases.size(); ++k) {
            // With 36 cases, thread 1 starts at 5 and thread 8 at 40 % 36 = 4, the escape hatch.
            // As 5 and 36 share no factor, the first 36 threads start on different cases. With 35
            // cases there would be only seven starting points, so check the step when the list
            // changes.
            const std::size_t i = (k + static_cast<std::size_t>(t) * 5) % cases.size();
            // Stored by case index i, not by step k, so a case has the same place in each thread's
            // results: case 4 of round 1 is at 36 + 4 = 40.
            mine[static_cast<std::size_t>(r) * cases.size() + i] = describe(cases[i].run);
          }
        }
      });
    }
    // Joining makes the workers' writes visible here, so results must not be read before this loop
    // ends.
    for (auto& worker : workers) {
      worker.join();
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
      // Thread 0's first round serves as the reference. If that one result is the odd one out, the
      // other 47 of a run with 16 threads and 3 rounds are reported as different.
      first[i] = results[0][i];
      // Runs after the workers have ended, so nothing competes with it, but the process-wide state
      // is the one they left behind. The parent test covers the fresh state with a separate serial
      // process.
      const std::string alone = describe(cases[i].run);
      if (alone != first[i]) {
        ++failures;
        std::cerr << cases[i].name << ": concurrent '" << first[i] << "' but alone '" << alone
                  << "'\n";
      }
      for (int t = 0; t < threads; ++t) {
        for (int r = 0; r < rounds; ++r) {
          const std::string& seen =
              results[static_cast<std::size_t>(t)][static_cast<std::size_t>(r) * cases.size() + i];
          if (seen != first[i]) {
            ++failures;
            std::cerr << cases[i].name << ": thread " << t << " round " << r << " '" << seen
                      << "' differs from '" << first[i] << "'\n";
          }
        }
      }
    }
  } else {
    return 2;
  }
  // Printed in list order even when differences were found, so the outcomes are on stdout next to
  // the reports on stderr. The parent test splits each line at its first tab.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::cout << cases[i].name << '\t' << first[i] << '\n';
  }
  return failures == 0 ? 0 : 1;
}
