// TempInstall builds a real installation root: the child finds it through
// dladdr in the copied file-system library, and sees only the environment
// it is given.
#include "temp_install.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

namespace zy::testing {
namespace {

namespace fs = std::filesystem;

TEST(TempInstall, ChildFindsTheTemporaryRoot) {
  fs::path root;
  {
    TempInstall install;
    root = install.root();
    EXPECT_TRUE(fs::is_regular_file(install.binDir() / "libzyflfilesystem.so.0"));
    // The unversioned name stays a link to the local copy, not to the build.
    ASSERT_TRUE(fs::is_symlink(install.binDir() / "libzyflfilesystem.so"));
    EXPECT_FALSE(fs::read_symlink(install.binDir() / "libzyflfilesystem.so").has_parent_path());

    install.addProgram("children/zy_support_child");
    ProcessResult r = install.run("zy_support_child", {"3"}, {{"ZY_CHILD_MARKER", "m1"}});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(r.out, "install=" + root.string() + "\nmarker=m1\nhome=unset\n");
    EXPECT_EQ(r.err, "args=1\n");

    ProcessResult inherited = install.run("zy_support_child", {}, {}, true);
    EXPECT_EQ(inherited.exitCode, 0);
    EXPECT_NE(inherited.out.find("marker=(unset)\n"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(root));
}

TEST(TempInstall, SelectedFilesTimeoutAndMissingProgram) {
  TempInstall install({"libzyflfilesystem.so"});
  EXPECT_TRUE(fs::exists(install.binDir() / "libzyflfilesystem.so"));
  EXPECT_FALSE(fs::exists(install.binDir() / "libzyfllog.so"));
  install.addFile("VerificationEscapeHatch.txt", "");
  EXPECT_TRUE(fs::exists(install.binDir() / "VerificationEscapeHatch.txt"));

  install.addProgram("children/zy_support_child");
  ProcessResult slow = install.run("zy_support_child", {"0", "sleep"}, {}, false, 1);
  EXPECT_TRUE(slow.timedOut);
  EXPECT_FALSE(slow.exited);
  EXPECT_EQ(slow.signal, SIGKILL);

  ProcessResult missing = install.run("no_such_program");
  EXPECT_EQ(missing.exitCode, 127);
  EXPECT_THROW(TempInstall({"libnot_there.so"}), std::runtime_error);
}

}  // namespace
}  // namespace zy::testing
