// zycodesign verify over trees and file lists: what a walk verifies, skips
// and counts, the summary, the order of the results, and the names a list
// gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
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

enum class Kind {
  Signed,      // a properly signed ELF file
  Tampered,    // the same with a byte of its program headers changed
  Unsigned,    // an ELF file without a signature
  Text,        // not an ELF file
  Empty,       // an empty file
  Directory,   // an empty directory
  Link,        // a symbolic link to `target`
  Fifo,        // a named pipe
  Unreadable,  // a directory no one may open, holding a signed file
};

// One thing makeTree puts into a tree. `path` is relative to the tree's root, and missing parent
// directories are made on the way, so a case lists only its leaves. `target` matters only for
// Kind::Link; its default lets the other kinds be written as {"app", Kind::Signed}.
struct Entry {
  std::string path;
  Kind kind;
  std::string target = {};
};

// The lines of `text` that begin with `prefix`, without it.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 can match only at the start of the line, so a prefix found further
    // along does not count and the rest of the line is not searched.
    if (line.rfind(prefix, 0) == 0) {
      lines.push_back(line.substr(prefix.size()));
    }
  }
  return lines;
}

// The keys, the trust store and the two master files are made once for the suite and only copied
// from afterwards; each test builds its own tree from those copies. What a test changes is
// therefore confined to `root_`, which TearDown removes.
class ZycodesignTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zy::testing::TempDir();
    // The order matters: files_ is built from both the directory and the hierarchy, and the signed
    // copies are written into the directory too.
    signer_ = new zy::testing::Hierarchy(zy::testing::makeHierarchy());
    files_ = new zy::testing::SignerFiles(*dir_, "signer", *signer_);
    signed_ = zy::testing::signCopy(*dir_, "signed", *signer_).string();
    tampered_ = zy::testing::signCopy(*dir_, "tampered", *signer_).string();
    // The byte is changed after signing, so the file still carries a signature that no longer fits
    // its contents. That is what makes it fail as signature.mismatch and not as file.not-signed.
    zy::testing::flipByte(tampered_, 0x100);  // in the program headers
  }
  static void TearDownTestSuite() {
    delete files_;
    delete signer_;
    delete dir_;
  }
  void TearDown() override {
    // Closed directories get their permissions back first, since remove_all has to list a
    // directory to empty it and could not do so for an ordinary user.
    for (const fs::path& closed : closed_) {
      fs::permissions(closed, fs::perms::owner_all);
    }
    closed_.clear();
    // An empty `root_` means there is no tree: the test made none, or it has already called
    // TearDown itself. This makes a second call harmless.
    if (!root_.empty()) {
      fs::remove_all(root_);
      root_.clear();
    }
  }

  // Builds the tree of `entries` in a fresh directory and returns its path.
  std::string makeTree(const std::vector<Entry>& entries) {
    // The number sets apart the trees of one test. googletest makes a new fixture object for each
    // test, so the count starts again at tree-0, which is free because the previous test's tree
    // has been removed.
    root_ = dir_->path() / ("tree-" + std::to_string(trees_++));
    fs::create_directories(root_);
    for (const Entry& entry : entries) {
      const fs::path at = root_ / entry.path;
      fs::create_directories(at.parent_path());
      switch (entry.kind) {
        case Kind::Signed:
          fs::copy_file(signed_, at);
          break;
        case Kind::Tampered:
          fs::copy_file(tampered_, at);
          break;
        case Kind::Unsigned:
          fs::copy_file(zy::testing::signingSample(), at);
          break;
        case Kind::Text:
          zy::testing::writeFile(at, std::string("#!/bin/sh\necho not an ELF file\n"));
          break;
        case Kind::Empty:
          zy::testing::writeFile(at, std::string());
          break;
        case Kind::Directory:
          fs::create_directories(at);
          break;
        case Kind::Link:
          // The target is stored as written and need not exist, which is how "dangling" and "loop"
          // can be made. A relative target is resolved from the link's own directory: "sub/up" to
          // ".." leads back to the tree's root, so following it would walk in circles.
          fs::create_symlink(entry.target, at);
          break;
        case Kind::Fifo:
          // This is EXPECT and not ASSERT because makeTree returns a value, and ASSERT can only be
          // used in functions returning void.
          EXPECT_EQ(::mkfifo(at.c_str(), 0600), 0);
          break;
        case Kind::Unreadable:
          fs::create_directories(at);
          // The file has to be copied in before the permissions go, as nothing can be created in
          // the directory afterwards. The path is then noted in `closed_` so that TearDown can
          // open it again.
          fs::copy_file(signed_, at / "app");
          fs::permissions(at, fs::perms::none);
          closed_.push_back(at);
          break;
      }
    }
    return root_.string();
  }

  // verify ARGS... against the test root, without pinning. As root, the
  // tool runs without the capabilities that let it open any directory, so
  // that a directory's permissions count as they do for others.
  static ToolResult verify(std::vector<std::string> args, const fs::path& input = {}) {
    // These go in front of the caller's arguments, so the subcommand comes first and whatever a
    // test passes, options or files, follows it.
    args.insert(args.begin(), {"verify", "--pinning", "skip", "--trust-store", files_->root});
    if (::geteuid() != 0) {
      return runTool(args, {}, input);
    }
    // setpriv becomes the program that is run, and the tool's path its first operand, giving
    // setpriv --bounding-set=... TOOL verify --pinning skip and so on. A program root executes
    // gains no capability outside the bounding set, so the tool starts without these two. Without
    // this the "closed" directory would be readable in a run as root.
    args.insert(args.begin(),
                {"--bounding-set=-dac_override,-dac_read_search", zy::testing::toolPath()});
    return runTool(args, "/usr/bin/setpriv", input);
  }

  // The first line of each result, the walked directory's path cut off.
  static std::vector<std::string> verdicts(const ToolResult& result, const std::string& root) {
    std::vector<std::string> lines;
    // The prefix includes the slash, so what remains is a path relative to the tree, such as
    // "lib/old: NOT properly codesigned ...". Output lines that do not begin with the root are
    // dropped.
    for (const std::string& line : linesStartingWith(result.out, root + "/")) {
      lines.push_back(line);
    }
    return lines;
  }
  // The tool's own lines on standard error, the time taken written as T and
  // the walked directory as ROOT; warnings about the built-in stores left out.
  static std::vector<std::string> complaints(const ToolResult& result, const std::string& root) {
    std::vector<std::string> lines;
    for (std::string line : linesStartingWith(result.err, "zycodesign verify: ")) {
      if (line.rfind("warning: ", 0) == 0) {
        continue;
      }
      // The pattern insists on two decimals, so " in 0.03 s:" becomes " in T s:" while a time in
      // another format stays as it is and fails the comparison.
      line = std::regex_replace(line, std::regex(" in [0-9]+\\.[0-9]{2} s:"), " in T s:");
      // Replaces each occurrence, searching from the start again every time. It ends because
      // "ROOT" holds no slash and so can never contain the path just replaced; `root` must not be
      // empty, or find would succeed forever.
      for (std::size_t at; (at = line.find(root)) != std::string::npos;) {
        line.replace(at, root.size(), "ROOT");
      }
      lines.push_back(line);
    }
    return lines;
  }

  static zy::testing::TempDir* dir_;
  static zy::testing::Hierarchy* signer_;
  static zy::testing::SignerFiles* files_;
  static std::string signed_;
  static std::string tampered_;
  fs::path root_;
  std::vector<fs::path> closed_;
  int trees_ = 0;
};
zy::testing::TempDir* ZycodesignTree::dir_ = nullptr;
zy::testing::Hierarchy* ZycodesignTree::signer_ = nullptr;
zy::testing::SignerFiles* ZycodesignTree::files_ = nullptr;
std::string ZycodesignTree::signed_;
std::string ZycodesignTree::tampered_;

