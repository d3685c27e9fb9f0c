// The set-up handles of the C interface: trust stores, fingerprint stores,
// policies and pinning choices.
#include <cctype>
#include <codesigning_verifier/default_stores.hpp>
#include <cstdlib>
#include <cstring>
#include <fl/filesystem/path.hpp>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "boundary.hpp"
#include "handles.hpp"

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;
using zy::c_interface::guarded;

namespace {

// Hands a made object to the caller.
template <class Handle>
int handOver(std::unique_ptr<Handle> made, Handle** out) {
  *out = made.release();
  // Until the release above, the unique_ptr deletes the object if anything throws, so *out becomes
  // non-null only together with ZYCV_OK.
  return ZYCV_OK;
}

// Replaces `content` with the bytes of the file, unchanged by any newline translation. A file that
// cannot be opened gives false; an empty one opens normally and leaves `content` empty.
bool readWholeFile(const char* path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Both trust store calls end here, one with the caller's text and one with a file's content. A
// damaged block leaves by exception, through the `guarded` call around it, while text that parses
// to no certificate is refused by the test below.
int trustStoreFromText(const std::string& pem, zycv_trust_store** out) {
  const certs::X509CertificateChain certificates(pem);  // throws for a damaged block
  // Without this test the caller would get ZYCV_OK and a store that holds nothing.
  if (certificates.empty()) {
    return ZYCV_ERROR_INVALID_INPUT;
  }
  auto made = std::make_unique<zycv_trust_store>();
  for (const certs::X509Certificate& certificate : certificates) {
    made->store.addCertificate(certificate);
  }
  return handOver(std::move(made), out);
}

// A caller's fingerprint in the store's spelling (64 upper-case hex digits),
// or "" when it is not one.
std::string storeFingerprint(const char* text) {
  // Collects only the digits, so "ab:cd" becomes "ABCD" and is then refused for having 4 digits
  // instead of 64. Colons are optional and need not follow every pair: "ABCD:EF" passes the colon
  // rule, while "A:BC", ":AB", "AB:" and "AB::CD" fail it.
  std::string digits;
  const std::size_t length = std::strlen(text);
  for (std::size_t i = 0; i < length; ++i) {
    // The character functions below take an int that must be EOF or fit an unsigned char; a plain
    // negative char would break that.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ':') {
      // Only between pairs of digits.
      if (digits.empty() || digits.size() % 2 != 0 || i + 1 == length || text[i + 1] == ':') {
        return "";
      }
      continue;
    }
    if (std::isxdigit(c) == 0) {
      return "";
    }
    digits += static_cast<char>(std::toupper(c));
  }
  // 64 digits are the 32 bytes of a SHA-256 value. A shorter or longer run gives "", which
  // zycv_fingerprint_store_add reports as invalid input.
  return digits.size() == 64 ? digits : "";
}

// The copy comes from malloc because the caller releases it through zycv_string_free, which calls
// free. The extra byte holds the terminator: "bad" takes 4 bytes. Null means that memory ran out.
char* copiedText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) {
    std::memcpy(copy, text.c_str(), text.size() + 1);
  }
  return copy;
}

// Turns a policy error into the outputs and the code. Either output pointer may be null, and then
// that detail is dropped.
int policyFailure(const cv::PolicyError& failure, size_t* errorLine, char** errorMessage) {
  if (errorLine != nullptr) {
    *errorLine = failure.line();
  }
  if (errorMessage != nullptr) {
    *errorMessage = copiedText(failure.what());
    // The line has been written by now, but a caller who asked for a message and got none is told
    // about the memory, not about the policy.
    if (*errorMessage == nullptr) {
      return ZYCV_ERROR_OUT_OF_MEMORY;
    }
  }
  return ZYCV_ERROR_POLICY;
}

}  // namespace

