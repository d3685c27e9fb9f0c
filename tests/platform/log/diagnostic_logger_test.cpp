/*
 * Checks that the logger's records reach Boost.Log with the right text, severity and channel, and
 * that filters or a disabled core hold them back. A test writes through the logger and then reads
 * what the LogCapture object has collected. The Boost.Log core is shared by the whole process, so
 * the fixture resets what tests change there. Both isEnabled and the records actually captured are
 * checked, since the two must agree.
 */
#include <boost/log/core/core.hpp>
#include <boost/log/expressions.hpp>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log/diagnostic_logger.hpp"
#include "log_capture.hpp"

namespace {

namespace expr = boost::log::expressions;
using foundation::log::diagnostic_logger;

const std::string kChannel = "foundation::codesigning_verifier";

// Each test may switch the process-wide core; it is put back afterwards.
class DiagnosticLoggerTest : public ::testing::Test {
 protected:
  // The members, capture_ included, already exist when SetUp runs, so only the core's enabled
  // state is left to save here.
  void SetUp() override { wasEnabled_ = boost::log::core::get()->get_logging_enabled(); }
  void TearDown() override {
    // This removes whatever filter is set and does not bring back an earlier one. A filter left
    // behind would silently drop records in later tests.
    boost::log::core::get()->reset_filter();
    boost::log::core::get()->set_logging_enabled(wasEnabled_);
  }

  diagnostic_logger logger_{kChannel};
  zy::testing::LogCapture capture_;

 private:
  bool wasEnabled_ = true;
};

// The plain path: one write gives exactly one record, with the message text unchanged.
TEST_F(DiagnosticLoggerTest, RecordCarriesTextSeverityAndChannel) {
  EXPECT_EQ(logger_.channel(), kChannel);
  EXPECT_TRUE(logger_.isEnabled(512));
  logger_.write(512, "Invalid artifact: '1'");

  const auto records = capture_.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "Invalid artifact: '1'");
  EXPECT_EQ(records[0].severity, 512);
  EXPECT_EQ(records[0].channel, "foundation::codesigning_verifier");
}

TEST_F(DiagnosticLoggerTest, NativeLoggerWritesOnTheSameChannel) {
  // open_record returns an empty record when the core would drop it, and the condition then skips
  // the formatting.
  if (auto record = logger_.native().open_record(boost::log::keywords::severity = 512)) {
    boost::log::record_ostream stream(record);
    stream << "Invalid binary: '" << 14 << "' (path: '"
           << "/x"
           << "')";
    // The stream buffers its text, so it must be flushed before the record is pushed, or the
    // record could go out incomplete.
    stream.flush();
    logger_.native().push_record(std::move(record));
  }
  const auto records = capture_.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "Invalid binary: '14' (path: '/x')");
  EXPECT_EQ(records[0].severity, 512);
  EXPECT_EQ(records[0].channel, "foundation::codesigning_verifier");
}

TEST_F(DiagnosticLoggerTest, SeverityFilteredOutWritesNothing) {
  // The filter lets through severities below 512. So 256 is enabled, while 512, right on the
  // limit, and 640 are dropped.
  boost::log::core::get()->set_filter(expr::attr<int>("Severity") < 512);
  EXPECT_FALSE(logger_.isEnabled(512));
  EXPECT_TRUE(logger_.isEnabled(256));
  logger_.write(512, "dropped");
  logger_.write(640, "dropped too");
  EXPECT_TRUE(capture_.records().empty());
}

TEST_F(DiagnosticLoggerTest, ChannelFilteredOutWritesNothingOnThatChannel) {
  // Only this one channel is shut off. The second logger uses the same severity and still gets
  // through, which shows that the decision depends on the channel name.
  boost::log::core::get()->set_filter(expr::attr<std::string>("Channel") != kChannel);
  diagnostic_logger other("some::other_module");
  EXPECT_FALSE(logger_.isEnabled(512));
  EXPECT_TRUE(other.isEnabled(512));
  logger_.write(512, "dropped");
  other.write(512, "kept");
  EXPECT_EQ(capture_.texts(), std::vector<std::string>{"kept"});
}

TEST_F(DiagnosticLoggerTest, DisabledCoreWritesNothing) {
  boost::log::core::get()->set_logging_enabled(false);
  EXPECT_FALSE(logger_.isEnabled(512));
  logger_.write(512, "dropped");
  EXPECT_TRUE(capture_.records().empty());

  // The same logger object must work again once the core is switched on, so it may not remember
  // the earlier refusal.
  boost::log::core::get()->set_logging_enabled(true);
  logger_.write(512, "kept");
  EXPECT_EQ(capture_.texts(), std::vector<std::string>{"kept"});
}

// Asking whether a severity is enabled must have no side effect that a sink could see.
TEST_F(DiagnosticLoggerTest, ProbingDoesNotWriteARecord) {
  EXPECT_TRUE(logger_.isEnabled(512));
  EXPECT_TRUE(capture_.records().empty());
}

TEST_F(DiagnosticLoggerTest, CaptureEndsWithItsLifetime) {
  {
    // While both captures exist, each receives the record. After the inner one is gone, logging
    // goes on to the outer one alone.
    zy::testing::LogCapture inner;
    logger_.write(512, "both");
    EXPECT_EQ(inner.texts(), std::vector<std::string>{"both"});
  }
  logger_.write(512, "outer only");
  EXPECT_EQ(capture_.texts(), (std::vector<std::string>{"both", "outer only"}));
}

// One logger shared by several threads yields whole records, none lost.
TEST_F(DiagnosticLoggerTest, ConcurrentWritersProduceWholeRecords) {
  // Four threads with 200 records each, so 800 records must arrive.
  constexpr int kThreads = 4;
  constexpr int kRecordsEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kRecordsEach; ++i) {
        logger_.write(512, "thread " + std::to_string(t) + " record " + std::to_string(i));
      }
    });
  }
  for (auto& thread : threads) {
    // Records are read only after all writers have finished, so the count is final.
    thread.join();
  }
  const auto records = capture_.records();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads * kRecordsEach));
  // Holds the next expected record number of each thread. Records of different threads may
  // interleave freely, but within one thread the numbers must run 0, 1, 2 and so on. If "thread 2
  // record 5" arrives while next[2] is 4, a record was lost or overtaken.
  std::vector<int> next(kThreads, 0);
  for (const auto& record : records) {
    int t = -1;
    int i = -1;
    // Both numbers must parse, which a text mangled by another writer would be likely to break.
    // The range check after it has to come before t is used as an index.
    ASSERT_EQ(std::sscanf(record.text.c_str(), "thread %d record %d", &t, &i), 2) << record.text;
    ASSERT_TRUE(t >= 0 && t < kThreads) << record.text;
    EXPECT_EQ(i, next[t]++) << "records of one thread arrive in order";
    EXPECT_EQ(record.channel, kChannel);
  }
}

}  // namespace