TEST_F(ZycodesignTree, WhatAWalkVerifiesSkipsAndCounts) {
  // One tree, the extra options for walking it, and everything the run should report. `complaints`
  // is compared in the order printed, unlike `verdicts`, which are sorted first.
  struct Case {
    const char* name;
    std::vector<Entry> tree;
    std::vector<std::string> options;
    std::vector<std::string> verdicts;  // sorted
    std::vector<std::string> complaints;
    int exitCode;
  };
  // The counts follow from the trees. In the first, four of the seven entries are ELF files and
  // get verified, README and the empty file are skipped as not ELF, and the empty directory is
  // counted nowhere. In the second, "to-tampered" leads to a bad file, yet the exit code is 0
  // because links are not followed. In the third, the one file verified passes, but the unreadable
  // directory alone makes the exit code 1, and the signed file inside it appears in no count.
  const Case cases[] = {
      {"nested directories, files that are not ELF files",
       {{"app", Kind::Signed},
        {"lib/x86_64/libz.so", Kind::Signed},
        {"lib/x86_64/deep/er/tool", Kind::Tampered},
        {"lib/old", Kind::Unsigned},
        {"share/doc/README", Kind::Text},
        {"share/empty", Kind::Empty},
        {"share/nothing", Kind::Directory}},
       {},
       {"app: properly codesigned",
        "lib/old: NOT properly codesigned (Invalid Binary: 15: the file is not signed)",
        "lib/x86_64/deep/er/tool: NOT properly codesigned (Error 1: the signature does not verify)",
        "lib/x86_64/libz.so: properly codesigned"},
       {"4 files verified in T s: 2 passed, 2 failed (1 file.not-signed, 1 signature.mismatch)",
        "skipped 2 entries: 2 not ELF files"},
       1},
      {"symbolic links to files, to directories, in a loop and to nothing",
       {{"app", Kind::Signed},
        {"sub/tool", Kind::Signed},
        {"to-app", Kind::Link, "app"},
        {"to-sub", Kind::Link, "sub"},
        {"to-tampered", Kind::Link, tampered_},
        {"sub/up", Kind::Link, ".."},
        {"loop", Kind::Link, "loop"},
        {"dangling", Kind::Link, "not-there"}},
       {},
       {"app: properly codesigned", "sub/tool: properly codesigned"},
       {"2 files verified in T s: 2 passed, 0 failed",
        "skipped 6 entries: 6 symbolic links (not followed)"},
       0},
      {"a directory that cannot be opened",
       {{"open/app", Kind::Signed}, {"closed", Kind::Unreadable}},
       {},
       {"open/app: properly codesigned"},
       {"ROOT/closed: cannot open the directory: Permission denied",
        "1 file verified in T s: 1 passed, 0 failed", "1 directory could not be read"},
       1},
      {"special files",
       {{"app", Kind::Signed}, {"pipe", Kind::Fifo}},
       {},
       {"app: properly codesigned"},
       {"1 file verified in T s: 1 passed, 0 failed", "skipped 1 entry: 1 special file"},
       0},
      {"every regular file verified with --all-files",
       {{"app", Kind::Signed}, {"doc/README", Kind::Text}, {"pipe", Kind::Fifo}},
       {"--all-files"},
       {"app: properly codesigned",
        "doc/README: NOT properly codesigned (Invalid Binary: 14: the file cannot be read)"},
       {"2 files verified in T s: 1 passed, 1 failed (1 file.not-elf)",
        "skipped 1 entry: 1 special file"},
       1},
      {"names with a newline (shown escaped) and bytes that are not UTF-8",
       {{"new\nline", Kind::Signed},
        {"tab\there/app", Kind::Tampered},
        {"not-utf8-\xff\xfe/\xc0\xaf", Kind::Signed}},
       {},
       {"new\\nline: properly codesigned", "not-utf8-\xff\xfe/\xc0\xaf: properly codesigned",
        "tab\\there/app: NOT properly codesigned (Error 1: the signature does not verify)"},
       {"3 files verified in T s: 2 passed, 1 failed (1 signature.mismatch)"},
       1},
      {"an empty directory", {}, {}, {}, {"0 files verified in T s: 0 passed, 0 failed"}, 0},
  };
  for (const Case& c : cases) {
    const std::string root = makeTree(c.tree);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--jobs", "3", "-r", root});
    const ToolResult result = verify(args);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.out << result.err;
    std::vector<std::string> found = verdicts(result, root);
    // Directories list their entries in an order that depends on the file system, so this test
    // compares sorted results; the order itself is checked in the next test.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.verdicts) << c.name << "\n" << result.out;
    EXPECT_EQ(complaints(result, root), c.complaints) << c.name << "\n" << result.err;
    // makeTree overwrites `root_`, so each tree has to be removed before the next is built; the
    // fixture's own TearDown would remove only the last one.
    TearDown();
  }
}

