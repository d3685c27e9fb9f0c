// A file signed with --embed-revocation by a leaf and a CA that expire a
// few seconds later still verifies with revocation required, offline,
// after both have expired. It waits for the expiry once: a slow test.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <thread>

#include "revocation_pki.hpp"
#include "tool_runner.hpp"

namespace {

namespace zt = zy::testing;

TEST(ZycodesignRevocationExpiry, VerifiesOfflineAfterTheLeafAndItsCaHaveExpired) {
  zt::RevocationPki pki;
  constexpr std::int64_t kLifetime = 6;
  const std::time_t expiry = std::time(nullptr) + kLifetime;
  zt::EmbeddingSigner signer =
      pki.signer({"Short-lived Signer", false, true, zt::Time::at(expiry)});
  const std::string file = pki.out("short-lived");
  const auto sign = zt::runTool(pki.signArgs(signer, file));
  ASSERT_EQ(sign.exitCode, 0) << sign.err;
  signer.responder->stop();

  while (std::time(nullptr) <= expiry + 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const std::vector<std::string> verify{"verify",        "--policy",   pki.revocationPolicy(signer),
                                        "--trust-store", pki.rootFile, file};
  const auto verified = zt::runTool(verify);
  EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
  const std::optional<zt::IsolatedRun> isolated = zt::runWithoutNetwork(verify);
  if (!isolated) {
    std::cout << "SKIPPED: this machine cannot make a network namespace (unshare -rn)\n";
    return;
  }
  EXPECT_EQ(isolated->exitCode, 0) << isolated->out << isolated->err;
}

}  // namespace
