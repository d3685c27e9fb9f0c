// zycodesign exec: a properly codesigned program runs with its arguments
// and environment as given and its own exit status; anything else runs
// nothing and exits as env and timeout do (126, 127, 125).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "signed_files.hpp"
#include "signer_files.hpp"
#include "test_pki.hpp"
#include "tool_runner.hpp"

namespace {

namespace fs = std::filesystem;
using zy::testing::runTool;
using zy::testing::ToolResult;

// Builds the path of a helper program in the build tree. ZY_BUILD_DIR has to be set in the
// environment, because std::getenv returns null otherwise and no path can be made from null.
fs::path child(const std::string& name) {
  return fs::path(std::getenv("ZY_BUILD_DIR")) / "tests" / "children" / name;
}

// One signed program serves the whole suite. SetUpTestSuite signs it once and the tests share it,
// so a test that needs another mode or content has to work on its own copy, as the one for the
// missing execute permission does.
class ZycodesignExec : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zy::testing::TempDir();
    signer_ = new zy::testing::Hierarchy(zy::testing::makeHierarchy());
    // Built from the folder and the hierarchy made just above, so those two come first. Its root
    // file is the trust store that exec() passes.
    files_ = new zy::testing::SignerFiles(*dir_, "signer", *signer_);
    zy::testing::SignOptions options;
    options.input = child("zy_word_good");
    good_ = zy::testing::signCopy(*dir_, "good", *signer_, options).string();
    // Sets the mode to 0700, replacing what the copy had. Without the execute bit the tool ends
    // with 126 and "Permission denied", as a case below shows.
    fs::permissions(good_, fs::perms::owner_all);
  }
  static void TearDownTestSuite() {
    delete files_;
    delete signer_;
    delete dir_;
  }

  // Runs the exec command with the test's trust store and without pinning. The fixed options stand
  // before the test's own arguments because whatever follows FILE goes to the program, not to the
  // tool.
  static ToolResult exec(const std::vector<std::string>& args) {
    std::vector<std::string> line = {"exec", "--trust-store", files_->root, "--pinning", "skip"};
    line.insert(line.end(), args.begin(), args.end());
    return runTool(line);
  }

  static zy::testing::TempDir* dir_;
  static zy::testing::Hierarchy* signer_;
  static zy::testing::SignerFiles* files_;
  static std::string good_;
};
zy::testing::TempDir* ZycodesignExec::dir_ = nullptr;
zy::testing::Hierarchy* ZycodesignExec::signer_ = nullptr;
zy::testing::SignerFiles* ZycodesignExec::files_ = nullptr;
std::string ZycodesignExec::good_;

// argv[0] is FILE as given; options after FILE, "--" among them, are the
// program's; the environment passes; the program's status is the tool's.
TEST_F(ZycodesignExec, RunsTheProgramWithItsArgumentsAndStatus) {
  ::setenv("ZY_WORD_ENV", "passed", 1);
  ::setenv("ZY_WORD_EXIT", "7", 1);
  // The first "--" ends the tool's options and is dropped. The second comes after FILE, so it
  // reaches the program together with --help and --in-place, which the tool would otherwise take
  // for itself.
  const ToolResult ran = exec({"--", good_, "--help", "--", "--in-place", "x"});
  // Without a leading "--", FILE itself ends the tool's options, so -v still goes to the program.
  const ToolResult direct = exec({good_, "-v"});
  ::unsetenv("ZY_WORD_ENV");
  ::unsetenv("ZY_WORD_EXIT");
  EXPECT_EQ(ran.out, "good " + good_ + " --help -- --in-place x env=passed\n");
  EXPECT_EQ(ran.err.find("NOT properly codesigned"), std::string::npos) << ran.err;
  // The 7 comes from ZY_WORD_EXIT, which the program inherits and turns into its status.
  EXPECT_EQ(ran.exitCode, 7);
  EXPECT_EQ(direct.out, "good " + good_ + " -v env=passed\n");
}

