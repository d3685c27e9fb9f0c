// log_sink: a host that shows the library's diagnostic records. It installs
// its own Boost.Log sink, which writes the records of the library's channel
// to stderr, and then checks signed ELF files against the built-in binary
// fingerprints and roots.
//
//   log_sink FILE...
//
// Every failed check leaves records such as
//   [512] foundation::codesigning_verifier: Invalid binary: '9' for file '...'
// Exit status 0 when every FILE is properly codesigned, 1 otherwise.
#include <boost/core/null_deleter.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>
#include <codesigning_verifier/codesigning_verifier.hpp>
#include <iostream>
#include <string>

namespace cv = foundation::codesigning_verifier;

namespace {

// The library writes with the attributes "Severity" (int; failures at 512)
// and "Channel" (std::string). The host chooses what reaches its sinks.
void installSink() {
  namespace expr = boost::log::expressions;
  namespace sinks = boost::log::sinks;
  using Backend = sinks::text_ostream_backend;

  auto backend = boost::make_shared<Backend>();
  // std::clog outlives the sink; the backend must not delete it.
  backend->add_stream(boost::shared_ptr<std::ostream>(&std::clog, boost::null_deleter()));
  backend->auto_flush(true);

  auto sink = boost::make_shared<sinks::synchronous_sink<Backend>>(backend);
  sink->set_filter(expr::attr<std::string>("Channel") == "foundation::codesigning_verifier" &&
                   expr::attr<int>("Severity") >= 512);
  sink->set_formatter(expr::stream << "[" << expr::attr<int>("Severity") << "] "
                                   << expr::attr<std::string>("Channel") << ": " << expr::smessage);
  boost::log::core::get()->add_sink(sink);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: log_sink FILE...\n";
    return 2;
  }
  installSink();

  bool allPassed = true;
  for (int i = 1; i < argc; ++i) {
    const std::string file = argv[i];
    try {
      const cv::CodesigningVerificationStatus status = cv::verifyCodesignedBinary(
          fl::filesystem::path(file), cv::defaultZYBinaryFingerprintStore(),
          foundation::certificates::TrustStore());
      std::cout << file << ": error code " << status.getErrorCode().value() << "\n";
      allPassed = allPassed && status.isProperlyCodesigned();
    } catch (const cv::CodesigningException& failure) {
      std::cout << file << ": " << failure.what() << "\n";
      allPassed = false;
    }
  }
  return allPassed ? 0 : 1;
}
