// The verification entry points of the C interface: signed ELF files by
// path and by descriptor, detached data from a buffer and from a stream.
#include <codesigning_verifier/policy.hpp>
#include <codesigning_verifier/report.hpp>
#include <codesigning_verifier/verify.hpp>
#include <fl/filesystem/path.hpp>
#include <istream>
#include <memory>
#include <streambuf>
#include <vector>

#include "boundary.hpp"
#include "handles.hpp"

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;
namespace crypto = foundation::crypto::utils;
using zy::c_interface::guarded;

namespace {

// Stores the report (when the caller wants it) and returns its code.
int finished(cv::VerificationReport verified, std::optional<std::string> file, zycv_report** out) {
  // The report is built even when the caller passes no place for it, because the code is read from
  // its verdict; the unique_ptr then deletes it on return.
  auto made = std::make_unique<zycv_report>(std::move(verified), std::move(file));
  const std::optional<int> code = made->verdict.code();
  if (out != nullptr) {
    *out = made.release();
  }
  return code ? *code : ZYCV_ERROR_NO_CODE;
}

// A null trust store means an empty one. The static object is made once, under the language's own
// lock, and lives on, so the reference stays valid after the return.
const certs::TrustStore& storeOrEmpty(const zycv_trust_store* store) {
  static const certs::TrustStore empty;
  return store != nullptr ? store->store : empty;
}

// A signed file under the caller's pinning, by path or by descriptor.
template <class File>
cv::VerificationReport fileReport(const File& file, const zycv_pinning& pinning,
                                  const certs::TrustStore& trustStore) {
  return std::visit(
      [&](const auto& choice) { return cv::reportCodesignedBinary(file, choice, trustStore); },
      pinning.choice);
}

// Carries both entry points: a non-null `path` wins and `fd` is ignored, while a null `path`
// selects the descriptor. A failed verification that produced a report still hands it over; the
// refusals below leave *report null.
int verifySignedFile(const char* path, int fd, const zycv_pinning* pinning,
                     const zycv_trust_store* trustStore, zycv_report** report) {
  if (report != nullptr) {
    *report = nullptr;
  }
  if ((path == nullptr && fd < 0) || pinning == nullptr) {
    return ZYCV_ERROR_INVALID_ARGUMENT;
  }
  zy::c_interface::keepLogOffConsole();
  return guarded(ZYCV_ERROR_INVALID_INPUT, [&] {
    if (path == nullptr) {
      return finished(fileReport(fd, *pinning, storeOrEmpty(trustStore)), std::nullopt, report);
    }
    // A name that is not UTF-8 cannot be a path of the library's; it stands
    // for a file that cannot be read.
    std::optional<fl::filesystem::path> name;
    try {
      name.emplace(path);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      return ZYCV_ERROR_INVALID_ARGUMENT;
    }
    // The report gets the caller's own spelling of the path, not the library's path object.
    return finished(fileReport(*name, *pinning, storeOrEmpty(trustStore)), std::string(path),
                    report);
  });
}

// What a detached signature is checked with.
struct DetachedInputs {
  // Owned copies, parsed once from the caller's struct, so nothing here points into the C memory.
  std::vector<unsigned char> signature;
  cv::SigningTime signingTime;
  certs::X509Certificate leaf;
  certs::X509CertificateChain chain;
  cv::CodesigningVerificationOptions options;
};

// Expects a struct that validDetached has accepted: `certificate_pem` is read without a null test.
// PEM text that does not parse leaves by exception, before any data has been read.
DetachedInputs detachedInputs(const zycv_detached_signature& given) {
  certs::X509Certificate leaf{std::string(given.certificate_pem)};
  cv::SigningTime signingTime;
  // Without a time the SigningTime stays as default-constructed. A given value counts seconds from
  // the system clock's epoch: 60 is one minute after it, held as 60,000,000,000 nanoseconds.
  if (given.signing_time != nullptr) {
    signingTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>(
        std::chrono::seconds(*given.signing_time));
  }
  const certs::CertificateValidationOptions validation(
      certs::AllowSelfSignedCertificate::No, certs::AllowExpiredCertificate::No,
      certs::AllowRevokedCertificate::No, certs::CheckCRL::No, certs::DownloadCRL::No);
  // The signature method is taken from the leaf, so the options must be made before the leaf is
  // moved into the result below. The digest is fixed to SHA-256 and the RSA padding to PKCS #1
  // v1.5.
  cv::CodesigningVerificationOptions options(cv::getSignatureMethod(leaf),
                                             crypto::DigestMethod::SHA256,
                                             crypto::RSAPaddingMode::PKCS1v15Signature, validation);
  return DetachedInputs{
      std::vector<unsigned char>(given.signature, given.signature + given.signature_length),
      signingTime, std::move(leaf),
      given.chain_pem != nullptr ? certs::X509CertificateChain(std::string(given.chain_pem))
                                 : certs::X509CertificateChain(),
      std::move(options)};
}

// `Data` is a byte vector for zycv_verify_data and a std::istream for zycv_verify_stream; the rest
// of the path is common to both.
template <class Data>
cv::VerificationReport dataReport(Data& data, const DetachedInputs& inputs,
                                  const zycv_pinning& pinning,
                                  const certs::TrustStore& trustStore) {
  // Three overloads and not one generic lambda, because the argument order differs: the verifier
  // and the policy go before the trust store, the fingerprints after it.
  struct Visitor {
    Data& data;
    const DetachedInputs& inputs;
    const certs::TrustStore& trustStore;
    cv::VerificationReport operator()(const cv::PinningVerifier& verifier) const {
      return cv::reportSignedData<Data>(data, inputs.signature, inputs.signingTime, inputs.leaf,
                                        inputs.chain, verifier, trustStore, inputs.options);
    }
    cv::VerificationReport operator()(const cv::FingerprintStore& fingerprints) const {
      return cv::reportSignedData<Data>(data, inputs.signature, inputs.signingTime, inputs.leaf,
                                        inputs.chain, trustStore, fingerprints, inputs.options);
    }
    cv::VerificationReport operator()(const cv::VerificationPolicy& policy) const {
      return cv::reportSignedData<Data>(data, inputs.signature, inputs.signingTime, inputs.leaf,
                                        inputs.chain, policy, trustStore, inputs.options);
    }
  };
  return std::visit(Visitor{data, inputs, trustStore}, pinning.choice);
}

// The caller's read callback as a stream buffer. A read error leaves the
// stream failed, which fails the signature check.
class CallbackBuffer : public std::streambuf {
 public:
  CallbackBuffer(zycv_read_fn read, void* context) : read_(read), context_(context) {}

