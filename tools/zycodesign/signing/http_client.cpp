/*
 * Sends one POST over a single connection and parses the reply by hand, using OpenSSL for URL
 * parsing and TLS. httpPost turns the URL into a Target, then builds a Stream, whose constructor
 * opens the Socket and, for https, completes the handshake. A ReplyReader then pulls bytes from
 * that Stream until the framing says the body is complete. The socket is non-blocking, so the
 * connect, send and receive loops poll against one absolute deadline that is not renewed between
 * steps. Failures leave as exceptions, and destructors close the connection.
 */
#include "signing/http_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <foundation/openssl/unique_ptr.hpp>

#include "signing/signer_material.hpp"

namespace zy::codesign {

namespace {

using Clock = std::chrono::steady_clock;
using foundation::openssl::UniquePtr;

// Status line and headers of a reply; a server that sends more is not a TSA.
constexpr std::size_t kMaxHeaderSize = 64 << 10;

[[noreturn]] void fail(HttpFailure::Kind kind, const std::string& reason) {
  throw HttpFailure(kind, reason);
}

// The time left in the form poll takes. The cast truncates, so 0.7 ms left already counts as 0,
// that is, expired. A negative number, which poll would take as "wait forever", cannot come out.
// The cap of 1 << 30 ms, about 12 days, keeps a distant deadline within an int.
int millisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits until `fd` is ready for `events`; a timeout past the deadline.
void waitFor(int fd, short events, Clock::time_point deadline) {
  // poll may return early or be interrupted; each round works out the remaining time afresh, so
  // repeated signals cannot stretch the wait past the deadline.
  for (;;) {
    const int left = millisecondsLeft(deadline);
    if (left == 0) {
      fail(HttpFailure::Kind::Timeout, "no answer in time");
    }
    pollfd waiting{fd, events, 0};
    const int ready = ::poll(&waiting, 1, left);
    // Readiness includes POLLERR and POLLHUP, which poll reports unasked; the caller's next read
    // or write then brings out the actual error.
    if (ready > 0) {
      return;
    }
    if (ready < 0 && errno != EINTR) {
      fail(HttpFailure::Kind::Other, std::string("poll failed: ") + std::strerror(errno));
    }
  }
}

// The host is kept without the brackets of an IPv6 URL, as getaddrinfo and the certificate check
// take it; httpPost puts them back for the Host header. The path includes the query.
struct Target {
  bool tls = false;
  std::string host;
  std::string port;
  std::string path;
};

Target parseUrl(const std::string& url) {
  int tls = 0;
  char* host = nullptr;
  char* port = nullptr;
  char* path = nullptr;
  char* query = nullptr;
  if (OSSL_HTTP_parse_url(url.c_str(), &tls, nullptr, &host, &port, nullptr, &path, &query,
                          nullptr) != 1) {
    // OpenSSL's error queue belongs to the thread, and entries left in it could mislead a later
    // SSL_get_error.
    ERR_clear_error();
    throw SigningError("not a usable URL: " + url);
  }
  // Takes ownership of the four strings before the next check can throw. The Target copies what it
  // needs, so they can go when the function returns.
  const foundation::openssl::OpenSSLString owned[] = {
      foundation::openssl::OpenSSLString(host), foundation::openssl::OpenSSLString(port),
      foundation::openssl::OpenSSLString(path), foundation::openssl::OpenSSLString(query)};
  // OSSL_HTTP_parse_url also accepts a URL without a scheme and treats it as http, so the prefix
  // is checked on the text itself.
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    throw SigningError("not an http:// or https:// URL: " + url);
  }
  Target target{tls != 0, host, port, path};
  // The request goes to the URL as given: a query only when it has one.
  if (query != nullptr && *query != '\0') {
    target.path += std::string("?") + query;
  }
  return target;
}

// A connected TCP socket, non-blocking.
class Socket {
 public:
  // Tries the addresses in the order getaddrinfo gives them until one connects; all share the one
  // deadline, and the message carries only the last error. A destructor does not run for a
  // constructor that throws, so failed descriptors and the address list are released before fail()
  // is called.
  Socket(const Target& target, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found);
    if (resolved != 0) {
      fail(HttpFailure::Kind::Unreachable,
           "cannot resolve " + target.host + ": " + ::gai_strerror(resolved));
    }
    std::string last = "no address";
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
      const int fd =
          ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                   address->ai_protocol);
      if (fd < 0) {
        last = std::strerror(errno);
        continue;
      }
      if (connectOne(fd, address, deadline, last)) {
        fd_ = fd;
        break;
      }
      ::close(fd);
      // connectOne returns false for a refusal and for an expired deadline alike, so expiry is
      // looked up here; otherwise a socket would be opened for each remaining address in vain.
      if (millisecondsLeft(deadline) == 0) {
        break;
      }
    }
    ::freeaddrinfo(found);
    if (fd_ < 0) {
      fail(millisecondsLeft(deadline) == 0 ? HttpFailure::Kind::Timeout
                                           : HttpFailure::Kind::Unreachable,
           millisecondsLeft(deadline) == 0 ? "no connection in time" : "no connection: " + last);
    }
  }
  ~Socket() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const noexcept { return fd_; }

 private:
  // Starts a non-blocking connect, for which EINPROGRESS is the normal answer, and waits for its
  // outcome. Every false return sets `error` and leaves `fd` open for the caller to close; the
  // text is taken first because close may change errno.
  static bool connectOne(int fd, const addrinfo* address, Clock::time_point deadline,
                         std::string& error) {
    if (::connect(fd, address->ai_addr, address->ai_addrlen) == 0) {
      return true;
    }
    if (errno != EINPROGRESS) {
      error = std::strerror(errno);
      return false;
    }
    for (;;) {
      const int left = millisecondsLeft(deadline);
      if (left == 0) {
        error = "no connection in time";
        return false;
      }
      pollfd waiting{fd, POLLOUT, 0};
      const int ready = ::poll(&waiting, 1, left);
      if (ready < 0 && errno == EINTR) {
        continue;
      }
      if (ready <= 0) {
        continue;  // the deadline check above ends this
      }
      int status = 0;
      socklen_t length = sizeof status;
      // A refused connection also wakes poll, so readiness alone does not mean success. SO_ERROR
      // holds the outcome, with 0 for connected.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &status, &length) != 0) {
        status = errno;
      }
      if (status != 0) {
        error = std::strerror(status);
        return false;
      }
      return true;
    }
  }

  int fd_ = -1;
};

