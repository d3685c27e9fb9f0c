// basic_diagnostic_logger<char>: one Boost.Log severity-channel logger per
// module. Whether a record is wanted is decided by the core alone (its
// enabled flag, its filter and the filters of the host's sinks): opening a
// record asks exactly that question, so isEnabled opens one and drops it.
#include "foundation/log/diagnostic_logger.hpp"

#include <boost/log/core/core.hpp>
#include <boost/log/keywords/channel.hpp>
#include <boost/log/keywords/severity.hpp>
#include <utility>

namespace foundation::log {

namespace keywords = boost::log::keywords;

basic_diagnostic_logger<char>::basic_diagnostic_logger(const std::string& channel)
    : channel_(channel), logger_(keywords::channel = channel, keywords::severity = kSeverityInfo) {}

bool basic_diagnostic_logger<char>::isEnabled(int severity) const {
  if (!boost::log::core::get()->get_logging_enabled()) {
    return false;
  }
  // The record is discarded unwritten when it goes out of scope.
  return static_cast<bool>(logger_.open_record(keywords::severity = severity));
}

void basic_diagnostic_logger<char>::write(int severity, const std::string& text) const {
  if (!boost::log::core::get()->get_logging_enabled()) {
    return;
  }
  boost::log::record record = logger_.open_record(keywords::severity = severity);
  if (!record) {
    return;
  }
  {
    boost::log::record_ostream stream(record);
    stream << text;
    stream.flush();
  }
  logger_.push_record(std::move(record));
}

}  // namespace foundation::log
