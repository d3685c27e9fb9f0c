// The exported surface of libzycodesigning_verifier.so, as one list: every
// defined dynamic symbol of namespace foundation::codesigning_verifier must
// match a row, and every required row must match at least one symbol.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

// Checks the exported surface of the shared library from both sides. The symbols that nm prints
// are demangled, reduced by subjectOf to the part starting with the entity's name, and kept when
// inLibraryNamespace accepts them; the expected surface is a table of these rows, each holding a
// regex. One fixture loads both lists once per suite, then its tests walk them in opposite
// directions: each symbol needs a row, and each required row needs a symbol. The parsing helpers
// have a test of their own that needs no library.
struct SurfaceRow {
  const char* what;
  // Used with regex_search, which finds a match at any position, so the leading ^ ties it to the
  // start of the symbol. Without a closing $ it accepts whatever follows: a pattern ending in
  // "ErrorCode::" admits every member of that class.
  std::string pattern;  // ECMAScript regex over the symbol (see subjectOf)
  // False means the row only permits matching symbols and may match none; true means it permits
  // them and also fails the test when nothing matches.
  bool required;
};

// Serves both as a regex fragment in the rows and as a plain prefix in inLibraryNamespace. That
// works because it holds no character with a special meaning in a regex.
const std::string kNs = "foundation::codesigning_verifier::";
// Spelled as the demangler prints it, allocator and the blank between closing brackets included,
// since the patterns match that text literally. The rows add " >" after it to close the outer
// template.
const std::string kVector = "std::vector<unsigned char, std::allocator<unsigned char> >";