// The byte stream of one exchange: plain TCP or TLS over it.
class Stream {
 public:
  // When the handshake throws, the members already built are destroyed, so the socket is closed
  // even though ~Stream does not run.
  Stream(const Target& target, const std::optional<std::string>& caFile, Clock::time_point deadline)
      : socket_(target, deadline), deadline_(deadline) {
    if (target.tls) {
      startTls(target, caFile);
    }
  }

  // Returns only when all of `data` is handed over. If a first plain send takes 600 of 1000 bytes,
  // the next starts at offset 600 with 400 to go.
  void send(const std::string& data) {
    for (std::size_t sent = 0; sent < data.size();) {
      if (ssl_) {
        std::size_t written = 0;
        if (SSL_write_ex(ssl_.get(), data.data() + sent, data.size() - sent, &written) == 1) {
          sent += written;
          continue;
        }
        // OpenSSL requires an unfinished write to be repeated with the same data. `sent` has not
        // moved here, so the next round passes the same pointer and length.
        waitForTls(SSL_get_error(ssl_.get(), 0), "sending");
        continue;
      }
      // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error, reported below,
      // instead of a SIGPIPE that would by default end the process.
      const ssize_t n = ::send(socket_.fd(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        waitFor(socket_.fd(), POLLOUT, deadline_);
      } else {
        fail(HttpFailure::Kind::Other,
             std::string("the connection failed while sending: ") + std::strerror(errno));
      }
    }
  }

  // Up to `size` bytes; 0 at the end of the stream. Waits (within the
  // deadline) while nothing has arrived yet.
  std::size_t receive(char* out, std::size_t size) {
    // Reading comes before polling: TLS may already hold decrypted bytes, which poll on the socket
    // would not show, and waiting first could then run into the deadline.
    for (;;) {
      if (ssl_) {
        std::size_t got = 0;
        if (SSL_read_ex(ssl_.get(), out, size, &got) == 1) {
          return got;
        }
        const int error = SSL_get_error(ssl_.get(), 0);
        if (error == SSL_ERROR_ZERO_RETURN) {
          return 0;
        }
        if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
          ERR_clear_error();
          return 0;  // closed without close_notify: the framing decides
        }
        waitForTls(error, "receiving");
        continue;
      }
      const ssize_t n = ::recv(socket_.fd(), out, size, 0);
      if (n >= 0) {
        return static_cast<std::size_t>(n);
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        waitFor(socket_.fd(), POLLIN, deadline_);
        continue;
      }
      fail(HttpFailure::Kind::Other,
           std::string("the connection failed while receiving: ") + std::strerror(errno));
    }
  }