TEST_F(ZycodesignTree, ResultsComeInTheOrderTheWalkFindsThem) {
  // Wide and deep enough that the threads finish out of order; the order is
  // the one a depth-first walk of the directories as they list their
  // entries gives (here libstdc++'s), whatever finishes first.
  std::vector<Entry> tree;
  for (const char* dir : {"a", "b/c", "b/d/e", "f"}) {
    // Four directories of six files make 24, and i % 3 == 1 picks file1 and file4 in each, so 8
    // are tampered and 16 signed. Mixing them shows a verdict attached to the wrong file as well
    // as a wrong order.
    for (int i = 0; i < 6; ++i) {
      tree.push_back({std::string(dir) + "/file" + std::to_string(i),
                      i % 3 == 1 ? Kind::Tampered : Kind::Signed});
    }
  }
  const std::string root = makeTree(tree);
  std::vector<std::string> walked;
  // The expected order is read from the same tree on disk and deliberately not sorted. The
  // iterator enters a directory as soon as it meets it, before going on to the entries listed
  // after it.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      const std::string name = entry.path().filename().string();
      const bool tampered = name == "file1" || name == "file4";
      walked.push_back(entry.path().lexically_relative(root).string() +
                       (tampered
                            ? ": NOT properly codesigned (Error 1: the signature does not verify)"
                            : ": properly codesigned"));
    }
  }
  const ToolResult result = verify({"--jobs", "8", "-r", root});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(verdicts(result, root), walked);
}

