// What becomes of a file the walk listed when it changes before it is
// opened: gone, replaced by a link or a pipe, no longer an ELF file, or its
// directory moved away. The walk and the examination are run step by step
// here, so that each change falls between the two.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "file_outcome.hpp"
#include "signed_files.hpp"
#include "test_pki.hpp"
#include "tree_walk.hpp"

namespace {

namespace fs = std::filesystem;
using zy::codesign::FileOutcome;
using Kind = FileOutcome::Kind;

TEST(TreeWalk, AListedFileChangedBeforeItIsOpened) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> change;
    bool allFiles;
    std::optional<Kind> expected;  // nothing: opened to be verified
  };
  const fs::path elf = zy::testing::signingSample();
  const Case cases[] = {
      {"unchanged", [](const fs::path&) {}, false, std::nullopt},
      {"removed", [](const fs::path& dir) { fs::remove(dir / "file"); }, false, Kind::Vanished},
      {"replaced by a symbolic link to an ELF file",
       [&](const fs::path& dir) {
         fs::remove(dir / "file");
         fs::create_symlink(elf, dir / "file");
       },
       false, Kind::SymbolicLink},
      {"replaced by a named pipe",
       [](const fs::path& dir) {
         fs::remove(dir / "file");
         ASSERT_EQ(::mkfifo((dir / "file").c_str(), 0600), 0);
       },
       true, Kind::OtherFile},
      {"rewritten as text",
       [](const fs::path& dir) {
         zy::testing::writeFile(dir / "file", std::string("\x7f"
                                                          "EL"));
       },
       false, Kind::NotElf},
      {"rewritten as text, with every file verified",
       [](const fs::path& dir) { zy::testing::writeFile(dir / "file", std::string("text")); }, true,
       std::nullopt},
      // Opened through the directory the walk holds, not through its name:
      // a link put where the directory was leads nowhere.
      {"its directory moved away and a link to elsewhere put in its place",
       [](const fs::path& dir) {
         fs::rename(dir, dir.string() + "-moved");
         fs::create_directory_symlink("/nonexistent", dir);
       },
       false, std::nullopt},
  };
  for (const Case& c : cases) {
    const zy::testing::TempDir temp;
    const fs::path dir = temp.path() / "tree";
    fs::create_directories(dir);
    fs::copy_file(elf, dir / "file");
    struct stat listed {};
    ASSERT_EQ(::stat((dir / "file").c_str(), &listed), 0);

    std::string problems;
    zy::codesign::TreeWalk walk(
        [&](const std::string& path, const std::string& message) { problems += path + message; });
    ASSERT_TRUE(walk.walk(dir.string())) << c.name;
    const std::optional<zy::codesign::FoundFile> found = walk.next();
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->path, dir.string() + "/file") << c.name;
    c.change(dir);
    const auto opened = zy::codesign::openWalked(*found, c.allFiles);
    if (c.expected) {
      ASSERT_TRUE(std::holds_alternative<Kind>(opened)) << c.name;
      EXPECT_EQ(std::get<Kind>(opened), *c.expected) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<zy::codesign::UniqueFd>(opened)) << c.name;
      // The file the walk listed, whatever its directory is called now.
      struct stat status {};
      ASSERT_EQ(::fstat(std::get<zy::codesign::UniqueFd>(opened).get(), &status), 0) << c.name;
      EXPECT_EQ(status.st_ino, listed.st_ino) << c.name;
    }
    EXPECT_FALSE(walk.next()) << c.name;
    EXPECT_EQ(problems, "") << c.name;
  }
}

TEST(TreeWalk, ANameThatIsNoDirectoryIsLeftToTheCaller) {
  const zy::testing::TempDir temp;
  const std::string file = temp.write("file", std::string("x")).string();
  zy::codesign::TreeWalk walk([](const std::string&, const std::string&) {});
  EXPECT_FALSE(walk.walk(file));
  EXPECT_FALSE(walk.walk((temp.path() / "missing").string()));
  EXPECT_FALSE(walk.next());
}

}  // namespace