 private:
  // Sets up the trusted CAs and the expected name before SSL_connect, because the certificate is
  // judged during the handshake.
  void startTls(const Target& target, const std::optional<std::string>& caFile) {
    context_.reset(SSL_CTX_new(TLS_client_method()));
    if (!context_ || SSL_CTX_set_min_proto_version(context_.get(), TLS1_2_VERSION) != 1) {
      throw SigningError("cannot set up TLS: " + opensslErrorText());
    }
    // By default an OpenSSL client completes the handshake even when verification fails. With
    // SSL_VERIFY_PEER, a bad chain or a wrong name makes SSL_connect fail.
    SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
    // A new context trusts no CA, so `caFile` replaces the system's certificates rather than
    // adding to them.
    const int loaded = caFile
                           ? SSL_CTX_load_verify_locations(context_.get(), caFile->c_str(), nullptr)
                           : SSL_CTX_set_default_verify_paths(context_.get());
    if (loaded != 1) {
      throw SigningError(caFile
                             ? "cannot read the CA certificates of --timestamp-ca " + *caFile +
                                   ": " + opensslErrorText()
                             : "cannot read the system's CA certificates: " + opensslErrorText());
    }
    ssl_.reset(SSL_new(context_.get()));
    if (!ssl_ || SSL_set_fd(ssl_.get(), socket_.fd()) != 1) {
      throw SigningError("cannot set up TLS: " + opensslErrorText());
    }
    // The server's certificate must name the host: its DNS name or, for an
    // address, its IP address. SNI only for names (RFC 6066 section 3).
    unsigned char address[16];
    // inet_pton serves only to tell an address from a name; the bytes it writes are not used, but
    // the buffer must have the 16 that an IPv6 address takes.
    const bool isAddress = ::inet_pton(AF_INET, target.host.c_str(), address) == 1 ||
                           ::inet_pton(AF_INET6, target.host.c_str(), address) == 1;
    X509_VERIFY_PARAM* parameters = SSL_get0_param(ssl_.get());
    const bool named = isAddress
                           ? X509_VERIFY_PARAM_set1_ip_asc(parameters, target.host.c_str()) == 1
                           : SSL_set1_host(ssl_.get(), target.host.c_str()) == 1 &&
                                 SSL_set_tlsext_host_name(ssl_.get(), target.host.c_str()) == 1;
    if (!named) {
      throw SigningError("cannot set up TLS for " + target.host + ": " + opensslErrorText());
    }
    for (;;) {
      if (SSL_connect(ssl_.get()) == 1) {
        return;
      }
      const int error = SSL_get_error(ssl_.get(), 0);
      // The verify result gives a clearer reason than the error queue. When it is X509_V_OK, the
      // handshake failed for something else, and the queue's text is used.
      if (error == SSL_ERROR_SSL) {
        const long verified = SSL_get_verify_result(ssl_.get());
        const std::string detail = verified != X509_V_OK
                                       ? std::string("the server's certificate is not trusted: ") +
                                             X509_verify_cert_error_string(verified)
                                       : opensslErrorText();
        ERR_clear_error();
        fail(HttpFailure::Kind::Other, "TLS handshake failed: " + detail);
      }
      waitForTls(error, "in the TLS handshake");
    }
  }

  // OpenSSL, not the calling operation, names the direction to wait for: a read may first have to
  // write, and the reverse. Returning means "repeat the same call"; an error other than these two
  // throws.
  void waitForTls(int error, const char* when) {
    if (error == SSL_ERROR_WANT_READ) {
      waitFor(socket_.fd(), POLLIN, deadline_);
    } else if (error == SSL_ERROR_WANT_WRITE) {
      waitFor(socket_.fd(), POLLOUT, deadline_);
    } else {
      const std::string detail = opensslErrorText();
      fail(HttpFailure::Kind::Other, std::string("TLS failed ") + when + ": " + detail);
    }
  }

  // The order matters: the socket is connected before startTls uses it and, as members are
  // destroyed in reverse, closed after the SSL object is gone. SSL_set_fd does not take ownership,
  // so Socket alone closes the descriptor.
  Socket socket_;
  Clock::time_point deadline_;
  UniquePtr<SSL_CTX> context_;
  UniquePtr<SSL> ssl_;  // freed before the context
};

