// zycodesign: signs 64-bit ELF files, verifies and inspects signed ones.
#include <boost/core/null_deleter.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "commands.hpp"

namespace {

constexpr const char* kUsage =
    "usage: zycodesign [--log] <command> ...\n"
    "\n"
    "  sign --key KEY.pem --cert LEAF.pem [--chain CHAIN.pem]\n"
    "       [--timestamp-url URL | --timestamp-response TSR.der]\n"
    "       [--timestamp-reserve BYTES] [--timestamp-timeout SECONDS] -o OUT IN\n"
    "      Writes a signed copy of the ELF64 file IN to OUT (RSA 2048 or 4096,\n"
    "      RSASSA-PKCS1-v1_5 with SHA-512). The time-stamp reserve defaults to\n"
    "      8192 bytes, the time-stamping authority's timeout to 30 s.\n"
    "\n"
    "  verify [--fingerprints default|FILE] [--pinning skip|fingerprint|attribute]\n"
    "       [--trust-store PEM] [--json] [--jobs N] [--] FILE...\n"
    "      Verifies each FILE (by default against the default binary fingerprints\n"
    "      and roots), up to N at once (default: the number of cores, at most 8),\n"
    "      and prints one result per FILE in the order given: a line of text, or\n"
    "      with --json one JSON object per line (JSON Lines) with the members\n"
    "      file, properlyCodesigned, code, errorMessage, signerSubject,\n"
    "      signerSha256Fingerprint, signingTime (RFC 3339 UTC from a verified\n"
    "      time-stamp, or null) and timestampVerified. Bytes of a name that are\n"
    "      not UTF-8 are shown as U+FFFD (such a name cannot be verified). The\n"
    "      exit status is 0 only when every FILE is properly codesigned.\n"
    "      --fingerprints and --pinning exclude each other. A fingerprint FILE\n"
    "      holds one SHA-256 fingerprint (64 hex digits) per line.\n"
    "\n"
    "  inspect FILE [--trust-store PEM]\n"
    "      Shows the signer, the chain, the time-stamp and the section layout.\n"
    "\n"
    "  --log writes the library's diagnostic records to stderr.\n"
    "Exit status: 0 success (verify: every file properly codesigned), 1 failure,\n"
    "2 usage error.\n";

// Without a sink of its own, Boost.Log would print every record to the
// console; the tool sends them to stderr on request and nowhere otherwise.
void installLogSink(bool toStderr) {
  namespace sinks = boost::log::sinks;
  auto backend = boost::make_shared<sinks::text_ostream_backend>();
  if (toStderr) {
    backend->add_stream(boost::shared_ptr<std::ostream>(&std::clog, boost::null_deleter()));
    backend->auto_flush(true);
  }
  auto sink = boost::make_shared<sinks::synchronous_sink<sinks::text_ostream_backend>>(backend);
  if (!toStderr) {
    sink->set_filter(boost::log::expressions::attr<int>("Severity") < 0 &&
                     boost::log::expressions::attr<int>("Severity") > 0);
  }
  boost::log::core::get()->add_sink(sink);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool log = false;
  if (!args.empty() && args.front() == "--log") {
    log = true;
    args.erase(args.begin());
  }
  if (args.empty()) {
    std::cerr << kUsage;
    return zy::codesign::kExitUsage;
  }
  if (args.front() == "--help" || args.front() == "-h" || args.front() == "help") {
    std::cout << kUsage;
    return zy::codesign::kExitOk;
  }
  installLogSink(log);
  const std::string command = args.front();
  args.erase(args.begin());
  try {
    if (command == "sign") {
      return zy::codesign::runSign(args, std::cout, std::cerr);
    }
    if (command == "verify") {
      return zy::codesign::runVerify(args, std::cout, std::cerr);
    }
    if (command == "inspect") {
      return zy::codesign::runInspect(args, std::cout, std::cerr);
    }
    throw zy::codesign::UsageError{"unknown command '" + command + "'"};
  } catch (const zy::codesign::UsageError& usage) {
    std::cerr << "zycodesign: " << usage.message << "\n\n" << kUsage;
    return zy::codesign::kExitUsage;
  } catch (const std::exception& failure) {
    std::cerr << "zycodesign " << command << ": " << failure.what() << "\n";
    return zy::codesign::kExitFailure;
  }
}
