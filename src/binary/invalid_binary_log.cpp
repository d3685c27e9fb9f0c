/*
 * Writes one log record for a failed signed file through the library's logger.
 */
#include "binary/invalid_binary_log.hpp"

#include <boost/log/keywords/severity.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <utility>

#include "core/library_logger.hpp"

namespace foundation::codesigning_verifier::binary {

void logInvalidBinary(const fl::filesystem::path& path, const ErrorCode& code) {
  auto& logger = libraryLogger();
  if (!logger.isEnabled(kErrorSeverity)) {
    return;
  }
  // The record can still be empty if logging filters reject it.
  if (auto record = logger.native().open_record(boost::log::keywords::severity = kErrorSeverity)) {
    boost::log::record_ostream stream(record);
    stream << "Invalid binary: '" << code.value() << "' (path: '" << path.native() << "')";
    // The stream buffers its text, so it must be flushed before the record is moved away.
    stream.flush();
    logger.native().push_record(std::move(record));
  }
}

}  // namespace foundation::codesigning_verifier::binary