// Used on header names, which HTTP compares without case. The cast to unsigned char is needed
// since std::tolower is undefined for negative values other than EOF.
std::string lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// For two spaces, "200" and one space, begin is 2 and the last kept index 4, so 4 - 2 + 1 = 3
// characters remain. Text of blanks only gives an empty string.
std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) {
    return "";
  }
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The reply as it is read: whatever has arrived beyond what was consumed.
class ReplyReader {
 public:
  ReplyReader(Stream& stream, std::size_t maxBody) : stream_(stream), maxBody_(maxBody) {}

  // The status line and headers, without the blank line.
  std::string head() {
    for (;;) {
      const auto end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = buffer_.substr(0, end);
        buffer_.erase(0, end + 4);
        return head;
      }
      // The limit applies only while the blank line is still missing. As it is checked before each
      // read of up to 16384 bytes, the buffer stays within 65536 + 16384 = 81920 bytes here.
      if (buffer_.size() > kMaxHeaderSize) {
        fail(HttpFailure::Kind::Other,
             "the reply's headers exceed " + std::to_string(kMaxHeaderSize) + " bytes");
      }
      if (!more()) {
        fail(HttpFailure::Kind::Other, buffer_.empty()
                                           ? "the server closed the connection without a reply"
                                           : "the reply ended inside its headers");
      }
    }
  }

  // The size is checked before reading, so an oversized body is refused without being fetched.
  // Bytes past `length` stay in the buffer, where chunkedBody finds the end of the chunk and the
  // next size line.
  Bytes bodyOfLength(std::size_t length) {
    checkSize(length);
    while (buffer_.size() < length) {
      if (!more()) {
        fail(HttpFailure::Kind::Other, "the reply ended after " + std::to_string(buffer_.size()) +
                                           " of its " + std::to_string(length) + " bytes");
      }
    }
    return take(length);
  }

  Bytes bodyToEnd() {
    while (more()) {
      checkSize(buffer_.size());
    }
    // Needed when the first more() already reports the end: the loop body has then not run, yet
    // head() may have left body bytes in the buffer.
    checkSize(buffer_.size());
    return take(buffer_.size());
  }

  // RFC 9112 section 7.1: chunk sizes in hex, extensions and trailers
  // ignored.
  Bytes chunkedBody() {
    Bytes body;
    for (;;) {
      // A size line "1a;x=y" is cut at the semicolon to "1a" and read as hexadecimal, which makes
      // a chunk of 26 bytes.
      const std::string line = this->line();
      const std::string size = trim(line.substr(0, line.find(';')));
      std::size_t used = 0;
      unsigned long long length = 0;
      try {
        length = std::stoull(size, &used, 16);
      } catch (const std::exception&) {
        used = 0;
      }
      // The test for an empty size is not redundant: stoull throws for it, `used` becomes 0, and
      // that would equal the size's length of 0.
      if (size.empty() || used != size.size()) {
        fail(HttpFailure::Kind::Other, "the reply's chunked body is malformed");
      }
      if (length == 0) {
        while (!this->line().empty()) {
        }  // trailers, up to the blank line
        return body;
      }
      // Bounds the sum of the chunks, which bodyOfLength cannot see: with a limit of 100, chunks
      // of 60 and 50 each fit, but 110 does not.
      checkSize(body.size() + length);
      const Bytes chunk = bodyOfLength(static_cast<std::size_t>(length));
      body.insert(body.end(), chunk.begin(), chunk.end());
      // A line break follows the data of each chunk, so the rest of the line must be empty;
      // anything else means the stated size was wrong.
      if (!this->line().empty()) {
        fail(HttpFailure::Kind::Other, "the reply's chunked body is malformed");
      }
    }
  }

 private:
  std::string line() {
    for (;;) {
      const auto end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return line;
      }
      if (buffer_.size() > kMaxHeaderSize) {
        fail(HttpFailure::Kind::Other, "the reply's chunked body is malformed");
      }
      if (!more()) {
        fail(HttpFailure::Kind::Other, "the reply ended inside its chunked body");
      }
    }
  }

  // Appends what one receive brings and returns false only at the end of the stream; errors and
  // timeouts throw from the Stream.
  bool more() {
    char chunk[16384];
    const std::size_t got = stream_.receive(chunk, sizeof chunk);
    buffer_.append(chunk, got);
    return got != 0;
  }

  void checkSize(std::size_t size) const {
    if (size > maxBody_) {
      fail(HttpFailure::Kind::Other,
           "the reply is larger than " + std::to_string(maxBody_) + " bytes");
    }
  }

  // Precondition: the buffer holds at least `length` bytes, which both callers ensure before the
  // call.
  Bytes take(std::size_t length) {
    Bytes bytes(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
    buffer_.erase(0, length);
    return bytes;
  }

  // Not owned: the Stream must outlive the reader, as it does in httpPost, where it is declared
  // first.
  Stream& stream_;
  std::size_t maxBody_;
  // Received but not yet handed out, in order. One read may bring headers and the start of the
  // body together, so head() must run first and the body methods use what is here before reading
  // on.
  std::string buffer_;
};

}  // namespace

