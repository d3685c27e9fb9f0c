#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "arguments.hpp"
#include "commands.hpp"
#include "elf_signer.hpp"
#include "tsa_client.hpp"

namespace zy::codesign {

std::string readTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int runSign(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const Arguments parsed(args,
                         {"--key", "--cert", "--chain", "--timestamp-url", "--timestamp-response",
                          "--timestamp-reserve", "--timestamp-timeout", "-o"});
  const auto key = parsed.option("--key");
  const auto cert = parsed.option("--cert");
  const auto output = parsed.option("-o");
  if (!key || !cert || !output || parsed.positional().size() != 1) {
    throw UsageError{"sign needs --key, --cert, -o OUT and one input file"};
  }
  const auto url = parsed.option("--timestamp-url");
  const auto responseFile = parsed.option("--timestamp-response");
  if (url && responseFile) {
    throw UsageError{"--timestamp-url and --timestamp-response exclude each other"};
  }

  SigningRequest request;
  if (const auto reserve = parsed.option("--timestamp-reserve")) {
    request.timestampReserve =
        static_cast<std::size_t>(positiveNumber(*reserve, 1u << 20, "--timestamp-reserve"));
  }
  int timeout = kTimestampTimeoutSeconds;
  if (const auto seconds = parsed.option("--timestamp-timeout")) {
    timeout = static_cast<int>(positiveNumber(*seconds, 3600, "--timestamp-timeout"));
  }
  request.input = parsed.positional().front();
  request.output = *output;
  request.privateKeyPem = readTextFile(*key);
  request.certificatePem = readTextFile(*cert);
  if (const auto chain = parsed.option("--chain")) {
    request.chainPem = readTextFile(*chain);
  }
  if (url) {
    request.timestamp = [&url, timeout](const Bytes& imprint) {
      return requestTimestamp(*url, imprint, timeout);
    };
  } else if (responseFile) {
    const std::string text = readTextFile(*responseFile);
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

}  // namespace zy::codesign
