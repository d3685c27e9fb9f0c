#include <boost/log/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <mutex>

#include "boundary.hpp"

namespace zy::c_interface {

namespace {

// A backend that is never handed a record: its frontend's filter refuses
// them all. It exists only so that the core has a sink, which turns the
// console default off.
class DiscardingBackend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::concurrent_feeding> {
 public:
  void consume(const boost::log::record_view&) {}
};

}  // namespace

void keepLogOffConsole() noexcept {
  static std::once_flag once;
  try {
    std::call_once(once, [] {
      auto sink = boost::make_shared<boost::log::sinks::synchronous_sink<DiscardingBackend>>();
      sink->set_filter([](const boost::log::attribute_value_set&) { return false; });
      boost::log::core::get()->add_sink(sink);
    });
  } catch (...) {
    // Without the sink the records reach the console; the verification is
    // the same.
  }
}

}  // namespace zy::c_interface
