// zy::testing::TempInstall: a throw-away installation root
// <tmp>/bin/linux64/ filled with copies of the build's shared libraries, in
// which a test runs a child program. Tests of process-wide once-only state
// (default stores, escape-hatch marker, test-certificate library) use it:
// each child process starts fresh, and the library finds the temporary root
// through dladdr, because the files are real copies, not links into the
// build tree.
//
// The child program is an ordinary executable target that is NOT a
// GoogleTest program. It must load the copied libraries next to itself, so
// build it with $ORIGIN as its run path:
//
//   add_executable(stores_child stores_child.cpp)
//   zy_warnings(stores_child)
//   target_link_libraries(stores_child PRIVATE zycodesigning_verifier)
//   set_target_properties(stores_child PROPERTIES
//     BUILD_RPATH "$ORIGIN" BUILD_RPATH_USE_ORIGIN ON
//     RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/children")
//   add_dependencies(my_test stores_child)   # so the test finds it built
//
// and in the test:
//
//   zy::testing::TempInstall install;                       // copies bin/linux64/*.so*
//   install.addProgram("children/stores_child");            // from <build>/tests/
//   install.addFile("VerificationEscapeHatch.txt", "");     // a marker, if wanted
//   auto r = install.run("stores_child", {"--arg"}, {{"PROD_CODE_SIGNING", "1"}});
//   EXPECT_EQ(r.exitCode, 0) << r.err;
//
// Failures to prepare the root (missing build folder, copy errors) throw
// std::runtime_error; the folder is removed when the object is destroyed.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zy::testing {

struct ProcessResult {
  bool exited = false;    // true: ended through exit(); false: killed by a signal or timeout
  int exitCode = -1;      // exit status when exited
  int signal = 0;         // terminating signal when not exited
  bool timedOut = false;  // killed because it ran longer than the timeout
  std::string out;        // everything written to stdout
  std::string err;        // everything written to stderr
};

class TempInstall {
 public:
  // Copies every file of $ZY_BUILD_DIR/bin/linux64 whose name contains ".so"
  // (symbolic links between them are kept as links to the copies). That
  // includes the test-certificate library when the build made one; remove()
  // it where a test needs it absent.
  TempInstall();
  // Copies only the named files of $ZY_BUILD_DIR/bin/linux64 (no filter if
  // `names` holds "*.so*"). A name that is a link is copied as a link, and
  // the file it refers to is copied too.
  explicit TempInstall(const std::vector<std::string>& names);
  ~TempInstall();
  TempInstall(const TempInstall&) = delete;
  TempInstall& operator=(const TempInstall&) = delete;

  // <tmp>: the installation root.
  const std::filesystem::path& root() const { return root_; }
  // <tmp>/bin/linux64.
  std::filesystem::path binDir() const { return root_ / "bin" / "linux64"; }

  // Writes `content` as binDir()/name; returns the full path.
  std::filesystem::path addFile(const std::string& name, const std::string& content);
  // Copies `source` (any path) to binDir()/name (name defaults to the source's file name).
  std::filesystem::path addCopy(const std::filesystem::path& source, std::string name = {});
  // Copies $ZY_BUILD_DIR/tests/<relative> into binDir() and keeps it executable.
  std::filesystem::path addProgram(const std::string& relativeToTests);
  // Removes binDir()/name (e.g. to drop one library).
  void remove(const std::string& name);

  // Runs binDir()/program with `args`. The child's environment is `env`
  // alone unless `inheritEnvironment` is true, in which case `env` is laid
  // over this process's environment. stdin is /dev/null. After
  // `timeoutSeconds` the child is killed (timedOut = true).
  ProcessResult run(const std::string& program, const std::vector<std::string>& args = {},
                    const std::map<std::string, std::string>& env = {},
                    bool inheritEnvironment = false, int timeoutSeconds = 30) const;

  // $ZY_BUILD_DIR, or a runtime_error if unset.
  static std::filesystem::path buildDir();

 private:
  void copyFromBuild(const std::string& name);
  std::filesystem::path root_;
};

}  // namespace zy::testing
