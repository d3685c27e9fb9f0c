// The policy format: malformed policies and the line their error names,
// the canonical form and digest, the summary, the files a policy names.
#include <gtest/gtest.h>

#include <codesigning_verifier/policy.hpp>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "publisher_pki.hpp"

namespace {

namespace cv = foundation::codesigning_verifier;
namespace zt = zy::testing;

// Upper-case hex is the form the canonical text uses, so tests can look for this value there
// unchanged. It is a well-formed fingerprint of no particular certificate, enough for policies
// that are only parsed.
const std::string kFingerprint(64, 'A');

// One row of the table below: a policy text that must be refused, with the error it must give. An
// empty message means that only the "line N: " prefix is compared.
struct Malformed {
  const char* what;
  std::string text;
  std::string message;  // what() exactly
  // Counted from 1. Zero stands for an error that belongs to no single line, such as a policy with
  // no signer at all.
  std::size_t line;
};

std::string pinned(const std::string& rest) {
  return "[[signer]]\n[signer.leaf]\nsha256 = [\"" + kFingerprint + "\"]\n" + rest;
}

TEST(PolicyFormat, MalformedPoliciesNameTheirLine) {
  const std::vector<Malformed> cases = {
      {"TOML syntax", "[[signer]\n", "", 1},
      {"unknown top-level key", pinned("[requirments]\n"),
       "line 4: unknown key 'requirments' in the policy (it takes [[signer]], [trust] and "
       "[requirements])",
       4},
      {"unknown signer key", "[[signer]]\nnmae = \"x\"\n",
       "line 2: unknown key 'nmae' in [[signer]] (it takes name, not_before, not_after, "
       "[signer.leaf], [signer.intermediate] and [signer.root])",
       2},
      {"unknown pin", "[[signer]]\n[signer.root]\nsha265 = []\n",
       "line 3: unknown key 'sha265' in [signer.root] (it takes sha256, subject, issuer, eku and "
       "policies)",
       3},
      {"signer not an array of tables", "signer = 1\n",
       "line 1: 'signer' must be tables written [[signer]]", 1},
      {"fingerprint not a list", "[[signer]]\n[signer.leaf]\nsha256 = \"AB\"\n",
       "line 3: 'sha256' must be a list of strings, for example [\"...\"]", 3},
      {"short fingerprint",
       "[[signer]]\n[signer.leaf]\nsha256 = [\n  \"" + std::string(63, 'A') + "\"]\n",
       "line 4: '" + std::string(63, 'A') +
           "' is not a SHA-256 fingerprint (64 hex digits, or 32 pairs separated by colons)",
       4},
      {"fingerprint with a stray colon",
       "[[signer]]\n[signer.leaf]\nsha256 = [\"A:" + std::string(63, 'A') + "\"]\n",
       "line 3: 'A:" + std::string(63, 'A') +
           "' is not a SHA-256 fingerprint (64 hex digits, or 32 pairs separated by colons)",
       3},
      {"empty list", "[[signer]]\n[signer.leaf]\nsha256 = []\n",
       "line 3: 'sha256' is an empty list", 3},
      {"not a number in an OID", pinned("policies = [\"1.2.abc\"]\n"),
       "line 4: '1.2.abc' is not a dotted OID", 4},
      {"OID under arc 3", pinned("policies = [\"3.1\"]\n"), "line 4: '3.1' is not a dotted OID", 4},
      {"OID with one arc", pinned("policies = [\"2\"]\n"), "line 4: '2' is not a dotted OID", 4},
      {"usage name in the wrong case", pinned("eku = [\"codesigning\"]\n"),
       "line 4: 'codesigning' is neither a dotted OID nor codeSigning, timeStamping or "
       "anyExtendedKeyUsage",
       4},
      {"unknown name attribute", pinned("subject = { Cn = \"x\" }\n"),
       "line 4: 'Cn' is not a name attribute (C, ST, L, O, OU, CN, emailAddress, ... or a dotted "
       "OID)",
       4},
      {"an attribute twice", pinned("subject = { CN = \"x\", commonName = \"y\" }\n"),
       "line 4: 'commonName' names the attribute CN again", 4},
      {"empty attribute value", pinned("issuer = { O = \"\" }\n"),
       "line 4: the value of 'O' must be a non-empty string", 4},
      {"date as a string", "[[signer]]\nnot_after = \"2027-12-31\"\n",
       "line 2: 'not_after' must be a date (2027-12-31) or a date and time "
       "(2027-12-31T12:00:00Z)",
       2},
      {"time without offset", "[[signer]]\nnot_before = 2027-01-01T10:00:00\n",
       "line 2: 'not_before' needs \"Z\" or a UTC offset after the time, or a date alone", 2},
      {"month 13", "[[signer]]\nnot_after = 2027-13-01\n", "", 2},
      {"date out of range", "[[signer]]\nnot_after = 2300-01-01\n",
       "line 2: 'not_after' lies outside the years 1678 to 2261", 2},
      {"window the wrong way round",
       "[[signer]]\nnot_before = 2027-01-02\nnot_after = 2027-01-01\n[signer.leaf]\nsha256 = [\"" +
           kFingerprint + "\"]\n",
       "line 1: signer 'signer-1': not_before is later than not_after", 1},
      {"no signer", "[requirements]\ntimestamp = \"required\"\n",
       "the policy has no [[signer]] table, so it would accept no file", 0},
      {"signer pinning nothing",
       "[[signer]]\nname = \"any\"\n[signer.leaf]\neku = [\"codeSigning\"]\n",
       "line 1: signer 'any' pins no certificate: give a sha256, subject or issuer of its leaf, "
       "intermediate or root",
       1},
      {"bad signer name", "[[signer]]\nname = \"release 2027\"\n",
       "line 2: a signer's name is 1 to 64 letters, digits, '.', '_' and '-', not 'release 2027'",
       2},
      {"two signers of one name",
       pinned("") + "[[signer]]\n[signer.leaf]\nsha256 = [\"" + kFingerprint +
           "\"]\n[[signer]]\nname = \"signer-1\"\n[signer.root]\nsha256 = [\"" + kFingerprint +
           "\"]\n",
       "line 7: two signers are named 'signer-1'", 7},
      {"timestamp word", pinned("[requirements]\ntimestamp = \"always\"\n"),
       "line 5: 'timestamp' is \"required\" or \"optional\", not \"always\"", 5},
      {"bits as text", pinned("[requirements]\nmin_rsa_bits = \"2048\"\n"),
       "line 5: 'min_rsa_bits' must be a whole number of bits", 5},
      {"too few bits", pinned("[requirements]\nmin_rsa_bits = 512\n"),
       "line 5: 'min_rsa_bits' must lie between 1024 and 16384", 5},
      {"revocation word", pinned("[requirements]\nrevocation = \"both\"\n"),
       "line 5: 'revocation' is \"off\", \"crl\", \"ocsp\" or \"any\", not \"both\"", 5},
      {"CRL files without revocation", pinned("[requirements]\ncrl_files = [\"a.crl\"]\n"),
       "line 5: 'crl_files' needs revocation = \"crl\", \"ocsp\" or \"any\" in [requirements]", 5},
      {"OCSP files with CRLs alone",
       pinned("[requirements]\nrevocation = \"crl\"\nocsp_files = [\"a.der\"]\n"),
       "line 6: 'ocsp_files' needs revocation = \"ocsp\" or \"any\" in [requirements]", 6},
      {"OCSP file missing",
       pinned("[requirements]\nrevocation = \"any\"\nocsp_files = [\"a.der\"]\n"),
       "line 6: cannot read OCSP file 'a.der': No such file or directory", 6},
      {"download as text", pinned("[requirements]\nrevocation = \"crl\"\ndownload = \"yes\"\n"),
       "line 6: 'download' must be true or false", 6},
      {"trust not a table", "trust = 1\n" + pinned(""), "line 1: 'trust' must be a table, [trust]",
       1},
      {"unknown trust key", pinned("[trust]\nanchors = [\"a.pem\"]\n"),
       "line 5: unknown key 'anchors' in [trust] (it takes roots)", 5},
      // Characters the TOML parser cannot be given, found by fuzzing: after
      // a value, in a quoted key, in a value (U+00E9, U+0496, U+3001, U+FEFE).
      {"a mishandled character after a date",
       "[[signer]]\nnot_before = 2026-01-01a\xd2\x96\n",
       "line 2: the character U+0496 cannot be given literally; write it as \\u0496 inside a "
       "double-quoted string",
       2},
      {"a mishandled character in a quoted key",
       "[[signer]]\n[signer.leaf]\nsubject = { \"\xc3\xa9\" = \"x\" }\n",
       "line 3: the character U+00E9 cannot be given literally; write it as \\u00E9 inside a "
       "double-quoted string",
       3},
      {"a mishandled character in a value",
       "[[signer]]\n[signer.leaf]\n\nsubject = { O = \"a\xe3\x80\x81\xef\xbb\xbe\" }\n",
       "line 4: the character U+3001 cannot be given literally; write it as \\u3001 inside a "
       "double-quoted string",
       4},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      // The returned policy is dropped, because only the exception matters.
      cv::VerificationPolicy::fromText(c.text);
      // Non-fatal, so one policy wrongly accepted does not hide the results of the remaining rows.
      ADD_FAILURE() << "accepted";
    } catch (const cv::PolicyError& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      // Two rows have no message: the broken [[signer] header and month 13. Searching backwards
      // from position 0 can match only at the start, which makes rfind a prefix test.
      if (c.message.empty()) {
        // TOML syntax errors carry the parser's own text after the line.
        EXPECT_EQ(std::string(e.what()).rfind("line " + std::to_string(c.line) + ": ", 0), 0u)
            << e.what();
      } else {
        EXPECT_EQ(e.what(), c.message);
      }
    }
  }
}

