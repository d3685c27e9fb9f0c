// Verified files through the C interface: a VerifiedFile and the report of
// the verification that accepted it.
#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/verified_file.hpp>
#include <cstdlib>
#include <cstring>
#include <fl/filesystem/path.hpp>
#include <memory>
#include <optional>
#include <string>

#include "boundary.hpp"
#include "handles.hpp"

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;
using zy::c_interface::guarded;

// Member order matters: `report` is initialised from file.report(), and members are built in the
// order of declaration, so `file` has to stay first.
struct zycv_verified_file {
  // `name`: the path given, or nothing for a descriptor (the JSON's null).
  zycv_verified_file(cv::VerifiedFile held, std::optional<std::string> name)
      : file(std::move(held)), report(file.report(), std::move(name)) {}
  cv::VerifiedFile file;
  zycv_report report;
};

namespace {

// Copies the reason into malloc memory, to be released with zycv_string_free. When the copy fails
// the output is null and the caller still gets the error code.
void tellWhy(const char* why, char** errorMessage) {
  if (errorMessage == nullptr) {
    return;
  }
  *errorMessage = static_cast<char*>(std::malloc(std::strlen(why) + 1));
  if (*errorMessage != nullptr) {
    std::memcpy(*errorMessage, why, std::strlen(why) + 1);
  }
}

// Serves the path and the descriptor call alike; `File` is the library's path type or int. It ends
// in one of three ways: a held file with ZYCV_OK, a message with ZYCV_ERROR_NOT_HELD, or a report
// with the verification's code. Other exceptions go on to `guarded`.
template <class File>
int openVerified(const File& file, std::optional<std::string> name, int hold,
                 uint64_t maxSnapshotSize, const zycv_pinning* pinning,
                 const zycv_trust_store* trustStore, zycv_verified_file** out, zycv_report** report,
                 char** errorMessage) {
  static const certs::TrustStore empty;
  const certs::TrustStore& store = trustStore != nullptr ? trustStore->store : empty;
  cv::VerificationReport failed;
  cv::VerifiedFileOptions options;
  options.mode =
      hold == ZYCV_HOLD_IN_PLACE ? cv::VerifiedFileMode::InPlace : cv::VerifiedFileMode::Snapshot;
  // 0 means that the caller has no limit of its own, so the default of VerifiedFileOptions stays.
  if (maxSnapshotSize != 0) {
    options.maxSnapshotSize = maxSnapshotSize;
  }
  // The options keep only a pointer, so `failed` is declared outside the try block: it must still
  // exist in the handler that moves it into a report.
  options.failureReport = &failed;
  try {
    auto made = std::visit(
        [&](const auto& choice) {
          // `name` is copied here and not moved, because the last handler still needs it when open
          // throws.
          return std::make_unique<zycv_verified_file>(
              cv::VerifiedFile::open(file, choice, store, options), name);
        },
        pinning->choice);
    *out = made.release();
    return ZYCV_OK;
  } catch (const cv::VerifiedFileError& failure) {
    // A failure to hold the file yields a message and no report, so *report stays null as the
    // entry point set it.
    tellWhy(failure.what(), errorMessage);
    return ZYCV_ERROR_NOT_HELD;
  } catch (const cv::CodesigningException& failure) {
    // Not properly codesigned: the report says why.
    if (report != nullptr) {
      *report = std::make_unique<zycv_report>(std::move(failed), std::move(name)).release();
    }
    // An error code of -1 is translated to ZYCV_ERROR_NO_CODE; other values reach the caller
    // unchanged.
    const int code = failure.getErrorCode().value();
    return code == -1 ? ZYCV_ERROR_NO_CODE : code;
  }
}

// openVerified treats every value other than ZYCV_HOLD_IN_PLACE as a snapshot, so an unknown
// number has to be stopped here.
bool validHold(int hold) { return hold == ZYCV_HOLD_SNAPSHOT || hold == ZYCV_HOLD_IN_PLACE; }

}  // namespace

extern "C" {

int zycv_verified_file_open(const char* path, int hold, uint64_t max_snapshot_size,
                            const zycv_pinning* pinning, const zycv_trust_store* trust_store,
                            zycv_verified_file** out, zycv_report** report, char** error_message) {
  // Cleared before the arguments are checked, so that a refused call also leaves null here and no
  // stale pointer.
  if (report != nullptr) {
    *report = nullptr;
  }
  if (out == nullptr || path == nullptr || pinning == nullptr || !validHold(hold)) {
    return ZYCV_ERROR_INVALID_ARGUMENT;
  }
  *out = nullptr;
  zy::c_interface::keepLogOffConsole();
  return guarded(ZYCV_ERROR_INVALID_ARGUMENT, [&] {
    std::optional<fl::filesystem::path> name;
    try {
      name.emplace(path);  // throws for a name that is not UTF-8
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      return ZYCV_ERROR_INVALID_ARGUMENT;
    }
    return openVerified(*name, std::string(path), hold, max_snapshot_size, pinning, trust_store,
                        out, report, error_message);
  });
}

int zycv_verified_file_open_fd(int fd, int hold, uint64_t max_snapshot_size,
                               const zycv_pinning* pinning, const zycv_trust_store* trust_store,
                               zycv_verified_file** out, zycv_report** report,
                               char** error_message) {
  if (report != nullptr) {
    *report = nullptr;
  }
  if (out == nullptr || fd < 0 || pinning == nullptr || !validHold(hold)) {
    return ZYCV_ERROR_INVALID_ARGUMENT;
  }
  *out = nullptr;
  zy::c_interface::keepLogOffConsole();
  return guarded(ZYCV_ERROR_INVALID_ARGUMENT, [&] {
    return openVerified(fd, std::nullopt, hold, max_snapshot_size, pinning, trust_store, out,
                        report, error_message);
  });
}

int zycv_verified_file_fd(const zycv_verified_file* file) {
  return file == nullptr ? -1 : file->file.fd();
}

// The report is a member of the verified file: it ends with zycv_verified_file_free and must not
// be passed to zycv_report_free.
const zycv_report* zycv_verified_file_report(const zycv_verified_file* file) {
  return file == nullptr ? nullptr : &file->report;
}

int zycv_verified_file_exec(const zycv_verified_file* file, char* const argv[], char* const envp[],
                            char** error_message) {
  if (file == nullptr || argv == nullptr || envp == nullptr) {
    return ZYCV_ERROR_INVALID_ARGUMENT;
  }
  // Returning at all means that the program was not started, so each way out of the lambda gives
  // ZYCV_ERROR_NOT_HELD. A message is written only for a VerifiedFileError.
  return guarded(ZYCV_ERROR_NOT_HELD, [&]() -> int {
    try {
      file->file.exec(argv, envp);
    } catch (const cv::VerifiedFileError& failure) {
      tellWhy(failure.what(), error_message);
    }
    return ZYCV_ERROR_NOT_HELD;
  });
}

void zycv_verified_file_free(zycv_verified_file* file) { delete file; }

}  // extern "C"
