// DigestEngine<Algorithm> on OpenSSL EVP, with the provider's EVP_MD.
#include <foundation/crypto/crypto.hpp>
#include <string>
#include <utility>

#include "digest_state.hpp"
#include "digest_traits.hpp"
#include "evp_digest.hpp"
#include "openssl_errors.hpp"

namespace foundation::crypto {

namespace detail {

// Defined here because digest_state.hpp makes DigestState complete: the delete has to run its
// destructor, which frees the EVP_MD_CTX.
void DigestStateDeleter::operator()(DigestState* state) const noexcept { delete state; }

namespace {

using DigestStatePtr = std::unique_ptr<DigestState, DigestStateDeleter>;

// The provider's EVP_MD for the algorithm, checked to be that algorithm, so
// that a provider handing out the wrong object cannot change what is hashed.
template <class Algorithm>
const EVP_MD* providerDigest(const interfaces::ICryptoProvider& provider) {
  using Traits = DigestTraits<Algorithm>;
  // A provider must return a pointer to an EVP_MD: the cast cannot verify that, and the checks
  // below already read through it.
  const auto* md = static_cast<const EVP_MD*>(provider.getDigestImplementation(Traits::method));
  // Null is ruled out first. EVP_MD_is_a compares by algorithm name, so any EVP_MD for the same
  // algorithm passes, not just one particular object. The size must also agree with the traits,
  // such as 32 bytes for SHA-256; a negative error result turns into a huge size_t and is refused
  // too.
  if (md == nullptr || EVP_MD_is_a(md, Traits::evpName) != 1 ||
      static_cast<std::size_t>(EVP_MD_get_size(md)) != Traits::size) {
    throw utils::Exception(std::string("The crypto provider has no usable ") + Traits::name +
                           " implementation");
  }
  return md;
}

DigestStatePtr newState(const EVP_MD* md) {
  DigestStatePtr state(new DigestState{md, openssl::UniquePtr<EVP_MD_CTX>(EVP_MD_CTX_new())});
  // EVP_MD_CTX_new returns null when it cannot allocate, so the context is tested before it is
  // initialised. If this throws, the smart pointers release whatever was made.
  if (!state->ctx || EVP_DigestInit_ex2(state->ctx.get(), md, nullptr) != 1) {
    throw utils::CouldNotComputeDigest(withOpenSSLErrors("Could not start the digest"));
  }
  return state;
}

// Duplicates the running hash, not just the choice of algorithm: after "ab" has been added, a copy
// that is fed "c" yields the digest of "abc", while the source still stands at "ab".
DigestStatePtr copyState(const DigestState& source) {
  DigestStatePtr state(
      new DigestState{source.md, openssl::UniquePtr<EVP_MD_CTX>(EVP_MD_CTX_new())});
  if (!state->ctx || EVP_MD_CTX_copy_ex(state->ctx.get(), source.ctx.get()) != 1) {
    throw utils::CouldNotComputeDigest(withOpenSSLErrors("Could not copy the digest"));
  }
  return state;
}

// A move leaves the source engine's state_ null. Methods that need the state fetch it through
// here, so using such an engine throws instead of dereferencing null.
DigestState& usableState(const DigestStatePtr& state) {
  if (!state) {
    throw utils::Exception("The digest engine was moved from");
  }
  return *state;
}

}  // namespace

}  // namespace detail

template <class Algorithm>
DigestEngine<Algorithm>::DigestEngine(std::shared_ptr<interfaces::ICryptoProvider> provider)
    : provider_(std::move(provider)) {
  if (!provider_) {
    throw utils::Exception("A digest engine needs a crypto provider");
  }
  // Set in the body, after the null check, because providerDigest needs a real provider to ask.
  state_ = detail::newState(detail::providerDigest<Algorithm>(*provider_));
}

// The copy shares the provider but gets its own context. Copying an engine that was moved from
// throws.
template <class Algorithm>
DigestEngine<Algorithm>::DigestEngine(const DigestEngine& other)
    : provider_(other.provider_), state_(detail::copyState(detail::usableState(other.state_))) {}

template <class Algorithm>
DigestEngine<Algorithm>::DigestEngine(DigestEngine&& other) noexcept = default;

template <class Algorithm>
DigestEngine<Algorithm>& DigestEngine<Algorithm>::operator=(const DigestEngine& other) {
  // The copy is made before anything is replaced, so if it throws, this engine keeps its old
  // state. Assigning an engine to itself works for the same reason.
  DigestEngine copy(other);
  *this = std::move(copy);
  return *this;
}

template <class Algorithm>
DigestEngine<Algorithm>& DigestEngine<Algorithm>::operator=(DigestEngine&& other) noexcept =
    default;

template <class Algorithm>
DigestEngine<Algorithm>::~DigestEngine() = default;

template <class Algorithm>
std::vector<unsigned char> DigestEngine<Algorithm>::computeDigest(
    const std::vector<unsigned char>& data) {
  // Takes only the algorithm from the state and hashes in a separate context, so bytes given to
  // addData are neither included nor disturbed.
  return detail::digestBuffer(detail::usableState(state_).md, data.data(), data.size());
}

template <class Algorithm>
std::vector<unsigned char> DigestEngine<Algorithm>::computeDigest(std::istream& data) {
  return detail::digestStream(detail::usableState(state_).md, data);
}

template <class Algorithm>
void DigestEngine<Algorithm>::addData(const std::vector<unsigned char>& data) {
  addData(data.data(), data.size());
}

template <class Algorithm>
void DigestEngine<Algorithm>::addData(const unsigned char* data, std::size_t length) {
  // Fetched before the length is looked at, so an engine that was moved from throws even for empty
  // input.
  detail::DigestState& state = detail::usableState(state_);
  // Must precede the null test: an empty vector's data() may be null, and that is valid input.
  if (length == 0) {
    return;
  }
  if (data == nullptr) {
    throw utils::CouldNotComputeDigest("Digest input is a null pointer with a non-zero length");
  }
  if (EVP_DigestUpdate(state.ctx.get(), data, length) != 1) {
    throw utils::CouldNotComputeDigest(detail::withOpenSSLErrors("Could not update the digest"));
  }
}

template <class Algorithm>
std::vector<unsigned char> DigestEngine<Algorithm>::computeDigestFinal() {
  detail::DigestState& state = detail::usableState(state_);
  // Finishing uses up the context, so it is restarted below with the same algorithm and the next
  // addData begins a new message. A second call straight after this one returns the digest of
  // empty input.
  std::vector<unsigned char> digest = detail::finishDigest(state.ctx.get());
  if (EVP_DigestInit_ex2(state.ctx.get(), state.md, nullptr) != 1) {
    throw utils::CouldNotComputeDigest(detail::withOpenSSLErrors("Could not restart the digest"));
  }
  return digest;
}

template <class Algorithm>
std::string DigestEngine<Algorithm>::getDigestName() const {
  return detail::DigestTraits<Algorithm>::name;
}

template <class Algorithm>
std::string DigestEngine<Algorithm>::getDigestNameForEVP_MD() const {
  return detail::DigestTraits<Algorithm>::evpName;
}

// Like the two name getters, reads only the compile-time traits, so it works even on an engine
// that was moved from.
template <class Algorithm>
std::size_t DigestEngine<Algorithm>::getDigestSize() const {
  return detail::DigestTraits<Algorithm>::size;
}

template <class Algorithm>
const void* DigestEngine<Algorithm>::getImpl() const {
  return detail::usableState(state_).md;
}

// The member definitions are in this source file, so other files can link only to the
// instantiations listed here. A new algorithm tag needs a line here as well as its DigestTraits
// entry.
template class DigestEngine<utils::MD5DigestAlgorithm>;
template class DigestEngine<utils::SHA1DigestAlgorithm>;
template class DigestEngine<utils::SHA224DigestAlgorithm>;
template class DigestEngine<utils::SHA256DigestAlgorithm>;
template class DigestEngine<utils::SHA384DigestAlgorithm>;
template class DigestEngine<utils::SHA512DigestAlgorithm>;

}  // namespace foundation::crypto
