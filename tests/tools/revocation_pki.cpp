/*
 * Builds the certificates, revocation answers and command lines for tests that sign with embedded
 * revocation evidence. The constructor sets up what the signers share: the root, the time-stamping
 * chain, its CRLs and the input file. signer() then hangs a separate CA, responder and leaf under
 * that root and writes their files. signArgs() and revocationPolicy() turn such a signer into tool
 * arguments and a policy file; runWithoutNetwork() runs the tool where the loopback servers are
 * out of reach.
 */
#include "revocation_pki.hpp"

#include <ctime>

#include "signed_files.hpp"
#include "tool_runner.hpp"

namespace zy::testing {

namespace {

Cert issued(CertOptions options, const Cert& issuer, const std::optional<Time>& notAfter) {
  if (notAfter) {
    options.notAfter = *notAfter;
  }
  return makeCert(options, &issuer);
}

// `options` naming the distribution point `url`.
CertOptions withCrlAt(CertOptions options, const std::string& url) {
  options.crlDistributionPointUrl = url;
  return options;
}

}  // namespace

// Members are initialized in the order the class declares them: crls comes before the certificates
// that embed its URLs, and each issuer before what it signs. The CRLs follow in the body because
// root and tsaCa issue them.
RevocationPki::RevocationPki()
    : root(makeCert(CertOptions::rootCa())),
      tsaCa(makeCert(
          withCrlAt(CertOptions::intermediateCa("Test TSA CA", 1), crls.url("/root.crl")), &root)),
      tsa(makeCert(withCrlAt(CertOptions::timeStampingLeaf(), crls.url("/tsa-ca.crl")), &tsaCa)) {
  crls.serveAt("/root.crl", makeCrl(root).der);
  crls.serveAt("/tsa-ca.crl", makeCrl(tsaCa).der);
  tsaServer =
      std::make_unique<TestTsaServer>(TestTsaServer::Mode::Good, tsa, std::vector<Cert>{tsaCa});
  rootFile = dir.write("root.pem", root.pem()).string();
  sample = signingSample().string();
}

EmbeddingSigner RevocationPki::signer(const SignerSpec& spec) {
  // The counter keeps the files of signers apart, even for equal specs: signer-1-key.pem, then
  // signer-2-key.pem.
  const std::string prefix = "signer-" + std::to_string(++signers_);
  const Cert ca =
      issued(withCrlAt(CertOptions::intermediateCa(spec.name + " CA", 2), crls.url("/root.crl")),
             root, spec.notAfter);
  auto responder = std::make_unique<OcspResponder>(ca, ca);
  if (spec.revoked) {
    // Dated an hour back, so the revocation is already in force when the leaf signs.
    responder->revoked("1001", static_cast<std::int64_t>(std::time(nullptr)) - 3600,
                       "keyCompromise");
  } else {
    responder->good("1001");
  }
  responder->start();
  auto leafOptions = CertOptions::codeSigningLeaf(spec.name);
  // Must match the serial given to the responder above. Signers can share 1001 because a serial
  // identifies a certificate only together with its issuer, and each signer has its own CA.
  leafOptions.serialHex = "1001";
  if (spec.namesResponder) {
    leafOptions.ocspResponderUrl = responder->url();
  }
  const Cert leaf = issued(leafOptions, ca, spec.notAfter);
  return EmbeddingSigner{ca,
                         std::move(responder),
                         leaf,
                         dir.write(prefix + "-key.pem", leaf.privateKeyPem()).string(),
                         dir.write(prefix + "-leaf.pem", leaf.pem()).string(),
                         dir.write(prefix + "-chain.pem", ca.pem()).string()};
}

std::vector<std::string> RevocationPki::signArgs(const EmbeddingSigner& signer,
                                                 const std::string& target,
                                                 const std::vector<std::string>& more) const {
  std::vector<std::string> args{"sign",
                                "--embed-revocation",
                                "--key",
                                signer.key,
                                "--cert",
                                signer.cert,
                                "--chain",
                                signer.chain,
                                "--trust-store",
                                rootFile,
                                "--timestamp-url",
                                tsaServer->url()};
  args.insert(args.end(), more.begin(), more.end());
  args.insert(args.end(), {"-o", target, sample});
  return args;
}

std::string RevocationPki::revocationPolicy(const EmbeddingSigner& signer) const {
  // Named after the first 16 hex digits of the leaf's fingerprint, so policies for different
  // signers do not overwrite each other.
  return dir
      .write("policy-" + toHex(signer.leaf.fingerprint(Digest::Sha256)).substr(0, 16) + ".toml",
             "[[signer]]\nname = \"release\"\n[signer.leaf]\nsha256 = [\"" +
                 toHex(signer.leaf.fingerprint(Digest::Sha256)) +
                 "\"]\n[requirements]\nrevocation = \"any\"\n")
      .string();
}

std::optional<IsolatedRun> runWithoutNetwork(const std::vector<std::string>& args) {
  const std::filesystem::path unshare = "/usr/bin/unshare";
  // The trial run of true finds out whether this user may create the namespaces; -r maps the user
  // to root, which -n needs when unprivileged.
  if (!std::filesystem::exists(unshare) || runTool({"-rn", "true"}, unshare).exitCode != 0) {
    return std::nullopt;
  }
  std::vector<std::string> isolated{"-rn", toolPath().string()};
  isolated.insert(isolated.end(), args.begin(), args.end());
  const ToolResult result = runTool(isolated, unshare);
  // unshare replaces itself with the tool, so this exit code is the tool's own.
  return IsolatedRun{result.exitCode, result.out, result.err};
}

}  // namespace zy::testing