TEST_F(ZycodesignTree, JsonLinesEndWithTheSummaryOnlyWhenAsked) {
  const std::string root =
      makeTree({{"app", Kind::Signed}, {"bad", Kind::Tampered}, {"README", Kind::Text}});
  const ToolResult plain = verify({"--json", "-r", root});
  EXPECT_EQ(plain.exitCode, 1);
  // Two lines for three files: one each for "app" and "bad", and none for README, which the walk
  // skips.
  EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'), 2) << plain.out;
  EXPECT_EQ(plain.out.find("\"summary\""), std::string::npos) << plain.out;

  const ToolResult summarized = verify({"--json", "--summary", "-r", root});
  EXPECT_EQ(summarized.exitCode, 1);
  const std::string& out = summarized.out;
  // Takes the last line with its newline. The search starts at size() - 2 to step over the final
  // newline: in "a\nb\n" it finds index 1, and the line is "b\n". If there is only one line, npos
  // + 1 is 0 and the whole output is taken.
  const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
  EXPECT_EQ(std::regex_replace(last, std::regex("\"seconds\":[0-9.e-]+"), "\"seconds\":S"),
            "{\"summary\":{\"verified\":2,\"passed\":1,\"failed\":1,"
            "\"failedByReason\":{\"signature.mismatch\":1},"
            "\"skipped\":{\"notElf\":1,\"symbolicLinks\":0,\"otherFiles\":0,\"vanished\":0,"
            "\"loops\":0},\"unreadableDirectories\":0,\"seconds\":S},\"schemaVersion\":1}\n");
  // With the summary cut off, the output must equal the plain run's byte for byte, so --summary
  // may add a line but not alter or reorder the results.
  EXPECT_EQ(summarized.out.substr(0, summarized.out.size() - last.size()), plain.out);
}