// Works in a temporary directory with freshly made certificates. The policies sit in keys/ and
// name their neighbours by bare file name, so they load only if names are resolved against the
// policy's own directory rather than the working directory.
TEST(PolicyFormat, FilesThePolicyNamesAreReadRelativeToIt) {
  const zt::PublisherPki pki = zt::PublisherPki::make();
  const zt::TempDir dir;
  // Two roots in one PEM file, to show that reading goes on past the first certificate.
  dir.write("keys/roots.pem", pki.main.root.pem() + pki.other.root.pem());
  // Serves twice: as the valid CRL of the good policy, and further down as a roots file that is
  // readable PEM but holds no certificate.
  dir.write("keys/ca.crl", zt::makeCrl(pki.main.root, zt::CrlOptions{}).pem);
  dir.write("keys/not-a-crl.crl", std::string("no CRL here"));
  dir.write("keys/intermediate.pem", pki.main.intermediates.back().pem());
  // The genuine root comes first, so the later case passes only if every certificate of the file
  // is tested for being self-signed, not just the first.
  dir.write("keys/root-and-leaf.pem", pki.main.root.pem() + pki.main.leaf.pem());
  const std::string signer =
      "[[signer]]\n[signer.root]\nsha256 = [\"" + zt::fingerprintOf(pki.main.root) + "\"]\n";
  const auto policy =
      dir.write("keys/policy.toml", signer +
                                        "[trust]\nroots = [\"roots.pem\"]\n[requirements]\n"
                                        "revocation = \"crl\"\ncrl_files = [\"ca.crl\"]\n");
  const cv::VerificationPolicy loaded = cv::VerificationPolicy::fromFile(policy.string());
  // The signer pins the main root only, so the other root's fingerprint can get into the canonical
  // form only through the anchors read from roots.pem.
  EXPECT_NE(loaded.canonicalForm().find(zt::fingerprintOf(pki.other.root)), std::string::npos)
      << "both roots of the file are the policy's anchors";
  EXPECT_NE(loaded.summary().find("Trust anchors: 2 certificates from roots.pem"),
            std::string::npos)
      << loaded.summary();

  // Each message starts with a colon because the full path of the policy file, known only at run
  // time, is put before it. Some stop early where a path or the parser's own words follow.
  const struct {
    const char* what;
    std::string text;
    std::string message;
  } broken[] = {
      {"missing roots file", signer + "[trust]\nroots = [\"gone.pem\"]\n",
       ":5: cannot read roots file '"},
      {"roots file without a certificate", signer + "[trust]\nroots = [\"ca.crl\"]\n",
       ":5: roots file 'ca.crl' holds no certificate"},
      {"an intermediate as a root", signer + "[trust]\nroots = [\"intermediate.pem\"]\n",
       ":5: roots file 'intermediate.pem' holds \"CN=Example Code Signing CA,O=Example "
       "Corp,C=US\", "
       "which is not self-signed (its issuer is \"CN=Example Root CA,O=Example Corp,C=US\"): a "
       "policy's roots must be self-signed root certificates"},
      {"a leaf beside a root", signer + "[trust]\nroots = [\"root-and-leaf.pem\"]\n",
       ":5: roots file 'root-and-leaf.pem' holds \"CN=Example Release,O=Example Corp,C=US\", "
       "which is not self-signed (its issuer is \"CN=Example Code Signing CA,O=Example "
       "Corp,C=US\"): "
       "a policy's roots must be self-signed root certificates"},
      {"CRL that does not parse",
       signer + "[requirements]\nrevocation = \"crl\"\ncrl_files = [\"not-a-crl.crl\"]\n",
       ":6: CRL file 'not-a-crl.crl' does not parse: "},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.what);
    // Must lie in keys/ like the good policy. One directory higher, ca.crl and the others would
    // not be found, and the cases would fail for the wrong reason.
    const auto file = dir.write("keys/broken.toml", c.text);
    try {
      cv::VerificationPolicy::fromFile(file.string());
      ADD_FAILURE() << "accepted";
    } catch (const cv::PolicyError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(file.string() + c.message, 0), 0u) << what;
    }
  }
  // When the policy file itself cannot be read there is no text to point into, so the line is 0.
  try {
    cv::VerificationPolicy::fromFile((dir.path() / "none.toml").string());
    ADD_FAILURE() << "a missing policy file loaded";
  } catch (const cv::PolicyError& e) {
    EXPECT_EQ(e.line(), 0u);
    EXPECT_NE(std::string(e.what()).find("cannot read policy file"), std::string::npos) << e.what();
  }
}

