/*
 * Runs `openssl ocsp` as a child process that answers from a CA index built in memory. Certificate
 * entries are collected as text first; starting writes them to the temporary folder, spawns the
 * process and learns its port from its output. Entries added later take effect only at the next
 * start. Stopping ends and reaps the process, and the destructor does it too.
 */
#include "ocsp_responder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace zy::testing {
namespace {

// The CA database's time form, YYMMDDHHMMSSZ.
std::string indexTime(std::int64_t epoch) {
  // Converted in UTC, as the trailing Z requires: epoch 0 gives "700101000000Z".
  const std::time_t t = static_cast<std::time_t>(epoch);
  std::tm calendar{};
  gmtime_r(&t, &calendar);
  char text[32];
  std::strftime(text, sizeof text, "%y%m%d%H%M%SZ", &calendar);
  return text;
}

// Reads what the process writes to `fd` until a line starting with
// "ACCEPT" arrives (its listening address), for at most `wait`.
std::string readAcceptLine(int fd, std::chrono::milliseconds wait) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    // The line can arrive in pieces, so it counts only once its newline is there; otherwise the
    // port could be cut short.
    const std::size_t line = text.find("ACCEPT");
    if (line != std::string::npos && text.find('\n', line) != std::string::npos) {
      return text.substr(line, text.find('\n', line) - line);
    }
    pollfd ready{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (poll(&ready, 1, static_cast<int>(left.count() > 0 ? left.count() : 0)) <= 0) {
      continue;
    }
    char buffer[256];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // End of output means the process has quit, so waiting longer is pointless; the error carries
    // what it wrote.
    if (got <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  throw std::runtime_error("openssl ocsp did not report its port: " + text);
}

}  // namespace

OcspResponder::OcspResponder(const Cert& ca, const Cert& signer) {
  writeFile(dir_.path() / "ca.pem", ca.pem());
  writeFile(dir_.path() / "signer.pem", signer.pem());
  writeFile(dir_.path() / "signer.key", signer.privateKeyPem());
}

OcspResponder::~OcspResponder() { stop(); }

void OcspResponder::good(const std::string& serialHex) {
  // Fields are separated by tabs. The two tabs in a row leave the revocation field empty but keep
  // the serial in its column.
  index_ += "V\t" + indexTime(std::time(nullptr) + 365 * kDay) + "\t\t" + serialHex +
            "\tunknown\t/CN=" + serialHex + "\n";
}

void OcspResponder::revoked(const std::string& serialHex, std::int64_t revokedAtEpoch,
                            const std::string& reason) {
  // The third field joins time and reason with a comma: epoch 0 and "keyCompromise" give
  // "700101000000Z,keyCompromise".
  index_ += "R\t" + indexTime(std::time(nullptr) + 365 * kDay) + "\t" + indexTime(revokedAtEpoch) +
            "," + reason + "\t" + serialHex + "\tunknown\t/CN=" + serialHex + "\n";
}

void OcspResponder::start() {
  stop();
  writeFile(dir_.path() / "index.txt", index_);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const std::string dir = dir_.path().string();
  std::vector<std::string> args = {"openssl",  "ocsp",
                                   "-index",   dir + "/index.txt",
                                   "-CA",      dir + "/ca.pem",
                                   "-rsigner", dir + "/signer.pem",
                                   "-rkey",    dir + "/signer.key",
                                   "-port",    "0",
                                   "-ndays",   "1"};
  // These pointers borrow the strings in `args`, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, a process that dies early shows up as end of output
  // instead of a full ten-second wait.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start openssl ocsp");
  }
  pid_ = pid;
  try {
    // "ACCEPT [::]:PORT PID=..."
    const std::string line = readAcceptLine(out[0], std::chrono::seconds(10));
    // Searching back from " PID" skips the colons inside the brackets: "ACCEPT [::]:40123 PID=7"
    // yields 40123, as stoi stops at the space.
    const std::size_t colon = line.rfind(':', line.find(" PID"));
    port_ = static_cast<unsigned short>(std::stoi(line.substr(colon + 1)));
  } catch (...) {
    // `reader_` is not set yet, so stop() would not close this descriptor.
    close(out[0]);
    stop();
    throw;
  }
  // The process writes nothing more to its output that matters; leaving
  // the pipe open keeps its writes from failing.
  reader_ = out[0];
}

void OcspResponder::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Resetting the pid makes a repeated stop harmless and keeps a reused process number from
    // being signalled.
    pid_ = -1;
  }
  if (reader_ >= 0) {
    close(reader_);
    reader_ = -1;
  }
}

}  // namespace zy::testing
