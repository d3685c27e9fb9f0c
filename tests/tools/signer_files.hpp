// SignerFiles: key, certificate, chain and root of one test hierarchy as
// files, as zycodesign takes them on its command line.
#pragma once

#include <string>
#include <vector>

#include "signed_files.hpp"
#include "test_pki.hpp"

namespace zy::testing {

struct SignerFiles {
  SignerFiles(const TempDir& dir, const std::string& prefix, const Hierarchy& h) {
    key = dir.write(prefix + "-key.pem", h.leaf.privateKeyPem()).string();
    cert = dir.write(prefix + "-leaf.pem", h.leaf.pem()).string();
    chain = dir.write(prefix + "-chain.pem", chainPemOf(h)).string();
    root = dir.write(prefix + "-root.pem", h.root.pem()).string();
  }
  std::vector<std::string> signArgs(const std::string& out, const std::string& in) const {
    return {"sign", "--key",         key,  "--cert", cert, "--chain",
            chain,  "--trust-store", root, "-o",     out,  in};
  }
  std::string key, cert, chain, root;
};

}  // namespace zy::testing
