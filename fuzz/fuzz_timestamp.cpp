// Fuzz target: RFC 3161 time-stamp responses as the signed-file reader reads
// and checks them, against the seeds' root and the datum the seeds'
// time-stamping authority stamped.
// Invariants: a response is verified only when it parsed and carries a
// genTime the authority signed (listed in the material); a rejected one
// says why; the check never throws.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "digest.hpp"
#include "fuzz_material.hpp"
#include "timestamp/timestamp_check.hpp"

namespace certs = foundation::certificates;
namespace timestamp = foundation::codesigning_verifier::timestamp;

namespace {

struct Harness {
  Harness() : datum(zy::fuzz::readMaterial("timestamped-datum")) {
    trustStore.addCertificate(certs::X509Certificate(zy::fuzz::readMaterial("root.pem")));
    for (const std::string& line : zy::fuzz::materialLines("gen-times")) {
      genTimes.insert(std::stoll(line));
    }
  }
  std::string datum;
  certs::TrustStore trustStore;
  std::set<std::int64_t> genTimes;
};

Harness* harness = nullptr;
std::size_t accepted = 0;  // verified responses, printed at exit

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness = new Harness();
  std::atexit([] { std::fprintf(stderr, "fuzz_timestamp: %zu responses verified\n", accepted); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto imprintOf = [](const EVP_MD* md) -> std::optional<std::vector<unsigned char>> {
    return zy::fuzz::digestOf(md, reinterpret_cast<const unsigned char*>(harness->datum.data()),
                              harness->datum.size());
  };
  timestamp::TimestampCheck check;
  try {
    check = timestamp::checkTimestamp(foundation::bytes::ByteReader(data, size),
                                      harness->trustStore, imprintOf);
  } catch (...) {
    zy::fuzz::violated("checkTimestamp threw");
  }
  if (check.verified) {
    if (!check.parsed || !check.genTime) {
      zy::fuzz::violated("verified without a parsed response and a genTime");
    }
    if (harness->genTimes.count(*check.genTime) == 0) {
      zy::fuzz::violated("verified a genTime the authority never signed: " +
                         std::to_string(*check.genTime));
    }
    ++accepted;
  } else if (check.failure.empty()) {
    zy::fuzz::violated("rejected without a reason");
  }
  return 0;
}
