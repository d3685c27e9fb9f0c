/*
 * Collects log records in memory by adding a sink to the process-wide Boost.Log core. A record
 * passes from the core through the synchronous frontend to consume(), on the thread that logs it,
 * and lands in a vector that the accessors read under the same mutex. A second sink, which drops
 * what it gets, is added once and outlives the captures.
 */
#include "log_capture.hpp"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/core/record_view.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <mutex>
#include <utility>

namespace zy::testing {

namespace {

namespace logging = boost::log;

// Keeps each record's text, severity and channel. The synchronous frontend
// serialises consume(); the mutex guards the vector against readers.
class CaptureBackend
    : public logging::sinks::basic_sink_backend<logging::sinks::synchronized_feeding> {
 public:
  void consume(const logging::record_view& view) {
    LogRecord record;
    if (auto text = logging::extract<std::string>("Message", view)) {
      record.text = *text;
    }
    // Extraction goes by type: an attribute that is absent or holds another type leaves the
    // LogRecord default, here -1.
    if (auto severity = logging::extract<int>("Severity", view)) {
      record.severity = *severity;
    }
    if (auto channel = logging::extract<std::string>("Channel", view)) {
      record.channel = *channel;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(std::move(record));
  }

  std::vector<LogRecord> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

// Keeps no state, so concurrent feeding can let threads log through it without a frontend lock.
class NullBackend : public logging::sinks::basic_sink_backend<logging::sinks::concurrent_feeding> {
 public:
  void consume(const logging::record_view&) {}
};

using CaptureSink = logging::sinks::synchronous_sink<CaptureBackend>;
using NullSink = logging::sinks::synchronous_sink<NullBackend>;

}  // namespace

struct LogCapture::Impl {
  boost::shared_ptr<CaptureBackend> backend = boost::make_shared<CaptureBackend>();
  // Initialised from backend, so it must stay declared after it.
  boost::shared_ptr<CaptureSink> sink = boost::make_shared<CaptureSink>(backend);
};

LogCapture::LogCapture() : impl_(std::make_unique<Impl>()) {
  installNullSink();
  logging::core::get()->add_sink(impl_->sink);
}

LogCapture::~LogCapture() {
  // The core shares ownership of the sink and would go on feeding it if impl_ were merely
  // released.
  logging::core::get()->remove_sink(impl_->sink);
  impl_->sink->flush();
}

std::vector<LogRecord> LogCapture::records() const { return impl_->backend->records(); }

std::vector<std::string> LogCapture::texts() const {
  std::vector<std::string> out;
  // records() returns a copy, so moving the texts out leaves the captured records intact.
  for (auto& record : records()) {
    out.push_back(std::move(record.text));
  }
  return out;
}

void LogCapture::clear() { impl_->backend->clear(); }

void installNullSink() {
  static std::once_flag once;
  std::call_once(once, [] {
    logging::core::get()->add_sink(boost::make_shared<NullSink>(boost::make_shared<NullBackend>()));
  });
}

}  // namespace zy::testing