extern "C" {

void zycv_string_free(char* text) { std::free(text); }

// `pem` needs no terminator, since `length` alone decides where the text ends.
int zycv_trust_store_from_pem(const char* pem, size_t length, zycv_trust_store** out) {
  if (pem == nullptr || out == nullptr) {
    return ZYCV_ERROR_INVALID_ARGUMENT;
  }
  *out = nullptr;
  return guarded(ZYCV_ERROR_INVALID_INPUT,
                 [&] { return trustStoreFromText(std::string(pem, length), out); });
}

int zycv_trust_store_from_file(const char* path, zycv_trust_store** out) {
  if (path == nullptr || out == nullptr) {
    return ZYCV_ERROR_INVALID_ARGUMENT;
  }
  *out = nullptr;
  return guarded(ZYCV_ERROR_INVALID_INPUT, [&] {
    std::string pem;
    // Separates a file that cannot be read from one whose content is no PEM text; the second is
    // left to trustStoreFromText.
    if (!readWholeFile(path, pem)) {
      return ZYCV_ERROR_UNREADABLE;
    }
    return trustStoreFromText(pem, out);
  });
}

void zycv_trust_store_free(zycv_trust_store* store) { delete store; }

int zycv_fingerprint_store_create(zycv_fingerprint_store** out) {
  if (out == nullptr) {
    return ZYCV_ERROR_INVALID_ARGUMENT;
  }
  *out = nullptr;
  return guarded(ZYCV_ERROR_OUT_OF_MEMORY,
                 [&] { return handOver(std::make_unique<zycv_fingerprint_store>(), out); });
}

int zycv_fingerprint_store_default(zycv_fingerprint_store** out) {
  if (out == nullptr) {
    return ZYCV_ERROR_INVALID_ARGUMENT;
  }
  *out = nullptr;
  // Comes before the library call, so that the sink is in place when the first record could be
  // written.
  zy::c_interface::keepLogOffConsole();
  return guarded(ZYCV_ERROR_INVALID_INPUT, [&] {
    auto made = std::make_unique<zycv_fingerprint_store>();
    made->store = cv::defaultZYBinaryFingerprintStore();
    return handOver(std::move(made), out);
  });
}

// Changes the handle in place and takes no lock, so the additions must be finished before other
// threads use the store. A pinning made earlier from this store has its own FingerprintStore
// object.
int zycv_fingerprint_store_add(zycv_fingerprint_store* store, const char* fingerprint) {
  if (store == nullptr || fingerprint == nullptr) {
    return ZYCV_ERROR_INVALID_ARGUMENT;
  }
  return guarded(ZYCV_ERROR_INVALID_INPUT, [&] {
    const std::string digits = storeFingerprint(fingerprint);
    if (digits.empty()) {
      return ZYCV_ERROR_INVALID_INPUT;
    }
    store->store.addFingerprint(digits);
    return ZYCV_OK;
  });
}

void zycv_fingerprint_store_free(zycv_fingerprint_store* store) { delete store; }

int zycv_policy_from_text(const char* text, size_t length, zycv_policy** out, size_t* errorLine,
                          char** errorMessage) {
  if (text == nullptr || out == nullptr) {
    return ZYCV_ERROR_INVALID_ARGUMENT;
  }
  *out = nullptr;
  zy::c_interface::keepLogOffConsole();
  return guarded(ZYCV_ERROR_POLICY, [&] {
    // A PolicyError is caught inside `guarded` because its line and message are needed for the
    // outputs; any other exception goes on to `guarded`.
    try {
      auto made = std::make_unique<zycv_policy>(
          zycv_policy{cv::VerificationPolicy::fromText(std::string(text, length))});
      return handOver(std::move(made), out);
    } catch (const cv::PolicyError& failure) {
      return policyFailure(failure, errorLine, errorMessage);
    }
  });
}

int zycv_policy_from_file(const char* path, zycv_policy** out, size_t* errorLine,
                          char** errorMessage) {
  if (path == nullptr || out == nullptr) {
    return ZYCV_ERROR_INVALID_ARGUMENT;
  }
  *out = nullptr;
  zy::c_interface::keepLogOffConsole();
  return guarded(ZYCV_ERROR_POLICY, [&] {
    try {
      const fl::filesystem::path file(path);  // throws for a name that is not UTF-8
      auto made =
          std::make_unique<zycv_policy>(zycv_policy{cv::VerificationPolicy::fromFile(file)});
      return handOver(std::move(made), out);
    } catch (const cv::PolicyError& failure) {
      const int code = policyFailure(failure, errorLine, errorMessage);
      // Line 0 of a file: the file itself could not be read or holds no
      // signer; only the first is a read failure.
      std::ifstream probe(path, std::ios::binary);
      // Opening the file once more is the whole test: a missing file turns ZYCV_ERROR_POLICY into
      // ZYCV_ERROR_UNREADABLE, while one that opens keeps it. An out-of-memory code passes through
      // unchanged. The line and message set by policyFailure stay in either case.
      return code == ZYCV_ERROR_POLICY && !probe ? ZYCV_ERROR_UNREADABLE : code;
    }
  });
}

const char* zycv_policy_digest(const zycv_policy* policy) {
  return policy == nullptr ? nullptr : policy->policy.digest().c_str();
}

void zycv_policy_free(zycv_policy* policy) { delete policy; }

int zycv_pinning_profile(int profile, zycv_pinning** out) {
  // The range is checked before the cast to PinningID further down, so only the three named
  // profiles reach createPinningVerifier. A refused profile leaves *out as it was.
  if (out == nullptr || (profile != ZYCV_PINNING_SKIP && profile != ZYCV_PINNING_FINGERPRINT &&
                         profile != ZYCV_PINNING_ATTRIBUTE)) {
    return ZYCV_ERROR_INVALID_ARGUMENT;
  }
  *out = nullptr;
  zy::c_interface::keepLogOffConsole();
  return guarded(ZYCV_ERROR_INVALID_INPUT, [&] {
    auto made = std::make_unique<zycv_pinning>(
        zycv_pinning{cv::createPinningVerifier(static_cast<cv::PinningID>(profile))});
    return handOver(std::move(made), out);
  });
}

int zycv_pinning_fingerprints(const zycv_fingerprint_store* store, zycv_pinning** out) {
  if (store == nullptr || out == nullptr) {
    return ZYCV_ERROR_INVALID_ARGUMENT;
  }
  *out = nullptr;
  return guarded(ZYCV_ERROR_OUT_OF_MEMORY, [&] {
    // The variant is built from the store object and keeps no pointer to the handle, so the caller
    // may free the store handle while the pinning is still in use. The same goes for
    // zycv_pinning_policy.
    return handOver(std::make_unique<zycv_pinning>(zycv_pinning{store->store}), out);
  });
}

int zycv_pinning_policy(const zycv_policy* policy, zycv_pinning** out) {
  if (policy == nullptr || out == nullptr) {
    return ZYCV_ERROR_INVALID_ARGUMENT;
  }
  *out = nullptr;
  return guarded(ZYCV_ERROR_OUT_OF_MEMORY, [&] {
    return handOver(std::make_unique<zycv_pinning>(zycv_pinning{policy->policy}), out);
  });
}

void zycv_pinning_free(zycv_pinning* pinning) { delete pinning; }

}  // extern "C"