// Many classes have a broad optional row for their members next to narrow required rows. The broad
// one lets a new member through without an edit here, while the required ones notice when a
// particular member disappears. A new free function or class has no such cover and needs its own
// row.
std::vector<SurfaceRow> exportedSurface() {
  std::vector<SurfaceRow> rows = {
      // Error codes and the exception.
      {"ErrorCode members", "^" + kNs + "ErrorCode::", false},
      {"ErrorCode debug text", "^" + kNs + "ErrorCode::internalZYDebugMessage", true},
      {"ErrorCode ==", "^" + kNs + R"(operator==\(.*ErrorCode const&.*ErrorCode const&\))", true},
      {"ErrorCode !=", "^" + kNs + R"(operator!=\(.*ErrorCode const&.*ErrorCode const&\))", true},
      {"ErrorMap instances", "^" + kNs + R"(ErrorMap<(-1|[0-9]|1[0-9]|2[01]|10[1-7])>::)", false},
      {"CodesigningException members", "^" + kNs + "CodesigningException::", false},
      {"CodesigningException constructor",
       "^" + kNs + R"(CodesigningException::CodesigningException\(std::)", true},
      {"CodesigningException copy", "^" + kNs + "CodesigningException::operator=", true},
      {"CodesigningException code", "^" + kNs + "CodesigningException::getErrorCode", true},
      {"CodesigningException message", "^" + kNs + "CodesigningException::getErrorMessage", true},
      {"CodesigningException typeinfo",
       "^(typeinfo|typeinfo name|vtable) for " + kNs + "CodesigningException$", false},
      {"CodesigningException typeinfo (required)", "^typeinfo for " + kNs + "CodesigningException$",
       true},
      // Status and options.
      {"status members", "^" + kNs + "CodesigningVerificationStatus::", false},
      {"status isProperlyCodesigned",
       "^" + kNs + "CodesigningVerificationStatus::isProperlyCodesigned", true},
      {"status getErrorCode", "^" + kNs + "CodesigningVerificationStatus::getErrorCode", true},
      {"status getErrorMessage", "^" + kNs + "CodesigningVerificationStatus::getErrorMessage",
       true},
      {"status results",
       "^" + kNs + "CodesigningVerificationStatus::getCertificateValidationResults", true},
      {"options members", "^" + kNs + "CodesigningVerificationOptions::", false},
      {"options constructor",
       "^" + kNs + "CodesigningVerificationOptions::CodesigningVerificationOptions", true},
      {"options getters", "^" + kNs + "CodesigningVerificationOptions::getDigestMethod", true},
      // Fingerprint store.
      {"FingerprintStore members", "^" + kNs + "FingerprintStore::", false},
      {"FingerprintStore constructor", "^" + kNs + R"(FingerprintStore::FingerprintStore\(\))",
       true},
      {"FingerprintStore skip store",
       "^" + kNs + "FingerprintStore::makeSkipVerificationFingerprintStore", true},
      {"FingerprintStore add", "^" + kNs + "FingerprintStore::addFingerprint", true},
      {"FingerprintStore contains", "^" + kNs + "FingerprintStore::containsFingerprint", true},
      {"skip-store exception members",
       "^" + kNs + "SkipVerificationFingerprintStoreException::", false},
      {"skip-store exception typeinfo",
       "^(typeinfo|typeinfo name|vtable) for " + kNs + "SkipVerificationFingerprintStoreException$",
       false},
      {"skip-store exception typeinfo (required)",
       "^typeinfo for " + kNs + "SkipVerificationFingerprintStoreException$", true},
      // Pinning.
      {"IPinningStrategy members", "^" + kNs + "IPinningStrategy::", false},
      {"IPinningStrategy typeinfo and vtable",
       "^(typeinfo|typeinfo name|vtable) for " + kNs + "IPinningStrategy$", false},
      {"IPinningStrategy typeinfo (required)", "^typeinfo for " + kNs + "IPinningStrategy$", true},
      {"IPinningStrategy vtable (required)", "^vtable for " + kNs + "IPinningStrategy$", true},
      {"PinningID typeinfo", "^(typeinfo|typeinfo name) for " + kNs + "PinningID$", false},
      {"PinningVerifier members", "^" + kNs + "PinningVerifier::", false},
      {"PinningVerifier constructor", "^" + kNs + "PinningVerifier::PinningVerifier", true},
      {"PinningVerifier verify", "^" + kNs + R"(PinningVerifier::verify\()", true},
      {"createPinningVerifier", "^" + kNs + R"(createPinningVerifier\()", true},
      {"usingFingerprintEscapeHatch", "^" + kNs + R"(usingFingerprintEscapeHatch\(\))", true},
      // Verification entry points.
      {"verify vector, pinning verifier",
       "^" + kNs + "verify<" + kVector + R"( >\(.*PinningVerifier const&, )", true},
      {"verify vector, fingerprint store",
       "^" + kNs + "verify<" + kVector + R"( >\(.*FingerprintStore const&, )", true},
      {"verify stream, pinning verifier",
       "^" + kNs +
           R"(verify<std::(basic_istream<char, std::char_traits<char> >|istream)>\(.*PinningVerifier const&, )",
       true},
      {"verify stream, fingerprint store",
       "^" + kNs +
           R"(verify<std::(basic_istream<char, std::char_traits<char> >|istream)>\(.*FingerprintStore const&, )",
       true},
      {"verifyCodesignedBinary, pinning verifier",
       "^" + kNs + R"(verifyCodesignedBinary\(.*PinningVerifier const&)", true},
      {"verifyCodesignedBinary, fingerprint store",
       "^" + kNs + R"(verifyCodesignedBinary\(.*FingerprintStore const&)", true},
      {"getSignatureMethod", "^" + kNs + R"(getSignatureMethod\()", true},
      // Reports.
      {"reportCodesignedBinary, pinning verifier",
       "^" + kNs + R"(reportCodesignedBinary\(.*PinningVerifier const&)", true},
      {"reportCodesignedBinary, fingerprint store",
       "^" + kNs + R"(reportCodesignedBinary\(.*FingerprintStore const&)", true},
      {"reportSignedData vector, pinning verifier",
       "^" + kNs + "reportSignedData<" + kVector + R"( >\(.*PinningVerifier const&, )", true},
      {"reportSignedData vector, fingerprint store",
       "^" + kNs + "reportSignedData<" + kVector + R"( >\(.*FingerprintStore const&, )", true},
      {"reportSignedData stream, pinning verifier",
       "^" + kNs +
           R"(reportSignedData<std::(basic_istream<char, std::char_traits<char> >|istream)>\(.*PinningVerifier const&, )",
       true},
      {"reportSignedData stream, fingerprint store",
       "^" + kNs +
           R"(reportSignedData<std::(basic_istream<char, std::char_traits<char> >|istream)>\(.*FingerprintStore const&, )",
       true},
      // Verification policies.
      {"VerificationPolicy members", "^" + kNs + "VerificationPolicy::", false},
      {"VerificationPolicy fromFile", "^" + kNs + R"(VerificationPolicy::fromFile\()", true},
      {"VerificationPolicy fromText", "^" + kNs + R"(VerificationPolicy::fromText\()", true},
      {"VerificationPolicy digest", "^" + kNs + R"(VerificationPolicy::digest)", true},
      {"OCSP responses added to a policy",
       "^" + kNs + R"(withOcspResponses\(.*VerificationPolicy const&)", true},
      {"PolicyError members", "^" + kNs + "PolicyError::", false},
      {"PolicyError typeinfo", "^(typeinfo|typeinfo name|vtable) for " + kNs + "PolicyError$",
       false},
      {"PolicyError typeinfo (required)", "^typeinfo for " + kNs + "PolicyError$", true},
      {"verifyCodesignedBinary, policy",
       "^" + kNs + R"(verifyCodesignedBinary\(.*VerificationPolicy const&)", true},
      {"reportCodesignedBinary, policy",
       "^" + kNs + R"(reportCodesignedBinary\(.*VerificationPolicy const&)", true},
      {"verify vector, policy",
       "^" + kNs + "verify<" + kVector + R"( >\(.*VerificationPolicy const&, )", true},
      {"verify stream, policy",
       "^" + kNs +
           R"(verify<std::(basic_istream<char, std::char_traits<char> >|istream)>\(.*VerificationPolicy const&, )",
       true},
      {"reportSignedData vector, policy",
       "^" + kNs + "reportSignedData<" + kVector + R"( >\(.*VerificationPolicy const&, )", true},
      {"reportSignedData stream, policy",
       "^" + kNs +
           R"(reportSignedData<std::(basic_istream<char, std::char_traits<char> >|istream)>\(.*VerificationPolicy const&, )",
       true},
      // Verified files.
      {"VerifiedFile members", "^" + kNs + "VerifiedFile::", false},
      {"VerifiedFile open, path", "^" + kNs + R"(VerifiedFile::open\(fl::filesystem::)", true},
      {"VerifiedFile open, descriptor", "^" + kNs + R"(VerifiedFile::open\(int, )", true},
      {"VerifiedFile exec", "^" + kNs + R"(VerifiedFile::exec\()", true},
      {"VerifiedFile dlopen", "^" + kNs + R"(VerifiedFile::dlopen\(int\) const)", true},
      {"VerifiedFile report", "^" + kNs + R"(VerifiedFile::report\(\) const)", true},
      {"VerifiedFile typeinfo", "^(typeinfo|typeinfo name) for " + kNs + "VerifiedFile(Mode)?$",
       false},
      {"VerifiedFileError typeinfo",
       "^(typeinfo|typeinfo name|vtable) for " + kNs + "VerifiedFileError$", false},
      {"VerifiedFileError typeinfo (required)", "^typeinfo for " + kNs + "VerifiedFileError$",
       true},
      // Default stores.
      {"defaultZYRootTrustStore", "^" + kNs + R"(defaultZYRootTrustStore\(\))", true},
      {"defaultZYBinaryRootTrustStore", "^" + kNs + R"(defaultZYBinaryRootTrustStore\(\))", true},
      {"defaultZYFingerprintStore", "^" + kNs + R"(defaultZYFingerprintStore\(\))", true},
      {"defaultZYBinaryFingerprintStore", "^" + kNs + R"(defaultZYBinaryFingerprintStore\(\))",
       true},
  };
  // Each of the 30 ErrorMap instances: -1, 0 to 21, 101 to 107 (none for 22).
  std::vector<int> errorMaps = {-1};
  // Both bounds are inclusive. The numbers must agree with the alternatives in the "ErrorMap
  // instances" row above, which permits the other members of the same instances.
  for (int n = 0; n <= 21; ++n) {
    errorMaps.push_back(n);
  }
  for (int n = 101; n <= 107; ++n) {
    errorMaps.push_back(n);
  }
  // Two required rows per instance, so 60 rows for the 30 numbers. For -1 the first pattern ends
  // in "ErrorMap<-1>::ErrorMap\(\)"; the closing bracket after the number keeps 1 from matching 10
  // or 101.
  for (int n : errorMaps) {
    const std::string type = "ErrorMap<" + std::to_string(n) + ">";
    rows.push_back({"an ErrorMap constructor", "^" + kNs + type + "::" + R"(ErrorMap\(\))", true});
    rows.push_back({"an ErrorMap check",
                    "^" + kNs + type + "::" + R"(checkErrorCodeHasErrorString\(\) const)", true});
  }
  return rows;
}

