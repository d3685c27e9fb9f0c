// prepare and attach: signing in two steps, for keys that live elsewhere
// (a KMS, an HSM on another machine, an offline signer). prepare writes the
// file with every section in place and its signature zero; attach places a
// time-stamp, gives the SHA-512 digest to sign, and inserts the signature.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>

#include "commands.hpp"
#include "elf/regular_file.hpp"
#include "option_values.hpp"
#include "signing/elf_signer.hpp"
#include "signing/output_check.hpp"
#include "signing/pending_output.hpp"
#include "signing/signer_setup.hpp"
#include "signing/tsa_client.hpp"
#include "signing_options.hpp"

namespace zy::codesign {

namespace elf = foundation::codesigning_verifier::elf;

namespace {

// The value is 1048576 bytes. prepare passes it to positiveNumber as the upper limit of
// --timestamp-reserve, and the help text prints it, so both change together.
constexpr unsigned long long kMaxTimestampReserve = 1u << 20;

// The optional members let prepare tell an option that was not given from one that was, which its
// exclusion checks rely on. timestampReserve stays text until positiveNumber checks its range, so
// a bad number is reported with the option's name.
struct PrepareOptions {
  SignerOptions signer;
  std::optional<std::string> timestampReserve;
  bool noTimestamp = false;
  std::optional<std::string> timestampQuery;
  std::optional<std::string> digestOut;
  RevocationOptions revocation;
  std::optional<std::string> timestampChain;
  std::optional<std::string> output;
  std::vector<std::string> inputs;
};

// Two sets of options make a valid call: digestOut alone, which asks for the digest, or signature
// with output, which writes the signed file. Either may be joined by timestampResponse or
// noTimestamp, but not by both.
struct AttachOptions {
  std::optional<std::string> timestampResponse;
  bool noTimestamp = false;
  std::optional<std::string> digestOut;
  std::optional<std::string> signature;
  std::optional<std::string> trustStore;
  std::optional<std::string> output;
  std::vector<std::string> inputs;
};

// The hexadecimal form goes to the given stream in every case. The raw bytes go to a file only
// when a path was given, which is optional in prepare but certain in attach, where this is reached
// only with --digest-out.
void writeDigest(const std::optional<std::string>& path, const Bytes& digest, std::ostream& out) {
  out << "digest to sign (SHA-512): " << hexOf(digest) << "\n";
  if (path) {
    writeBinaryFile(*path, digest);
  }
}

// Works from cheap checks to lasting effects: option combinations first, then the signer, then the
// revocation evidence, and only then the output. A refusal in the earlier steps therefore happens
// before any PendingOutput exists.
int prepare(const PrepareOptions& options, std::ostream& out, std::ostream& err) {
  if (!options.signer.cert || !options.output || options.inputs.size() != 1) {
    throw UsageError{"prepare needs --cert, -o PREPARED and one input file"};
  }
  if (options.noTimestamp && (options.timestampReserve || options.timestampQuery)) {
    throw UsageError{"--no-timestamp excludes --timestamp-reserve and --timestamp-query"};
  }
  // The signed digest covers the time-stamp bytes, as signedDigest takes them as its argument.
  // While the time-stamp is still to come there is no final digest to write.
  if (!options.noTimestamp && options.digestOut) {
    throw UsageError{
        "--digest-out needs --no-timestamp: with a time-stamp, attach gives the digest"};
  }
  // The evidence is embedded now, before any time-stamp exists, so the authority's certificates
  // must be named in advance. attach later compares the path of the real time-stamp with this
  // evidence and refuses one that it does not cover.
  if (options.revocation.embed && !options.noTimestamp && !options.timestampChain) {
    throw UsageError{
        "prepare --embed-revocation needs --timestamp-chain TSA-PEM (the time-stamping "
        "authority's certificate, then its CAs, whose evidence goes into the file too), or "
        "--no-timestamp"};
  }
  if (options.noTimestamp && options.timestampChain) {
    throw UsageError{"--no-timestamp excludes --timestamp-chain"};
  }
  // The false matches the one given to addSignerOptions below: this step works without the private
  // key, and needs only the certificates and the trust they are judged against.
  const Signer signer = loadSigner(options.signer, false);
  // The signature length comes from the certificates because no signature exists yet, and its room
  // has to be fixed in the layout now. The two empty values stand for the time-stamp reserve and
  // the revocation evidence, filled in below only when they are wanted.
  SignatureMaterial material{signer.certificates.leafPem(), signer.certificates.chainPem(),
                             signatureLengthOf(signer.certificates), std::nullopt, std::nullopt};
  if (options.revocation.embed) {
    // The signer's path is always covered; the authority's path joins it only when
    // --timestamp-chain was given. Under --no-timestamp the list therefore keeps one entry.
    std::vector<PathToCover> paths{signerPath(signer)};
    if (options.timestampChain) {
      const Bytes text = readBinaryFile(*options.timestampChain);
      foundation::certificates::X509CertificateChain given;
      try {
        given =
            foundation::certificates::X509CertificateChain(std::string(text.begin(), text.end()));
      } catch (const foundation::certificates::CertificateException& damaged) {
        // The parser's exception is turned into a SigningError that names the option and the file,
        // since the parser itself was given only text and knows neither.
        throw SigningError("--timestamp-chain " + *options.timestampChain + ": " + damaged.what());
      }
      // Text without any certificate gives an empty chain here, and given[0] below needs at least
      // one entry.
      if (given.empty()) {
        throw SigningError("--timestamp-chain " + *options.timestampChain +
                           " holds no PEM certificate");
      }
      foundation::certificates::X509CertificateChain above;
      // Starts at 1 because the first certificate is the authority's own and the rest are its CAs.
      // With three certificates, given[0] is the one to cover and `above` holds the other two;
      // with a single one, `above` stays empty.
      for (std::size_t i = 1; i < given.size(); ++i) {
        above.add(given[i]);
      }
      paths.push_back(
          pathToCover("the time-stamping authority's path", given[0], above, signer.trust));
    }
    material.revocation = embeddedEvidence(options.revocation, paths, signer, "prepare", err);
  }
  // With --no-timestamp the reserve stays unset rather than zero, and file.timestamp() below then
  // tells the two kinds of prepared file apart.
  if (!options.noTimestamp) {
    material.timestampReserve =
        options.timestampReserve
            ? static_cast<std::size_t>(positiveNumber(*options.timestampReserve,
                                                      kMaxTimestampReserve, "--timestamp-reserve"))
            : kDefaultTimestampReserve;
  }
  PendingOutput output(*options.output);
  // 0644 is only the starting value: writeUnsignedFile receives the address and can replace it
  // before commit applies the mode.
  mode_t mode = 0644;
  const UnsignedFile file = writeUnsignedFile(options.inputs.front(), output.fd(), material, &mode);
  // When the prepared file itself goes to standard output, the report moves to standard error, so
  // that its text does not mix with the bytes of the ELF file.
  std::ostream& report = output.toStandardOutput() ? err : out;
  if (file.timestamp()) {
    // The imprint is taken and the query written before commit, so a query file that cannot be
    // written stops the command while the output is still pending.
    const Bytes imprint = file.imprint();
    if (options.timestampQuery) {
      writeBinaryFile(*options.timestampQuery, timestampQuery(imprint));
    }
    output.commit(mode);
    report << "time-stamp imprint (SHA-512): " << hexOf(imprint) << "\n";
  } else {
    // The empty argument stands for the absent time-stamp. As nothing more will be placed in the
    // file, this digest is already the final one to sign.
    const Bytes digest = file.signedDigest({});
    output.commit(mode);
    writeDigest(options.digestOut, digest, report);
  }
  return kExitOk;
}

// Tells an untouched reserve from a placed response: {0, 0} is true, {0x30, 0} is false. An empty
// array is also true, as std::all_of holds for an empty range, so callers test file.timestamp() as
// well.
bool allZero(const Bytes& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
}

// A prepared file with room for a time-stamp that was never placed is not
// finished unless the user says that it is to go without one: it would
// verify only until its signer certificate expires.
void refuseUnplacedTimestamp(const UnsignedFile& file, const Bytes& slot,
                             const AttachOptions& options, const std::string& prepared) {
  // All four conditions must hold: the file has room, the room is still zero, no response comes
  // with this call, and the user has not chosen to go without. A response placed by an earlier
  // attach makes the slot nonzero and passes.
  if (file.timestamp() && allZero(slot) && !options.timestampResponse && !options.noTimestamp) {
    throw SetupError{prepared +
                     " has room for a time-stamp that was never placed: give "
                     "--timestamp-response TSR, or --no-timestamp to sign it without one; "
                     "nothing was written"};
  }
}

// A time-stamp response from a file that the verifier would not accept for
// `imprint` against the signer's trust: refused with its reason.
void refuseUnacceptedTimestamp(const Bytes& response, const Bytes& imprint, const Signer& signer,
                               const std::string& name) {
  // Called for its exception alone. The reason is kept and the file's name put before it; both
  // callers run this before placeTimestamp, which is what makes "nothing was written" true of the
  // prepared file.
  try {
    acceptTimestamp(response, imprint, signer.trust);
  } catch (const SigningError& refused) {
    throw SigningError("the time-stamp response " + name + " is refused: " + refused.what() +
                       "; nothing was written");
  }
}

std::string sectionText(const elf::RegularFile& file, const SignedLayout& layout,
                        const std::string& name) {
  // The first section with the name wins. A missing section gives empty text instead of an error,
  // which leaves the judgement to signerOfText.
  for (const auto& section : layout.sections) {
    if (section.name == name) {
      return file.readText(section.offset, section.size);
    }
  }
  return "";
}

// A prepared file that carries revocation evidence is stamped only by an
// authority whose path that evidence covers: otherwise the signed file
// would not verify where revocation is required.
void refuseUncoveredAuthority(const elf::RegularFile& file, const SignedLayout& layout,
                              const Bytes& response, const Signer& signer,
                              const std::string& prepared) {
  // Without a .revocation section the loop finds nothing to compare and the time-stamp is accepted
  // as far as this check goes.
  for (const auto& section : layout.sections) {
    if (section.name != ".revocation") {
      continue;
    }
    const Bytes evidence = file.readRange(section.offset, section.size);
    // The authority's path is built from the response itself and the signer's trust, not from what
    // prepare was told, so the comparison concerns the authority that really stamped the file.
    if (!evidenceCovers(evidence, timestampAuthorityPath(response, signer.trust))) {
      throw SignerRefused(
          "the time-stamp is from an authority whose path the revocation "
          "evidence in " +
          prepared +
          " does not cover (prepare --embed-revocation --timestamp-chain named "
          "another); nothing was written");
    }
  }
}

// Has two modes. With --digest-out it may place a time-stamp in the prepared file itself and then
// gives the digest. With --signature it works on a copy and leaves the prepared file alone. Both
// read the signer from the file's own sections, so no certificate option is needed.
int attach(const AttachOptions& options, std::ostream& out, std::ostream& err) {
  if (options.inputs.size() != 1) {
    throw UsageError{"attach needs one prepared file"};
  }
  // Equal means both or neither was given, and both cases are refused. Together with the next
  // check, -o is accepted only beside --signature.
  if (options.signature.has_value() == options.digestOut.has_value()) {
    throw UsageError{"attach needs either --digest-out DIGEST or --signature SIG with -o OUT"};
  }
  if (options.signature.has_value() != options.output.has_value()) {
    throw UsageError{"--signature and -o OUT go together"};
  }
  if (options.noTimestamp && options.timestampResponse) {
    throw UsageError{"--no-timestamp and --timestamp-response exclude each other"};
  }
  const std::string& prepared = options.inputs.front();
  // Write access is asked for only when a response will be placed in the prepared file. Asking for
  // the digest alone, or signing into a copy, therefore works on a file the user may only read.
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer.
  const bool inPlace = !options.signature && options.timestampResponse;
  const int fd = ::open(prepared.c_str(), (inPlace ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    throw SigningError("cannot open " + prepared);
  }
  // Closes the descriptor on every way out, including the many throws below. Code that needs an
  // owner of its own gets a duplicate.
  const elf::UniqueFd owner(fd);

  // Holds the time-stamp bytes that the digest covers. readUnsignedFile fills it from the file,
  // and it must be replaced whenever a new response is placed, or the digest would be that of the
  // earlier content.
  Bytes slot;
  std::optional<Bytes> response;
  if (options.timestampResponse) {
    response = readBinaryFile(*options.timestampResponse);
  }

  if (!options.signature) {
    const UnsignedFile file = readUnsignedFile(fd, prepared, &slot);
    refuseUnplacedTimestamp(file, slot, options, prepared);
    if (response) {
      // The reply is first checked against the imprint and the present time, then against the
      // signer's trust. Both come before placeTimestamp, which changes the user's file.
      checkTimestampResponse(*response, file.imprint(), *options.timestampResponse,
                             std::time(nullptr));
      // Judged as the verifier will, against the signer's trust, before it
      // is placed: a reply that the signing step would refuse is refused
      // now, with the prepared file as it was.
      const elf::RegularFile held(elf::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)),
                                  file.layout().fileSize);
      const Signer signer =
          signerOfText(sectionText(held, file.layout(), ".certificate"),
                       sectionText(held, file.layout(), ".cachain"), options.trustStore);
      refuseUnacceptedTimestamp(*response, file.imprint(), signer, *options.timestampResponse);
      placeTimestamp(fd, file, *response);
      // The digest is given out only after the new bytes have reached the disk, because a
      // signature made elsewhere for it is of use only with this exact content.
      if (::fsync(fd) != 0) {
        throw SigningError("cannot write " + prepared);
      }
      slot = *response;
    }
    writeDigest(options.digestOut, file.signedDigest(slot), out);
    return kExitOk;
  }