// --max-snapshot sizes a snapshot, which --in-place does not take.
TEST_F(ZycodesignExec, WarnsOfASnapshotLimitThatHasNoEffect) {
  // Only the warning is checked here, not the status: a file held in place in the temporary folder
  // is refused, as the table below expects.
  const ToolResult ran = exec({"--in-place", "--max-snapshot", "1K", good_});
  // rfind from position 0 can match only at the very start, so 0 means that the warning is the
  // first thing on stderr.
  EXPECT_EQ(ran.err.rfind("zycodesign exec: warning: --max-snapshot has no effect with "
                          "--in-place, which takes no snapshot\n",
                          0),
            0u)
      << ran.err;
  const ToolResult snapshot = exec({"--max-snapshot", "1G", good_});
  EXPECT_EQ(snapshot.exitCode, 0) << snapshot.err;
  EXPECT_EQ(snapshot.err.find("warning: --max-snapshot"), std::string::npos) << snapshot.err;
}

// Each refusal has to leave stdout empty. The signed program prints a line whenever it runs, so an
// empty stdout shows that it was not started.
TEST_F(ZycodesignExec, NothingRunsUnlessProperlyCodesignedAndRunnable) {
  const std::string evil = dir_->path() / "evil";
  fs::copy_file(child("zy_word_evil"), evil);
  const std::string unrunnable = dir_->path() / "unrunnable";
  // The copy has the same bytes and so the same signature. The refusal must then name the
  // permission, not the signature.
  fs::copy_file(good_, unrunnable);
  fs::permissions(unrunnable, fs::perms::owner_read | fs::perms::owner_write);
  const std::string missing = dir_->path() / "missing";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // 126 stands for a file that is there but is not run, 127 for a missing file and 125 for a
    // wrong command line.
    int status;
    // The whole of stderr, compared exactly, so an additional line fails the case too.
    std::string err;
  };
  const Case cases[] = {
      {"not signed",
       {evil},
       126,
       evil + ": NOT properly codesigned (Invalid Binary: 15: the file is not signed)\n"
              "  file: failed (file.not-signed): Bundle is not signed\n"},
      {"missing",
       {missing, "x"},
       127,
       missing +
           ": NOT properly codesigned (Invalid Binary: 14: the file cannot be read)\n"
           "  file: failed (file.not-found): cannot open " +
           missing + ": No such file or directory\n"},
      {"no execute permission",
       {unrunnable},
       126,
       "zycodesign exec: " + unrunnable + ": Permission denied\n"},
      {"in place in the temporary folder",
       {"--in-place", good_},
       126,
       "zycodesign exec: " + good_ + ": cannot hold '" + good_ + "' in place: '" +
           fs::canonical(fs::temp_directory_path()).string() +
           "' is writable by others; only root and the calling user may be able to change a "
           "file run in place and the folders above it\n"},
      {"larger than the snapshot limit",
       {"--max-snapshot", "1K", good_},
       126,
       "zycodesign exec: " + good_ + ": the file is " + std::to_string(fs::file_size(good_)) +
           " bytes, more than the snapshot limit of 1024 bytes; a snapshot costs its size in "
           "memory (raise the limit, or hold the file in place)\n"},
      {"no FILE",
       {},
       125,
       "zycodesign exec: exec needs a FILE to run\n"
       "Try 'zycodesign exec --help' for more information.\n"},
      {"unknown option",
       {"--frob", good_},
       125,
       "zycodesign exec: unknown option '--frob'\n"
       "Try 'zycodesign exec --help' for more information.\n"},
      {"bad snapshot limit",
       {"--max-snapshot", "12X", good_},
       125,
       "zycodesign exec: --max-snapshot takes a size such as 64M or 2G (bytes, or K, M, G), "
       "not '12X'\nTry 'zycodesign exec --help' for more information.\n"},
  };
  for (const Case& c : cases) {
    const ToolResult result = exec(c.args);
    EXPECT_EQ(result.exitCode, c.status) << c.what;
    EXPECT_EQ(result.out, "") << c.what;
    EXPECT_EQ(result.err, c.err) << c.what;
  }
  // Calls runTool directly because exec() would already name a trust store that exists. A store
  // that cannot be read is the tool's own failure, hence 125 and not 126.
  const ToolResult noStore = runTool({"exec", "--trust-store", dir_->path() / "absent.pem", good_});
  EXPECT_EQ(noStore.exitCode, 125);
  EXPECT_EQ(noStore.out, "");
}

}  // namespace
