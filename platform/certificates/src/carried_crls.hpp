// CRLs carried by a signed object since it was signed: each certificate of
// a path judged against them at the time the evidence is judged at (the
// verified signing time), apart from the CRLs of the trust store and the
// downloads, which are judged at the current time.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crl_entries.hpp"
#include "openssl_ptr.hpp"

namespace foundation::certificates::detail {

// What the carried CRLs say of one certificate.
struct CarriedCrlSettlement {
  // True or false when a carried CRL settles the certificate (revoked or
  // not); nothing when none does.
  std::optional<bool> revoked;
  RevocationEntry entry;  // with revoked == true
  // The deciding CRL's window, seconds since the epoch, UTC.
  std::int64_t thisUpdate = 0;
  std::optional<std::int64_t> nextUpdate;
  std::string failure;  // why no carried CRL settles it
};

// The carried CRLs of one validation, parsed once; the newest of each
// issuer and scope take part, by the rules the trust store's CRLs follow.
class CarriedCrls {
 public:
  // `der`: the DER CRLs (untrusted; one that does not parse is left out and
  // named in every failure).
  CarriedCrls(const std::vector<std::vector<unsigned char>>& der, std::int64_t at);

  bool empty() const noexcept { return parsed_.empty() && unreadable_.empty(); }

  // The settlement of path[depth] (leaf first, anchor last; borrowed),
  // checked by OpenSSL's CRL rules (issuer and signature, scope, critical
  // extensions, the window) at the judged time, against `store`'s anchors
  // with the path above it as intermediates. `securityLevel` as the path's.
  CarriedCrlSettlement settle(X509_STORE* store, const std::vector<X509*>& path, std::size_t depth,
                              int securityLevel) const;

 private:
  std::vector<X509CrlPtr> parsed_;
  BorrowedCrlStackPtr selected_;  // borrows from parsed_
  std::string unreadable_;
  std::int64_t at_;
};

}  // namespace foundation::certificates::detail