  // The output is a copy of the prepared file, which itself stays as it is.
  PendingOutput output(*options.output);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    throw SigningError("cannot read " + prepared);
  }
  // The kernel advances `offset` by the number of bytes copied, and a partial copy simply goes
  // round again. `from` is a separate variable because the call advances both positions; with one
  // shared variable they would move twice.
  for (off_t offset = 0; offset < status.st_size;) {
    off_t from = offset;
    const ssize_t copied = ::copy_file_range(fd, &from, output.fd(), &offset,
                                             static_cast<std::size_t>(status.st_size - offset), 0);
    // Zero counts as failure too: it means the source ended before st_size, and the loop would
    // otherwise never finish.
    if (copied <= 0) {
      throw SigningError("cannot copy " + prepared + " to the output");
    }
  }
  // Reads the layout and the slot from the copy, since that is what will be changed and signed;
  // `prepared` is passed as the name the user knows.
  const UnsignedFile file = readUnsignedFile(output.fd(), prepared, &slot);
  // Refused before anything else: the copy goes with `output`.
  refuseUnplacedTimestamp(file, slot, options, prepared);
  // RegularFile takes over the descriptor it is given, so it gets a duplicate and output keeps its
  // own.
  const elf::RegularFile copy(elf::UniqueFd(::fcntl(output.fd(), F_DUPFD_CLOEXEC, 0)),
                              file.layout().fileSize);
  const Signer signer =
      signerOfText(sectionText(copy, file.layout(), ".certificate"),
                   sectionText(copy, file.layout(), ".cachain"), options.trustStore);
  // A response may also arrive together with the signature. It then goes into the copy, and the
  // signature must fit the digest that includes it.
  if (response) {
    checkTimestampResponse(*response, file.imprint(), *options.timestampResponse,
                           std::time(nullptr));
    refuseUnacceptedTimestamp(*response, file.imprint(), signer, *options.timestampResponse);
    placeTimestamp(output.fd(), file, *response);
    slot = *response;
  }
  // A zero reserve is no response; a placed one ends at its DER length,
  // which the verifier finds itself.
  const bool stamped = file.timestamp() && !allZero(slot);
  if (stamped) {
    refuseUncoveredAuthority(copy, file.layout(), slot, signer, prepared);
  }
  // Computed after any placement, so that the signature is compared with the digest of the final
  // content.
  const Bytes digest = file.signedDigest(slot);
  // The mask keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the
  // file type: 0100755 becomes 0755.
  finishSignedFile(output, file, signer, digest, readBinaryFile(*options.signature),
                   stamped ? slot : Bytes(), status.st_mode & 07777);
  // Without a response, refuseUnplacedTimestamp lets a zero slot through only under
  // --no-timestamp, which is why the message can name that option.
  if (file.timestamp() && !stamped) {
    err << "zycodesign attach: --no-timestamp: signed without a time-stamp; the file verifies "
           "only while the signer certificate is valid\n";
  }
  (output.toStandardOutput() ? err : out) << "signed " << prepared << " -> " << *options.output
                                          << " (" << file.layout().fileSize << " bytes)\n";
  return kExitOk;
}

}  // namespace

