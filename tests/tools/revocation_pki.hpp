// RevocationPki: the certificates and servers of the tests of signing with
// embedded revocation evidence. A root; a time-stamping authority on
// 127.0.0.1 under a CA of the root, the TSA naming its CA's CRL and the CA
// the root's, both CRLs served over HTTP; and signers, each under a CA of
// its own that names the root's CRL and answers for its leaves with a real
// OCSP responder named in the leaves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crl_server.hpp"
#include "ocsp_responder.hpp"
#include "test_pki.hpp"
#include "test_tsa_server.hpp"

namespace zy::testing {

struct EmbeddingSigner {
  Cert ca;
  std::unique_ptr<OcspResponder> responder;
  Cert leaf;
  std::string key, cert, chain;  // files
};

struct SignerSpec {
  SignerSpec(std::string name_ = "Test Code Signing", bool revoked_ = false,
             bool namesResponder_ = true, std::optional<Time> notAfter_ = std::nullopt)
      : name(std::move(name_)),
        revoked(revoked_),
        namesResponder(namesResponder_),
        notAfter(std::move(notAfter_)) {}
  std::string name;              // the leaf's CN; the CA's is "<name> CA"
  bool revoked;                  // the responder says revoked (keyCompromise)
  bool namesResponder;           // the leaf's AIA names the responder
  std::optional<Time> notAfter;  // of the leaf and its CA; absent: the presets'
};

class RevocationPki {
 public:
  RevocationPki();

  EmbeddingSigner signer(const SignerSpec& spec);

  // sign --embed-revocation with `signer`, time-stamped by the TSA, `more`
  // before -o.
  std::vector<std::string> signArgs(const EmbeddingSigner& signer, const std::string& target,
                                    const std::vector<std::string>& more = {}) const;
  // A policy pinned to the signer's leaf whose revocation is "any", without
  // downloads.
  std::string revocationPolicy(const EmbeddingSigner& signer) const;
  std::string out(const std::string& name) const { return (dir.path() / name).string(); }

  TempDir dir;
  CrlServer crls;
  Cert root;
  Cert tsaCa;
  Cert tsa;
  std::unique_ptr<TestTsaServer> tsaServer;
  std::string rootFile;
  std::string sample;

 private:
  int signers_ = 0;
};

// Runs `args` of the tool in a new network namespace (unshare -rn): a
// machine without any network. Nothing when this machine cannot make one.
struct IsolatedRun {
  int exitCode;
  std::string out, err;
};
std::optional<IsolatedRun> runWithoutNetwork(const std::vector<std::string>& args);

}  // namespace zy::testing