 protected:
  // Called by the stream when its buffer is used up. Each call asks for up to 65536 bytes; a
  // shorter read is normal, so 100 returned bytes simply make a get area of 100.
  int_type underflow() override {
    if (gptr() < egptr()) {
      return traits_type::to_int_type(*gptr());
    }
    // After a failure the callback is not called again, and further reads see the end of the data.
    if (failed_) {
      return traits_type::eof();
    }
    const long got = read_(context_, reinterpret_cast<unsigned char*>(buffer_), sizeof buffer_);
    // A count above the buffer's size is refused like a negative one, since setg would otherwise
    // expose memory past the buffer.
    if (got <= 0 || static_cast<unsigned long>(got) > sizeof buffer_) {
      // 0 is the regular end of the data and leaves the flag false. Any other count that gets here
      // is an error.
      failed_ = got != 0;
      if (failed_) {
        // The input functions of std::istream catch this and set badbit. Returning eof alone would
        // make a broken read look like a complete, shorter file.
        throw std::ios_base::failure("the data's read callback failed");
      }
      return traits_type::eof();
    }
    setg(buffer_, buffer_, buffer_ + got);
    return traits_type::to_int_type(*gptr());
  }

 private:
  zycv_read_fn read_;
  void* context_;
  bool failed_ = false;
  char buffer_[64 * 1024];
};

// An empty signature is let through with a null pointer; a null pointer with a length is not. The
// chain and the signing time are optional and therefore not tested.
bool validDetached(const zycv_detached_signature* signature) {
  return signature != nullptr && signature->certificate_pem != nullptr &&
         (signature->signature != nullptr || signature->signature_length == 0);
}

}  // namespace

extern "C" {

int zycv_verify_file(const char* path, const zycv_pinning* pinning,
                     const zycv_trust_store* trust_store, zycv_report** report) {
  if (path == nullptr) {
    if (report != nullptr) {
      *report = nullptr;
    }
    return ZYCV_ERROR_INVALID_ARGUMENT;
  }
  // -1 only fills the descriptor's place, since a non-null path decides.
  return verifySignedFile(path, -1, pinning, trust_store, report);
}

int zycv_verify_fd(int fd, const zycv_pinning* pinning, const zycv_trust_store* trust_store,
                   zycv_report** report) {
  return verifySignedFile(nullptr, fd, pinning, trust_store, report);
}

int zycv_verify_data(const void* data, size_t length, const zycv_detached_signature* signature,
                     const zycv_pinning* pinning, const zycv_trust_store* trust_store,
                     zycv_report** report) {
  if (report != nullptr) {
    *report = nullptr;
  }
  if ((data == nullptr && length != 0) || !validDetached(signature) || pinning == nullptr) {
    return ZYCV_ERROR_INVALID_ARGUMENT;
  }
  zy::c_interface::keepLogOffConsole();
  return guarded(ZYCV_ERROR_INVALID_INPUT, [&] {
    const DetachedInputs inputs = detachedInputs(*signature);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // The library is given a vector, so the caller's bytes are copied and the call needs that much
    // memory again. Null data with length 0 gives an empty vector; zycv_verify_stream reads in
    // pieces instead.
    std::vector<unsigned char> copy(bytes, bytes + length);
    return finished(dataReport(copy, inputs, *pinning, storeOrEmpty(trust_store)), std::nullopt,
                    report);
  });
}

int zycv_verify_stream(zycv_read_fn read, void* context, const zycv_detached_signature* signature,
                       const zycv_pinning* pinning, const zycv_trust_store* trust_store,
                       zycv_report** report) {
  if (report != nullptr) {
    *report = nullptr;
  }
  if (read == nullptr || !validDetached(signature) || pinning == nullptr) {
    return ZYCV_ERROR_INVALID_ARGUMENT;
  }
  zy::c_interface::keepLogOffConsole();
  return guarded(ZYCV_ERROR_INVALID_INPUT, [&] {
    // The certificates are parsed first, so a damaged one ends the call before the read callback
    // has been used.
    const DetachedInputs inputs = detachedInputs(*signature);
    // The buffer object contains its 64 KiB array, so it goes on the heap and not on the calling
    // thread's stack. It is declared before the stream that points to it and thus outlives it.
    auto buffer = std::make_unique<CallbackBuffer>(read, context);
    std::istream data(buffer.get());
    return finished(dataReport(data, inputs, *pinning, storeOrEmpty(trust_store)), std::nullopt,
                    report);
  });
}

}  // extern "C"
