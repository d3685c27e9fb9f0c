#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "fl/filesystem/path.hpp"
#include "temp_install.hpp"

namespace {

namespace fs = std::filesystem;
using fl::filesystem::get_install_path;
using fl::filesystem::detail::to_filesystem;

// The test program loads the build's own library, so its installation root
// is the build tree.
TEST(InstallPathTest, BuildTreeIsTheRootOfTheLoadedLibrary) {
  const char* build = std::getenv("ZY_BUILD_DIR");
  ASSERT_NE(build, nullptr) << "run through ctest";
  EXPECT_EQ(to_filesystem(get_install_path()), fs::canonical(build).string());
}

// A copy of the library in another <root>/bin/linux64 answers with that root,
// though nothing but the loader tells it where it is.
TEST(InstallPathTest, CopiedLibraryAnswersWithItsOwnRoot) {
  zy::testing::TempInstall install({"libzyflfilesystem.so.0"});
  install.addProgram("children/zy_install_path_probe");
  const auto result = install.run("zy_install_path_probe");
  ASSERT_TRUE(result.exited) << result.err;
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, fs::canonical(install.root()).string());
}

}  // namespace
