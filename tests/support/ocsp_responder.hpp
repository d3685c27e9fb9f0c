// OcspResponder: a real `openssl ocsp` responder process answering for one
// CA from an index in the CA database format, on a free port the process
// chose itself (it listens on every interface; clients use 127.0.0.1).
// The process reads its index once, and certificates name the responder's
// URL, so the serials are chosen first and the certificates made after
// start():
//
//   zy::testing::OcspResponder responder(h.root, h.root);  // the CA signs
//   responder.good("1001");
//   responder.revoked("1002", revokedAt, "keyCompromise");
//   responder.start();
//   auto o = zy::testing::CertOptions::codeSigningLeaf();
//   o.serialHex = "1001";
//   o.ocspResponderUrl = responder.url();
//
// The process ends on stop() and on destruction.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "test_pki.hpp"

namespace zy::testing {

class OcspResponder {
 public:
  // Answers for certificates `ca` issued, signed by `signer` (the CA or a
  // delegated responder it issued).
  OcspResponder(const Cert& ca, const Cert& signer);
  ~OcspResponder();
  OcspResponder(const OcspResponder&) = delete;
  OcspResponder& operator=(const OcspResponder&) = delete;

  // Index entries by upper-case hex serial; a serial not listed is
  // answered "unknown".
  void good(const std::string& serialHex);
  // `reason` is a word of the CA database ("keyCompromise", "superseded",
  // "cessationOfOperation", ...).
  void revoked(const std::string& serialHex, std::int64_t revokedAtEpoch,
               const std::string& reason);

  // Starts the process with the index so far; throws std::runtime_error
  // when it does not come up. Its responses are valid for a day.
  void start();
  // Ends the process; url() keeps its value, and nothing answers there.
  void stop();

  // The responder's URL; valid after start().
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  TempDir dir_;
  std::string index_;
  unsigned short port_ = 0;
  pid_t pid_ = -1;
  int reader_ = -1;  // the read end of the process's output
};

}  // namespace zy::testing
