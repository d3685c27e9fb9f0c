#include <chrono>
#include <cinttypes>
#include <codesigning_verifier/errors.hpp>
#include <cstdio>
#include <ctime>
#include <foundation/bytes/byte_reader.hpp>
#include <memory>
#include <optional>
#include <stdexcept>

#include "commands.hpp"
#include "elf/elf_section_table.hpp"
#include "mapped_file.hpp"
#include "signed_file_summary.hpp"
#include "timestamp/timestamp_check.hpp"
#include "trust_store_file.hpp"

namespace zy::codesign {

namespace elf = foundation::codesigning_verifier::elf;
namespace certificates = foundation::certificates;
using foundation::bytes::ByteReader;

namespace {

std::string utc(std::int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm fields{};
  char text[40] = "?";
  if (gmtime_r(&t, &fields) != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &fields);
  }
  return text;
}

std::string utc(const certificates::X509Certificate::TimePoint& when) {
  return utc(std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count());
}

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, value);
  return text;
}

void describeCertificate(std::ostream& out, const char* indent,
                         const certificates::X509Certificate& certificate) {
  out << indent << "subject:     " << certificate.getSubjectName() << "\n"
      << indent << "issuer:      " << certificate.getIssuerName() << "\n"
      << indent << "SHA-256:     " << certificate.getSHA256Fingerprint() << "\n"
      << indent << "valid:       " << utc(certificate.getValidNotBeforeTimePoint()) << " to "
      << utc(certificate.getValidNotAfterTimePoint()) << "\n";
}

std::string text(const ByteReader& file, const elf::SectionRange& range) {
  return std::string(file.subspan(range.offset, range.size)->asStringView());
}

struct InspectOptions {
  std::optional<std::string> trustStore;
  std::vector<std::string> files;
};

int runInspect(const InspectOptions& options, std::ostream& out, std::ostream& err) {
  if (options.files.size() != 1) {
    throw UsageError{"inspect needs exactly one file"};
  }
  const std::string& path = options.files.front();
  const MappedFile mapped(path);
  const ByteReader file = mapped.bytes();
  const elf::ElfSectionTable table = elf::ElfSectionTable::parse(file);

  out << path << ": " << file.size() << " bytes, " << table.count() << " sections\n";
  struct Wanted {
    const char* name;
    std::optional<elf::SectionRange> range;
  };
  Wanted wanted[] = {
      {".certificate", {}}, {".cachain", {}}, {".timestamp", {}}, {".signature", {}}};
  out << "signature sections:\n";
  for (Wanted& section : wanted) {
    section.range = table.find(section.name);
    out << "  " << section.name;
    if (section.range) {
      out << "  offset " << hex(section.range->offset) << "  size " << section.range->size << "\n";
    } else {
      out << "  (absent)\n";
    }
  }
  const auto& [leafName, leafRange] = wanted[0];
  const auto& [chainName, chainRange] = wanted[1];
  const auto& [timestampName, timestampRange] = wanted[2];
  const auto& [signatureName, signatureRange] = wanted[3];
  (void)leafName, (void)chainName, (void)timestampName, (void)signatureName;

  bool complete = true;
  if (leafRange && leafRange->size != 0) {
    out << "signer:\n";
    describeCertificate(out, "  ", certificates::X509Certificate(text(file, *leafRange)));
  } else {
    out << "signer: none\n";
    complete = false;
  }
  if (chainRange && chainRange->size != 0) {
    const certificates::X509CertificateChain chain(text(file, *chainRange));
    out << "chain: " << chain.size() << " certificate(s)\n";
    for (const auto& certificate : chain) {
      describeCertificate(out, "  ", certificate);
    }
  } else {
    out << "chain: empty\n";
  }
  if (!signatureRange || signatureRange->size == 0) {
    out << "signature: none (the file is not signed)\n";
    complete = false;
  } else {
    out << "signature: " << signatureRange->size << " bytes\n";
  }

  if (!timestampRange || timestampRange->size == 0) {
    out << "time-stamp: none\n";
  } else {
    std::optional<certificates::TrustStore> trustStore;
    try {
      trustStore = options.trustStore ? trustStoreFromPemFile(*options.trustStore)
                                      : defaultBinaryTrustStore();
    } catch (const std::exception& failure) {
      err << "zycodesign inspect: cannot load the trust store: " << failure.what() << "\n";
      trustStore.emplace();
    }
    const foundation::codesigning_verifier::timestamp::TimestampCheck check =
        checkFileTimestamp(mapped, *timestampRange, signatureRange, *trustStore);
    if (!check.parsed) {
      out << "time-stamp: unreadable (" << check.failure << ")\n";
    } else {
      out << "time-stamp: " << (check.genTime ? utc(*check.genTime) : std::string("no time"))
          << (check.verified ? " (verified)" : " (NOT verified: " + check.failure + ")") << "\n";
    }
  }
  return complete ? kExitOk : kExitFailure;
}

}  // namespace

void addInspectCommand(CommandLine& line) {
  auto options = std::make_shared<InspectOptions>();
  CLI::App& command = line.addCommand(
      "inspect", "show how a file is signed",
      {"[OPTION]... FILE",
       "Shows the offset and size of each signature section of the ELF file FILE, its signer "
       "(subject, issuer, SHA-256 fingerprint, validity), the chain, the size of the signature "
       "and the time of the time-stamp with whether it verifies. It decides nothing: use verify "
       "for the verdict.",
       "Exit status: 0 when FILE has a signer and a signature, 1 when it lacks one, 2 for wrong "
       "usage."},
      [options](std::ostream& out, std::ostream& err) { return runInspect(*options, out, err); });
  addOption(command, "--trust-store", options->trustStore, "PEM",
            "check the time-stamp against the roots in PEM instead of the built-in binary roots "
            "and the system certificates");
  line.addOperands(command, "FILE", options->files);
}

}  // namespace zy::codesign
