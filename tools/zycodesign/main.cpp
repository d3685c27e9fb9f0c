// zycodesign: signs 64-bit ELF files, verifies and inspects signed ones.
#include <openssl/crypto.h>

#include <boost/core/null_deleter.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "commands.hpp"
#include "version_text.hpp"

namespace {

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
  // OpenSSL's state lives until the process ends rather than being cleaned
  // up at exit: Debian's pkcs11 engine allocates its key methods anew in its
  // destroy function, which that cleanup calls after the engine failed to
  // give a key, and nothing frees them. The state stays reachable, so leak
  // checks still see every block of ours. It must be the first call into
  // OpenSSL to take effect.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  namespace codesign = zy::codesign;
  codesign::CommandLine line(
      "zycodesign",
      {"[--log] <command> [ARG]...",
       "Signs 64-bit ELF files so that the codesigning verifier accepts them, and verifies and "
       "inspects signed files.",
       "'zycodesign COMMAND --help' lists the options of a command; the manual pages "
       "zycodesign(1) and zycodesign-COMMAND(1) describe each in full.\n\n" +
           std::string(codesign::kExitStatusText) +
           " exec exits as env does: the program's status, 126 when it is not properly "
           "codesigned or cannot run, 127 when it does not exist, 125 for its own usage and "
           "set-up errors."},
      codesign::versionText);
  bool log = false;
  codesign::addFlag(line.root(), "--log", log, "write the library's diagnostic records to stderr");
  codesign::addSignCommand(line);
  codesign::addPrepareCommand(line);
  codesign::addAttachCommand(line);
  codesign::addVerifyCommand(line);
  codesign::addExecCommand(line);
  codesign::addInspectCommand(line);
  codesign::addExplainCommand(line);
  codesign::addPolicyCommand(line);
  return line.run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr,
                  [&log] { installLogSink(log); });
}
