// zy::testing::LogCapture: the log records written while it is alive.
//
//   zy::testing::LogCapture capture;
//   ... code under test ...
//   auto records = capture.records();
//   ASSERT_EQ(records.size(), 1u);
//   EXPECT_EQ(records[0].text, "Invalid artifact: '1'");
//   EXPECT_EQ(records[0].severity, 512);
//   EXPECT_EQ(records[0].channel, "foundation::codesigning_verifier");
//
// The capture adds a Boost.Log sink that accepts every record, so it does not
// change what the core's own filter or enabled flag let through; tests of
// "nothing is logged" switch those and must restore them. Records of every
// thread are captured.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zy::testing {

struct LogRecord {
  std::string text;     // the record's message
  int severity = -1;    // attribute "Severity" (int); -1 when the record has none
  std::string channel;  // attribute "Channel" (std::string); empty when absent
};

class LogCapture {
 public:
  // Adds the capturing sink to the Boost.Log core (and, once per process, the
  // quiet default sink of installNullSink).
  LogCapture();
  // Removes the sink; records written afterwards are not kept.
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // A copy of the records captured so far, in the order they were written.
  std::vector<LogRecord> records() const;
  // Just their texts.
  std::vector<std::string> texts() const;
  void clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// installNullSink adds, once per process, a sink that accepts every record
// and drops it. Without any sink Boost.Log prints every record to the
// console; with this one, records are formatted (so logging code runs) and
// then discarded. It stays installed until the process ends.
void installNullSink();

}  // namespace zy::testing