// Two texts that differ in spelling but not in meaning must give the same canonical form, and so
// the same digest; any change of meaning must give another.
TEST(PolicyFormat, EquivalentSpellingsHaveOneDigest) {
  const std::string a =
      "[[signer]]\nname = \"r\"\nnot_after = 2027-12-31\n[signer.leaf]\n"
      "sha256 = [\"" +
      std::string(64, 'a') + "\", \"" + std::string(64, 'B') +
      "\"]\neku = [\"codeSigning\"]\nsubject = { O = \"Example Corp\", C = "
      "\"US\" }\n";
  // Builds "AA:AA:...:AA", 32 pairs with 31 colons, which is the same fingerprint as the 64
  // lower-case a's in the first policy. The first pair gets no colon, since a stray one is
  // refused.
  std::string colons;
  for (int i = 0; i < 32; ++i) {
    colons += std::string(i == 0 ? "" : ":") + "AA";
  }
  const std::string b =
      "# the same, spelled otherwise\n[requirements]\ntimestamp = "
      "\"optional\"\nrevocation = \"off\"\n\n[[signer]]\nname = \"r\"\n"
      "not_after = 2027-12-31T23:59:59.999999999Z\n[signer.leaf]\n"
      "subject = { countryName = \"US\", \"2.5.4.10\" = \"Example Corp\" }\n"
      "eku = [\"1.3.6.1.5.5.7.3.3\", \"codeSigning\"]\nsha256 = [\"" +
      std::string(64, 'b') + "\", \"" + colons + "\"]\n";
  const cv::VerificationPolicy first = cv::VerificationPolicy::fromText(a);
  const cv::VerificationPolicy second = cv::VerificationPolicy::fromText(b);
  // Compared before the digests because a mismatch here shows which text differs, while two
  // unequal digests show nothing.
  EXPECT_EQ(first.canonicalForm(), second.canonicalForm());
  EXPECT_EQ(first.digest(), second.digest());
  EXPECT_EQ(first.digest().size(), 64u);
  // Saying what is the default changes nothing, so the policies written
  // before a key existed keep their digest.
  EXPECT_EQ(
      cv::VerificationPolicy::fromText(a + "[requirements]\ntimestamp_extends_validity = true\n")
          .digest(),
      first.digest());

  // Every change of meaning changes the digest.
  for (const std::string& changed :
       {a + "issuer = { CN = \"x\" }\n", a + "[requirements]\nmin_rsa_bits = 3072\n",
        a + "[requirements]\ntimestamp = \"required\"\n",
        a + "[requirements]\ntimestamp_extends_validity = false\n",
        std::string(a).replace(a.find("2027-12-31"), 10, "2027-12-30"),
        std::string(a).replace(a.find("name = \"r\""), 10, "name = \"s\"")}) {
    // The first text ends inside [signer.leaf], so the appended issuer becomes a further pin of
    // that leaf. The two replacements edit copies, and each swaps ten characters for ten.
    EXPECT_NE(cv::VerificationPolicy::fromText(changed).digest(), first.digest()) << changed;
  }
}