// The symbol without its return type (template functions print one), so
// that it starts with the entity's qualified name or with "typeinfo for" and
// the like.
std::string subjectOf(const std::string& symbol) {
  // These names contain blanks outside any bracket, so the scan below would take "typeinfo for "
  // for a return type and cut it off. They are returned whole because the typeinfo and vtable rows
  // match on the prefix. Keep this list equal to the one in inLibraryNamespace, which has to take
  // off what is kept here.
  for (const char* prefix : {"typeinfo for ", "typeinfo name for ", "vtable for ", "VTT for ",
                             "construction vtable for ", "guard variable for ",
                             "non-virtual thunk to ", "virtual thunk to "}) {
    if (symbol.rfind(prefix, 0) == 0) {
      return symbol;
    }
  }
  // A blank outside <...> and (...) before the argument list ends the
  // return type.
  int depth = 0;
  // Start of the entity's name as far as known. It stays 0 when no blank qualifies, so a symbol
  // printed without a return type comes back unchanged.
  std::size_t start = 0;
  // Each qualifying blank moves the start, so the last one before the argument list wins: in
  // "unsigned char ns::f<int>(int)" the start goes to 9, then to 14, where "ns::f" begins. Blanks
  // inside <...> are skipped by the depth count, and the scan stops at the first parenthesis
  // outside them, so a trailing " const" or blanks between arguments have no effect.
  for (std::size_t i = 0; i < symbol.size(); ++i) {
    const char c = symbol[i];
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      --depth;
    } else if (c == '(' && depth == 0) {
      // "operator()" would need care; the library exports no call operator.
      break;
    } else if (c == ' ' && depth == 0) {
      start = i + 1;
    }
  }
  // The start is at most the length of the symbol, so substr cannot throw, not even for an empty
  // string.
  return symbol.substr(start);
}