// Parses the URL first, so an unusable one throws before any connection. The status is judged
// before the headers, and the headers before the body, whose framing they decide: chunked, a given
// length, or up to the close that "Connection: close" asks for.
HttpReply httpPost(const HttpRequest& request) {
  const Target target = parseUrl(request.url);
  Stream stream(target, request.caFile, request.deadline);
  // The port is left out of the Host header only when it is the scheme's own: 443 is omitted for
  // https but written as ":443" for http.
  const bool defaultPort = target.port == (target.tls ? "443" : "80");
  std::string host =
      target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
  if (!defaultPort) {
    host += ":" + target.port;
  }
  stream.send("POST " + target.path + " HTTP/1.1\r\nHost: " + host +
              "\r\nContent-Type: " + request.contentType + "\r\nAccept: " + request.accept +
              "\r\nContent-Length: " + std::to_string(request.body.size()) +
              "\r\nConnection: close\r\nUser-Agent: zycodesign\r\n\r\n" +
              std::string(request.body.begin(), request.body.end()));

  ReplyReader reader(stream, request.maxReplySize);
  const std::string head = reader.head();
  const std::string statusLine = head.substr(0, head.find("\r\n"));
  HttpReply reply;
  // In "HTTP/1.1 200 OK" the code stands at indexes 9 to 11, hence the minimum of 12 characters.
  // The digit checks also ensure that std::stoi below cannot throw.
  if (statusLine.rfind("HTTP/1.", 0) != 0 || statusLine.size() < 12 ||
      !std::isdigit(static_cast<unsigned char>(statusLine[9])) ||
      !std::isdigit(static_cast<unsigned char>(statusLine[10])) ||
      !std::isdigit(static_cast<unsigned char>(statusLine[11]))) {
    fail(HttpFailure::Kind::Other, "the reply is not HTTP");
  }
  reply.status = std::stoi(statusLine.substr(9, 3));
  if (reply.status != 200) {
    fail(reply.status >= 500 && reply.status <= 599 ? HttpFailure::Kind::ServerError
                                                    : HttpFailure::Kind::Other,
         "HTTP " + std::to_string(reply.status));
  }
  std::optional<std::size_t> contentLength;
  bool chunked = false;
  // `at` is the line break before a field and `next` the one after it. With "HTTP/1.1 200 OK" as
  // status line, `at` is 15 and the first field starts at 17. The last field has no break after
  // it, so `next` is npos, substr runs to the end and the loop stops.
  for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
    const std::size_t next = head.find("\r\n", at + 2);
    const std::string field = head.substr(at + 2, next == std::string::npos ? next : next - at - 2);
    at = next;
    const auto colon = field.find(':');
    if (colon == std::string::npos) {
      continue;
    }
    const std::string name = lower(trim(field.substr(0, colon)));
    const std::string value = trim(field.substr(colon + 1));
    if (name == "content-type") {
      reply.contentType = value;
    } else if (name == "transfer-encoding") {
      chunked = lower(value).find("chunked") != std::string::npos;
    } else if (name == "content-length") {
      std::size_t used = 0;
      unsigned long long length = 0;
      try {
        length = std::stoull(value, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      // A repeated Content-Length is accepted if the values agree; two different ones would leave
      // the body's end ambiguous.
      if (value.empty() || used != value.size() || (contentLength && *contentLength != length)) {
        fail(HttpFailure::Kind::Other, "the reply has a malformed Content-Length");
      }
      if (length > request.maxReplySize) {
        fail(HttpFailure::Kind::Other, "the reply of " + std::to_string(length) +
                                           " bytes is larger than " +
                                           std::to_string(request.maxReplySize) + " bytes");
      }
      contentLength = static_cast<std::size_t>(length);
    }
  }
  // Transfer-Encoding wins over Content-Length (RFC 9112 section 6.3).
  reply.body = chunked         ? reader.chunkedBody()
               : contentLength ? reader.bodyOfLength(*contentLength)
                               : reader.bodyToEnd();
  return reply;
}

}  // namespace zy::codesign
