#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "commands.hpp"
#include "option_values.hpp"
#include "signing/elf_signer.hpp"
#include "signing/tsa_client.hpp"

namespace zy::codesign {

namespace {

// The largest ".timestamp" reserve and TSA timeout accepted.
constexpr unsigned long long kMaxTimestampReserve = 1u << 20;
constexpr unsigned long long kMaxTimestampTimeoutSeconds = 3600;

struct SignOptions {
  std::optional<std::string> key;
  std::optional<std::string> cert;
  std::optional<std::string> chain;
  std::optional<std::string> timestampUrl;
  std::optional<std::string> timestampResponse;
  std::optional<std::string> timestampReserve;
  std::optional<std::string> timestampTimeout;
  std::optional<std::string> output;
  std::vector<std::string> inputs;
};

int runSign(const SignOptions& options, std::ostream& out, std::ostream& err) {
  if (!options.key || !options.cert || !options.output || options.inputs.size() != 1) {
    throw UsageError{"sign needs --key, --cert, -o OUT and one input file"};
  }
  SigningRequest request;
  if (options.timestampReserve) {
    request.timestampReserve = static_cast<std::size_t>(
        positiveNumber(*options.timestampReserve, kMaxTimestampReserve, "--timestamp-reserve"));
  }
  int timeout = kTimestampTimeoutSeconds;
  if (options.timestampTimeout) {
    timeout = static_cast<int>(positiveNumber(*options.timestampTimeout,
                                              kMaxTimestampTimeoutSeconds, "--timestamp-timeout"));
  }
  request.input = options.inputs.front();
  request.output = *options.output;
  request.privateKeyPem = readTextFile(*options.key);
  request.certificatePem = readTextFile(*options.cert);
  if (options.chain) {
    request.chainPem = readTextFile(*options.chain);
  }
  if (options.timestampUrl) {
    request.timestamp = [url = *options.timestampUrl, timeout](const Bytes& imprint) {
      return requestTimestamp(url, imprint, timeout);
    };
  } else if (options.timestampResponse) {
    const std::string text = readTextFile(*options.timestampResponse);
    const Bytes response(text.begin(), text.end());
    request.timestamp = [response, &err](const Bytes& imprint) {
      if (!checkTimestampResponse(response, imprint)) {
        err << "zycodesign sign: warning: the time-stamp response does not cover this file; "
               "verifiers will ignore it\n";
      }
      return response;
    };
  }

  const SignedLayout layout = signElfFile(request);
  out << "signed " << request.input.string() << " -> " << request.output.string() << " ("
      << layout.fileSize << " bytes)\n";
  return kExitOk;
}

}  // namespace

std::string readTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void addSignCommand(CommandLine& line) {
  auto options = std::make_shared<SignOptions>();
  CLI::App& command = line.addCommand(
      "sign", "write a signed copy of an ELF file",
      {"--key KEY --cert LEAF [OPTION]... -o OUT IN",
       "Writes a signed copy of the 64-bit little-endian ELF file IN to OUT: the signer "
       "certificate, its chain, an optional RFC 3161 time-stamp and an RSASSA-PKCS1-v1_5 "
       "signature with SHA-512 over the whole file, in sections appended to it. IN must not be "
       "signed already; OUT is written only when signing succeeds.",
       ""},
      [options](std::ostream& out, std::ostream& err) { return runSign(*options, out, err); });
  addOption(command, "--key", options->key, "KEY",
            "the signer's private key, PEM (RSA, 2048 or 4096 bits)");
  addOption(command, "--cert", options->cert, "LEAF", "the signer's certificate, PEM");
  addOption(command, "--chain", options->chain, "CHAIN",
            "the intermediate certificates, PEM (without it the chain section stays empty)");
  CLI::Option& url = addOption(command, "--timestamp-url", options->timestampUrl, "URL",
                               "ask this time-stamping authority (RFC 3161 over HTTP) for a "
                               "time-stamp");
  CLI::Option& response =
      addOption(command, "--timestamp-response", options->timestampResponse, "TSR",
                "place this time-stamp response (DER), obtained elsewhere");
  url.excludes(&response);
  addOption(command, "--timestamp-reserve", options->timestampReserve, "BYTES",
            "room for the time-stamp, 1 to " + std::to_string(kMaxTimestampReserve) + " (default " +
                std::to_string(kDefaultTimestampReserve) + ")");
  addOption(command, "--timestamp-timeout", options->timestampTimeout, "SECONDS",
            "how long to wait for the time-stamping authority, 1 to " +
                std::to_string(kMaxTimestampTimeoutSeconds) + " (default " +
                std::to_string(kTimestampTimeoutSeconds) + ")");
  addOption(command, "-o,--output", options->output, "OUT", "where to write the signed file");
  line.addOperands(command, "IN", options->inputs);
}

}  // namespace zy::codesign