TEST_F(ZycodesignTree, FileListsByLineAndByNul) {
  const std::string root = makeTree({{"app", Kind::Signed},
                                     {"two\nlines", Kind::Signed},
                                     {"bad", Kind::Tampered},
                                     {"README", Kind::Text},
                                     {"sub/tool", Kind::Signed}});
  const std::string a = root + "/app";
  const std::string twoLines = root + "/two\nlines";
  struct Case {
    const char* name;
    std::string list;
    std::vector<std::string> options;
    // Not sorted before the comparison: results must follow the list, as with "bad" ahead of
    // README in the first case.
    std::vector<std::string> verdicts;  // in order
    int exitCode;
  };
  // README is verified here and fails, although a walk would skip it: a file named in the list is
  // not passed over for not being ELF. In the second case '\0' is appended as a character; as a
  // string literal it would add nothing.
  const Case cases[] = {
      {"one per line, empty lines skipped, the last without a newline",
       a + "\n\n" + root + "/bad\n" + root + "/README",
       {},
       {"app: properly codesigned",
        "bad: NOT properly codesigned (Error 1: the signature does not verify)",
        "README: NOT properly codesigned (Invalid Binary: 14: the file cannot be read)"},
       1},
      {"NUL-separated, a name holding a newline",
       twoLines + '\0' + a + '\0',
       {"-0"},
       {"two\\nlines: properly codesigned", "app: properly codesigned"},
       0},
      {"a directory in the list walked with -r",
       root + "/sub\n" + a + "\n",
       {"-r"},
       {"sub/tool: properly codesigned", "app: properly codesigned"},
       0},
  };
  for (const Case& c : cases) {
    const std::string list = dir_->write("list", c.list).string();
    // Each list is read twice with the same expected results, once by its path and once through
    // standard input, which the name "-" stands for.
    for (const bool fromStdin : {false, true}) {
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {"--files-from", fromStdin ? "-" : list});
      const ToolResult result = verify(args, fromStdin ? fs::path(list) : fs::path());
      EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.err;
      EXPECT_EQ(verdicts(result, root), c.verdicts) << c.name << " " << fromStdin;
    }
  }
  // The operands come first.
  const std::string list = dir_->write("list", a + "\n").string();
  // The option stands before the operand on the command line, yet the operand's result is expected
  // first, so the order does not come from the position of the arguments.
  const ToolResult both = verify({"--files-from", list, root + "/bad"});
  EXPECT_EQ(verdicts(both, root),
            (std::vector<std::string>{
                "bad: NOT properly codesigned (Error 1: the signature does not verify)",
                "app: properly codesigned"}));
}

TEST_F(ZycodesignTree, UsageAndSetUpErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // `signed_` is a good file, so in the first two cases only the option lacking its partner can
  // cause the error. "no-list" is never created.
  const Case cases[] = {
      {{"-0", signed_}, "--null needs --files-from"},
      {{"--all-files", signed_}, "--all-files needs --recursive"},
      {{"-r"}, "verify needs at least one file"},
      {{"--files-from", (dir_->path() / "no-list").string()}, "cannot read the file list"},
  };
  for (const Case& c : cases) {
    const ToolResult result = verify(c.args);
    // Exit code 2 keeps these errors apart from 1, which the tests above expect when a file fails
    // verification. Standard output must stay empty, so no result is printed before the error.
    EXPECT_EQ(result.exitCode, 2) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "") << c.message;
  }
}

TEST_F(ZycodesignTree, ProgressOnlyWhenForcedOutsideATerminal) {
  const std::string root = makeTree({{"app", Kind::Signed}});
  const ToolResult quiet = verify({"-r", root});
  EXPECT_EQ(quiet.err.find("progress"), std::string::npos) << quiet.err;
  const ToolResult forced = verify({"--progress", "-r", root});
  EXPECT_EQ(forced.exitCode, 0);
  const std::vector<std::string> lines = linesStartingWith(forced.err, "progress: ");
  // ASSERT stops the test here if the count is wrong, because lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u) << forced.err;
  // The rate depends on the machine, so ", 37/s: " becomes ", N/s: "; the count and the path of
  // the file are compared exactly.
  EXPECT_EQ(std::regex_replace(lines[0], std::regex(", [0-9]+/s: "), ", N/s: "),
            "1 file done, N/s: " + root + "/app");
}

}  // namespace
