// foundation::log: the diagnostic logger, a thin layer over Boost.Log.
//
// Each module owns one logger on a named channel. The library installs no
// sink: hosts route, filter and switch off records with ordinary Boost.Log
// sinks and filters. (While a process has no sink at all, Boost.Log prints
// every record to the console, so programs should register one.)
#pragma once

#ifndef BOOST_LOG_DYN_LINK
#define BOOST_LOG_DYN_LINK 1
#endif

#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>
#include <string>

#define FOUNDATION_LOG_API __attribute__((visibility("default")))

namespace foundation::log {

// Severity values. Records carry the attribute "Severity" (int) and
// "Channel" (std::string).
inline constexpr int kSeverityTrace = 0;
inline constexpr int kSeverityDebug = 128;
inline constexpr int kSeverityInfo = 256;
inline constexpr int kSeverityWarning = 384;
inline constexpr int kSeverityError = 512;
inline constexpr int kSeverityFatal = 640;

template <class CharT>
class basic_diagnostic_logger;

// basic_diagnostic_logger<char> writes records on one channel. It is safe to
// use from several threads at once (the underlying logger is the _mt one).
template <>
class FOUNDATION_LOG_API basic_diagnostic_logger<char> {
 public:
  using logger_type = boost::log::sources::severity_channel_logger_mt<int, std::string>;

  explicit basic_diagnostic_logger(const std::string& channel);

  const std::string& channel() const noexcept { return channel_; }

  // True when a record at `severity` on this channel would be accepted: the
  // Boost.Log core is enabled, its filter lets the record through, and a sink
  // would take it (with no sink at all, Boost.Log's console fallback does).
  // Probes by opening a record and dropping it; nothing is written.
  bool isEnabled(int severity) const;

  // Writes `text` as one record at `severity` when isEnabled(severity);
  // otherwise nothing is formatted. Records of concurrent writers stay whole.
  void write(int severity, const std::string& text) const;

  // The Boost.Log logger, for records built piece by piece:
  //   if (auto rec = logger.native().open_record(boost::log::keywords::severity = 512)) {
  //     boost::log::record_ostream strm(rec); strm << ...; strm.flush();
  //     logger.native().push_record(std::move(rec));
  //   }
  logger_type& native() const noexcept { return logger_; }

 private:
  std::string channel_;
  mutable logger_type logger_;
};

using diagnostic_logger = basic_diagnostic_logger<char>;

}  // namespace foundation::log
