#include <chrono>
#include <cinttypes>
#include <codesigning_verifier/errors.hpp>
#include <cstdio>
#include <ctime>
#include <foundation/bytes/byte_reader.hpp>
#include <optional>
#include <stdexcept>

#include "arguments.hpp"
#include "binary/elf_section_table.hpp"
#include "binary/timestamp_check.hpp"
#include "commands.hpp"
#include "mapped_file.hpp"
#include "signed_file_summary.hpp"
#include "trust_store_file.hpp"

namespace zy::codesign {

namespace binary = foundation::codesigning_verifier::binary;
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

std::string text(const ByteReader& file, const binary::SectionRange& range) {
  return std::string(file.subspan(range.offset, range.size)->asStringView());
}

}  // namespace

int runInspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const Arguments parsed(args, {"--trust-store"});
  if (parsed.positional().size() != 1) {
    throw UsageError{"inspect needs exactly one file"};
  }
  const std::string& path = parsed.positional().front();
  const MappedFile mapped(path);
  const ByteReader file = mapped.bytes();
  const binary::ElfSectionTable table = binary::ElfSectionTable::parse(file);

  out << path << ": " << file.size() << " bytes, " << table.count() << " sections\n";
  struct Wanted {
    const char* name;
    std::optional<binary::SectionRange> range;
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
      trustStore = parsed.option("--trust-store")
                       ? trustStoreFromPemFile(*parsed.option("--trust-store"))
                       : defaultBinaryTrustStore();
    } catch (const std::exception& failure) {
      err << "zycodesign inspect: cannot load the trust store: " << failure.what() << "\n";
      trustStore.emplace();
    }
    const binary::TimestampCheck check =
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

}  // namespace zy::codesign