void addPrepareCommand(CommandLine& line) {
  // The handler captures this pointer by value, so the options outlive this function and are still
  // there when the command runs.
  auto options = std::make_shared<PrepareOptions>();
  CLI::App& command = line.addCommand(
      "prepare", "write an ELF file ready for a signature made elsewhere",
      {"--cert LEAF [OPTION]... -o PREPARED IN",
       "First step of two-step signing, for keys that live elsewhere (a KMS, an HSM, an offline "
       "machine): writes IN to PREPARED with the certificate, the chain, room for a time-stamp "
       "and a zero signature in place, after the same checks of the signer as sign makes "
       "(without the key). Prints the SHA-512 imprint to time-stamp; --timestamp-query writes "
       "the RFC 3161 query for it. Then 'zycodesign attach' places the time-stamp response and "
       "gives the digest to sign, and inserts the signature.",
       kExitStatusText},
      [options](std::ostream& out, std::ostream& err) {
        // Only SignerRefused becomes an exit status here; other exceptions, such as UsageError,
        // pass on to the caller.
        try {
          return prepare(*options, out, err);
        } catch (const SignerRefused& refused) {
          return refusedSigner("prepare", refused, err);
        }
      });
  addSignerOptions(command, options->signer, false);
  addOption(command, "--timestamp-reserve", options->timestampReserve, "BYTES",
            "room for the time-stamp, 1 to " + std::to_string(kMaxTimestampReserve) + " (default " +
                std::to_string(kDefaultTimestampReserve) + ")");
  addOption(command, "--timestamp-query", options->timestampQuery, "TSQ",
            "write the RFC 3161 time-stamp query (DER) for the imprint to TSQ");
  addFlag(command, "--no-timestamp", options->noTimestamp,
          "leave no room for a time-stamp; the digest to sign is printed at once");
  addOption(command, "--digest-out", options->digestOut, "DIGEST",
            "with --no-timestamp: write the SHA-512 digest to sign (64 bytes) to DIGEST");
  addRevocationOptions(command, options->revocation);
  addOption(command, "--timestamp-chain", options->timestampChain, "TSA-PEM",
            "with --embed-revocation: the certificate of the time-stamping authority that will "
            "stamp PREPARED, then its CAs (PEM), whose revocation evidence goes into the file");
  addOption(command, "-o,--output", options->output, "PREPARED",
            "where to write the prepared file");
  line.addOperands(command, "IN", options->inputs);
}