// Expects the result of subjectOf, not the raw nm text: with a return type still in front, the
// name would not be at the start. Takes off at most one of the known prefixes and then compares
// the beginning of what is left.
bool inLibraryNamespace(const std::string& subject) {
  std::string entity = subject;
  for (const char* prefix : {"typeinfo for ", "typeinfo name for ", "vtable for ", "VTT for ",
                             "construction vtable for ", "guard variable for ",
                             "non-virtual thunk to ", "virtual thunk to "}) {
    if (entity.rfind(prefix, 0) == 0) {
      entity = entity.substr(std::string(prefix).size());
      break;
    }
  }
  // Only position 0 counts. A standard library template instantiated with a type of this namespace
  // mentions it further in, and is therefore not held against the list.
  return entity.rfind(kNs, 0) == 0;
}

// Runs nm on the built library and returns the subjects of its symbols in this namespace, in nm's
// order and with duplicates, which the tests tolerate because they only ask whether some match
// exists. Problems are recorded with ADD_FAILURE rather than a fatal assertion, since those return
// without a value and cannot be used in a function that returns one.
std::vector<std::string> exportedLibrarySymbols() {
  const char* buildDir = std::getenv("ZY_BUILD_DIR");
  if (buildDir == nullptr) {
    ADD_FAILURE() << "ZY_BUILD_DIR is not set";
    return {};
  }
  const std::string library = std::string(buildDir) + "/bin/linux64/libzycodesigning_verifier.so";
  // -D reads the dynamic symbol table, -C demangles the names for the patterns, and --defined-only
  // leaves out the symbols the library merely imports. The error stream is merged in so that nm's
  // own message shows up in the failure text below.
  const std::string command = "nm -DC --defined-only '" + library + "' 2>&1";
  // The deleter closes the pipe if an exception leaves the function early; on the normal path
  // release() below takes the stream out first.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return {};
  }
  std::vector<std::string> symbols;
  std::string output;
  char buffer[4096];
  std::string line;
  // fgets returns at most 4095 characters at a time, and demangled template names can be longer.
  // The pieces are joined in line until the newline arrives, and only then is it parsed and
  // cleared.
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
    line += buffer;
    if (line.empty() || line.back() != '\n') {
      continue;
    }
    line.pop_back();
    output += line + "\n";
    // "<address> <type> <name>"
    const auto first = line.find(' ');
    // Only the first two blanks separate columns; the name itself may contain more, so everything
    // after the second belongs to it. A line with fewer than two blanks leaves npos here and is
    // skipped, though it stays in output.
    const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second != std::string::npos) {
      const std::string subject = subjectOf(line.substr(second + 1));
      if (inLibraryNamespace(subject)) {
        symbols.push_back(subject);
      }
    }
    line.clear();
  }
  // release() hands over the stream so that it is closed exactly once, here, where the exit status
  // can be read. A nonzero status is reported, but the symbols gathered so far are still returned.
  const int status = pclose(pipe.release());
  if (status != 0) {
    ADD_FAILURE() << command << " failed:\n" << output;
  }
  return symbols;
}