// Recomputes the digest independently and fixes the canonical text in full. Changing that text,
// even by a space, changes the digest of existing policies.
TEST(PolicyFormat, DigestIsTheSha256OfTheCanonicalForm) {
  const cv::VerificationPolicy policy = cv::VerificationPolicy::fromText(pinned(""));
  std::string lower;
  for (const char c :
       zt::toHex(zt::digestOf(zt::Digest::Sha256, zt::Bytes(policy.canonicalForm().begin(),
                                                            policy.canonicalForm().end())))) {
    // The digest is written in lower case, unlike the fingerprints inside the canonical form. The
    // cast to unsigned char is needed because tolower is undefined for negative values.
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  EXPECT_EQ(policy.digest(), lower);
  // Settings left out of the policy appear here with their defaults, and anchors = "caller"
  // records that no [trust] table was given. The signer's default name and
  // timestamp_extends_validity at its default are not written.
  EXPECT_EQ(policy.canonicalForm(),
            "[[signer]]\n[signer.leaf]\nsha256 = [\"" + kFingerprint +
                "\"]\n[trust]\nanchors = \"caller\"\n[requirements]\ntimestamp = "
                "\"optional\"\nmin_rsa_bits = 0\n"
                "revocation = \"off\"\ncrl_files = []\ndownload = false\n");
}

TEST(PolicyFormat, SummarySaysWhoMaySignInPlainWords) {
  // Sets most options away from their defaults so that their sentences appear. One signer is
  // pinned by subject and has only an end date, the other by root fingerprint with only a start
  // date, which covers both one-sided windows.
  const cv::VerificationPolicy policy = cv::VerificationPolicy::fromText(
      "[[signer]]\nname = \"release-2026\"\nnot_after = 2026-12-31\n[signer.leaf]\nsubject = { O "
      "= \"Example Corp\" }\neku = [\"codeSigning\"]\n[[signer]]\nname = "
      "\"release-2027\"\nnot_before = 2027-01-01\n[signer.root]\nsha256 = [\"" +
      kFingerprint +
      "\"]\n[requirements]\ntimestamp = \"required\"\nmin_rsa_bits = 3072\nrevocation = "
      "\"crl\"\ndownload = true\ntimestamp_extends_validity = false\n");
  EXPECT_EQ(policy.summary(),
            "Accepts files of any of 2 signers:\n"
            "  release-2026: signed until 2026-12-31 (UTC); a leaf with subject O=Example Corp, "
            "extended key usage codeSigning\n"
            "  release-2027: signed from 2027-01-01 (UTC) on; a root with SHA-256 " +
                kFingerprint +
                "\n"
                "Trust anchors: the caller's trust store\n"
                "Time-stamp: required; its time is the signing time\n"
                "Time-stamp: extends neither an expired signer certificate nor a closed signer "
                "window; both must also hold now\n"
                "RSA keys: at least 3072 bits for every certificate of the signer's path\n"
                "Revocation: every certificate of the signer's path and of the time-stamping "
                "authority checked against CRLs downloaded from the certificates' distribution "
                "points; a certificate of the signer's path revoked after the verified signing "
                "time still counts only when revoked as superseded, affiliationChanged or "
                "cessationOfOperation\n");
}

// The example of docs/policy.md is a policy this library takes.
TEST(PolicyFormat, TheDocumentedExampleLoads) {
  // An unreadable document leaves the text empty, and the search for the heading then stops the
  // test.
  std::ifstream in(std::string(ZY_SOURCE_DIR) + "/docs/policy.md");
  std::stringstream document;
  document << in.rdbuf();
  const std::string text = document.str();
  const std::size_t example = text.find("## Example");
  ASSERT_NE(example, std::string::npos);
  // Starts from the heading, so a TOML block earlier in the document is not taken by mistake.
  const std::size_t start = text.find("```toml\n", example);
  ASSERT_NE(start, std::string::npos);
  // The opening fence with its newline is 8 characters long, so start + 8 is the first character
  // of the example itself.
  const std::size_t end = text.find("```\n", start + 8);
  ASSERT_NE(end, std::string::npos);

  const zt::PublisherPki pki = zt::PublisherPki::make();
  const zt::TempDir dir;
  // Loading reads the files a policy names, so the example's files must exist beside it under the
  // same relative names. Renaming one in the document means renaming it here.
  dir.write("example-roots.pem", pki.main.root.pem() + pki.other.root.pem());
  for (const char* crl : {"crl/root-2019.crl", "crl/root-g2.crl", "crl/code-signing-g2.crl"}) {
    dir.write(crl, zt::makeCrl(pki.main.root, zt::CrlOptions{}).pem);
  }
  const auto file = dir.write("release-policy.toml", text.substr(start + 8, end - start - 8));
  const cv::VerificationPolicy policy = cv::VerificationPolicy::fromFile(file.string());
  // Only the first line is checked, which leaves the example free to change as long as it keeps
  // two signers.
  EXPECT_EQ(policy.summary().rfind("Accepts files of any of 2 signers:\n", 0), 0u)
      << policy.summary();
}

}  // namespace

TEST(PolicyFormat, AnEscapedCharacterLoadsWhereTheLiteralOneIsRefused) {
  // The doubled backslash hands the TOML parser the escape itself, six plain ASCII characters,
  // instead of the letter. A subject alone is enough of a pin for the policy to load.
  const cv::VerificationPolicy policy = cv::VerificationPolicy::fromText(
      "[[signer]]\n[signer.leaf]\nsubject = { O = \"Soci\\u00E9t\\u00E9\" }\n");
  // The summary shows the decoded letter as its two UTF-8 bytes, C3 A9.
  EXPECT_NE(policy.summary().find("O=Soci\xc3\xa9t\xc3\xa9"), std::string::npos)
      << policy.summary();
}
