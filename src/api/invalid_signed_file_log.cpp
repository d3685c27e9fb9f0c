#include "api/invalid_signed_file_log.hpp"

#include <unistd.h>

#include <boost/log/keywords/severity.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/utility/formatting_ostream.hpp>
#include <string>
#include <utility>

#include "core/library_logger.hpp"

namespace foundation::codesigning_verifier::api {
namespace {

// The host's path as the record stream would write it: the UTF-16 text
// converted with that stream's locale.
std::string narrowPath(const fl::filesystem::path& path, const std::locale& locale) {
  std::string narrow;
  boost::log::formatting_ostream converter(narrow);
  converter.imbue(locale);
  converter << path.native();
  converter.flush();
  return narrow;
}

// A file name may hold any byte but '/' and NUL; written verbatim, a newline
// in it would start a second, forged record line. Bytes below 0x20 and 0x7F
// become \n, \t or \xNN (two lower-case hex digits); every other byte,
// multibyte UTF-8 included, is kept as it is.
std::string escapeControlBytes(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

std::string descriptorName(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string name(4096, '\0');
  const ssize_t length = fd >= 0 ? ::readlink(link.c_str(), name.data(), name.size()) : -1;
  if (length <= 0 || static_cast<std::size_t>(length) >= name.size()) {
    return "descriptor " + std::to_string(fd);
  }
  name.resize(static_cast<std::size_t>(length));
  return name;
}

// Writes the record with the name `nameOf` gives for the record stream's
// locale.
template <class Name>
void logInvalid(const ErrorCode& code, const Name& nameOf) {
  auto& logger = libraryLogger();
  if (!logger.isEnabled(kErrorSeverity)) {
    return;
  }
  if (auto record = logger.native().open_record(boost::log::keywords::severity = kErrorSeverity)) {
    boost::log::record_ostream stream(record);
    stream << "Invalid binary: '" << code.value() << "' (path: '"
           << escapeControlBytes(nameOf(stream.getloc())) << "')";
    stream.flush();
    logger.native().push_record(std::move(record));
  }
}

}  // namespace

void logInvalidSignedFile(const fl::filesystem::path& path, const ErrorCode& code) {
  logInvalid(code, [&](const std::locale& locale) { return narrowPath(path, locale); });
}

void logInvalidSignedFile(int fd, const ErrorCode& code) {
  logInvalid(code, [&](const std::locale&) { return descriptorName(fd); });
}

}  // namespace foundation::codesigning_verifier::api