// Both lists are static, so nm runs and the table is built once for the whole suite rather than
// once per test. The tests share them and only read them.
class ExportedSymbols : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    symbols_ = new std::vector<std::string>(exportedLibrarySymbols());
    rows_ = new std::vector<SurfaceRow>(exportedSurface());
  }
  static void TearDownTestSuite() {
    delete symbols_;
    delete rows_;
  }
  static std::vector<std::string>* symbols_;
  static std::vector<SurfaceRow>* rows_;
};

// Null until SetUpTestSuite runs, so they may be dereferenced only from tests of this fixture.
std::vector<std::string>* ExportedSymbols::symbols_ = nullptr;
std::vector<SurfaceRow>* ExportedSymbols::rows_ = nullptr;

// Guards the next test, whose loop over an empty list would pass without having checked anything.
TEST_F(ExportedSymbols, LibraryExportsSomethingOfItsNamespace) { EXPECT_FALSE(symbols_->empty()); }

// Optional and required rows count alike here, and the first match is enough. Each symbol is
// checked with EXPECT, so one run names every unlisted symbol.
TEST_F(ExportedSymbols, NothingOutsideTheListIsExported) {
  for (const auto& symbol : *symbols_) {
    bool listed = false;
    for (const auto& row : *rows_) {
      if (std::regex_search(symbol, std::regex(row.pattern))) {
        listed = true;
        break;
      }
    }
    EXPECT_TRUE(listed) << "exported but not part of the surface: " << symbol;
  }
}

TEST_F(ExportedSymbols, EveryRequiredPartIsExported) {
  for (const auto& row : *rows_) {
    if (!row.required) {
      continue;
    }
    // Compiled once per row, outside the loop over the symbols.
    const std::regex pattern(row.pattern);
    bool found = false;
    for (const auto& symbol : *symbols_) {
      if (std::regex_search(symbol, pattern)) {
        found = true;
        break;
      }
    }
    EXPECT_TRUE(found) << "missing from the exported surface: " << row.what << " (" << row.pattern
                       << ")";
  }
}

// Uses TEST rather than the fixture, so it runs on fixed strings without nm or ZY_BUILD_DIR.
TEST(ExportedSymbolsParsing, ReturnTypesAreStrippedAndPrefixesKept) {
  EXPECT_EQ(subjectOf("foundation::codesigning_verifier::CodesigningVerificationStatus "
                      "foundation::codesigning_verifier::verify<std::istream>(std::istream&)"),
            "foundation::codesigning_verifier::verify<std::istream>(std::istream&)");
  // The only blank comes after the opening parenthesis, where the scan has already stopped, so the
  // qualifier is not mistaken for a separator.
  EXPECT_EQ(subjectOf("foundation::codesigning_verifier::ErrorCode::value() const"),
            "foundation::codesigning_verifier::ErrorCode::value() const");
  EXPECT_EQ(subjectOf("typeinfo for foundation::codesigning_verifier::IPinningStrategy"),
            "typeinfo for foundation::codesigning_verifier::IPinningStrategy");
  // The prefix is taken off before the namespace is compared; left on, the text would begin with
  // "vtable".
  EXPECT_TRUE(inLibraryNamespace("vtable for foundation::codesigning_verifier::X"));
  // The namespace appears only as a template argument, while the entity itself begins with
  // "std::".
  EXPECT_FALSE(inLibraryNamespace(
      "std::vector<foundation::codesigning_verifier::ErrorDescriptor>::~vector()"));
}

}  // namespace