void addAttachCommand(CommandLine& line) {
  // Shared with the handler for the same reason as in addPrepareCommand: it runs after this
  // function has returned.
  auto options = std::make_shared<AttachOptions>();
  CLI::App& command = line.addCommand(
      "attach", "place a time-stamp and a signature made elsewhere into a prepared file",
      {"PREPARED [--timestamp-response TSR | --no-timestamp] (--digest-out DIGEST | --signature "
       "SIG -o OUT)",
       "Second step of two-step signing. With --digest-out, places the time-stamp response in "
       "PREPARED (once the verifier accepts it for PREPARED's imprint against --trust-store; "
       "otherwise nothing is written) and writes the SHA-512 "
       "digest to sign, 64 bytes, for example for 'openssl pkeyutl -sign -pkeyopt "
       "digest:sha512'. With --signature, writes OUT: PREPARED with the signature (raw "
       "RSASSA-PKCS1-v1_5, as long as the key's modulus) inserted, checked against the "
       "certificate and verified with the library before it takes its name.",
       kExitStatusText},
      [options](std::ostream& out, std::ostream& err) {
        try {
          return attach(*options, out, err);
        } catch (const SignerRefused& refused) {
          return refusedSigner("attach", refused, err);
        }
      });
  addOption(command, "--timestamp-response", options->timestampResponse, "TSR",
            "the RFC 3161 time-stamp response (DER) for PREPARED's imprint");
  addFlag(command, "--no-timestamp", options->noTimestamp,
          "finish PREPARED without a time-stamp although it has room for one (it then "
          "verifies only while the signer certificate is valid)");
  addOption(command, "--digest-out", options->digestOut, "DIGEST",
            "write the SHA-512 digest to sign (64 bytes) to DIGEST");
  addOption(command, "--signature", options->signature, "SIG",
            "the signature of the digest, made with the certificate's key");
  addOption(command, "--trust-store", options->trustStore, "PEM",
            "the roots the signed file and the time-stamp must verify against (default: a "
            "self-signed root in the chain, else the verifier's default roots)");
  addOption(command, "-o,--output", options->output, "OUT",
            "where to write the signed file ('-': standard output)");
  line.addOperands(command, "PREPARED", options->inputs);
}

}  // namespace zy::codesign
