/*
 * Runs a loopback server, plain or TLS, that gives good or deliberately bad time-stamp answers.
 * The constructor binds and listens, then starts a thread in serve(), which accepts one connection
 * at a time and passes it to answer(). That reads one request, deals at once with the modes that
 * need no time-stamp response, and otherwise sends what respond() returns. The waiting loops poll
 * in steps of 50 ms and look at stop_, which the destructor sets before it joins the thread. stop_
 * and requests_ are atomic because both threads use them; the members the thread reads are set
 * before it starts.
 */
#include "test_tsa_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/ts.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <foundation/openssl/unique_ptr.hpp>
#include <memory>
#include <stdexcept>
#include <thread>

namespace zy::testing {

namespace {

using foundation::openssl::UniquePtr;

// One accepted connection, plain or TLS (blocking once accepted).
struct Connection {
  // Borrowed as well: serve() closes it after answer() returns.
  int fd;
  SSL* ssl;  // null for plain HTTP; borrowed

  // Follows recv for both transports: a positive count, 0 when the peer closed in order, -1 on
  // failure. For TLS, 0 means that a close_notify arrived.
  ssize_t receive(char* out, std::size_t size) const {
    if (ssl == nullptr) {
      return ::recv(fd, out, size, 0);
    }
    const int n = SSL_read(ssl, out, static_cast<int>(size));
    return n > 0 ? n : (SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
  }
  // Loops because one call may take only part of the data. A failed write ends it silently, since
  // a client may hang up early in these tests. On a plain socket MSG_NOSIGNAL turns that into an
  // error return instead of a SIGPIPE that would kill the test process.
  void sendAll(const std::string& data) const {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n =
          ssl == nullptr ? ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL)
                         : SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent));
      if (n <= 0) {
        return;
      }
      sent += static_cast<std::size_t>(n);
    }
  }
};

// genTime of granted tokens: now, or twelve hours ago for Mode::Skewed.
int nowTime(TS_RESP_CTX*, void*, long* seconds, long* microseconds) {
  *seconds = static_cast<long>(std::time(nullptr));
  *microseconds = 0;
  return 1;
}
int pastTime(TS_RESP_CTX*, void*, long* seconds, long* microseconds) {
  *seconds = static_cast<long>(std::time(nullptr)) - 12 * 3600;
  *microseconds = 0;
  return 1;
}

// The response of OpenSSL's responder to the DER request `request`.
Bytes grant(const Cert& tsa, const std::vector<Cert>& chain, const Bytes& request,
            bool past = false) {
  UniquePtr<TS_RESP_CTX> context(TS_RESP_CTX_new());
  foundation::openssl::OwnedX509Stack certificates(sk_X509_new_null());
  for (const Cert& cert : chain) {
    X509_up_ref(cert.x509());
    sk_X509_push(certificates.get(), cert.x509());  // the stack owns the reference
  }
  ASN1_OBJECT* policy = OBJ_txt2obj(oid::kTestPolicy, 1);
  // The two digests are the ones accepted for a request's imprint; a request with another is
  // refused. The certificates go into the token only if the request asks for them. The context
  // keeps its own copy of the policy, so that is freed on success and failure alike before the
  // throw.
  const bool ready = context && TS_RESP_CTX_set_signer_cert(context.get(), tsa.x509()) == 1 &&
                     TS_RESP_CTX_set_signer_key(context.get(), tsa.key().get()) == 1 &&
                     TS_RESP_CTX_set_certs(context.get(), certificates.get()) == 1 &&
                     TS_RESP_CTX_set_def_policy(context.get(), policy) == 1 &&
                     TS_RESP_CTX_add_md(context.get(), EVP_sha512()) == 1 &&
                     TS_RESP_CTX_add_md(context.get(), EVP_sha256()) == 1;
  ASN1_OBJECT_free(policy);
  if (!ready) {
    throw std::runtime_error("cannot set up the test TSA");
  }
  // Stays behind the check above, because the context may be null until then.
  TS_RESP_CTX_set_time_cb(context.get(), past ? pastTime : nowTime, nullptr);
  UniquePtr<BIO> in(BIO_new_mem_buf(request.data(), static_cast<int>(request.size())));
  // A request the responder refuses still yields a response, with a rejection status and no token;
  // null means that no response could be built.
  UniquePtr<TS_RESP> response(TS_RESP_create_response(context.get(), in.get()));
  UniquePtr<BIO> out(BIO_new(BIO_s_mem()));
  if (!response || i2d_TS_RESP_bio(out.get(), response.get()) != 1) {
    throw std::runtime_error("the test TSA cannot answer");
  }
  char* data = nullptr;
  // data points into the memory of out, so the bytes are copied before out is freed.
  const long length = BIO_get_mem_data(out.get(), &data);
  return Bytes(data, data + length);
}

}  // namespace

TestTsaServer::TestTsaServer(Mode mode, Cert tsa, std::vector<Cert> chain, std::optional<Tls> tls)
    : mode_(mode), tsa_(std::move(tsa)), chain_(std::move(chain)), tls_(std::move(tls)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port was left at 0, so the kernel picks a free one and getsockname reads it back.
  // Listening starts before the thread does, so a client may connect as soon as the constructor
  // returns.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

TestTsaServer::~TestTsaServer() {
  // The order matters: the flag ends the loops, join waits for the thread, and only then may the
  // listener close, because serve() polls it until the end.
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string TestTsaServer::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/tsa";
}

void TestTsaServer::serve() {
  while (!stop_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) {
      continue;
    }
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      continue;
    }
    // Counted before the request is read, so a failed handshake or a client that sends nothing
    // counts too.
    ++requests_;
    answer(connection);
    ::close(connection);
  }
}

void TestTsaServer::answer(int socket) {
  UniquePtr<SSL_CTX> context;
  UniquePtr<SSL> ssl;
  if (tls_) {
    context.reset(SSL_CTX_new(TLS_server_method()));
    ssl.reset(context ? SSL_new(context.get()) : nullptr);
    if (!ssl || SSL_use_certificate(ssl.get(), tls_->server.x509()) != 1 ||
        SSL_use_PrivateKey(ssl.get(), tls_->server.key().get()) != 1 ||
        SSL_set_fd(ssl.get(), socket) != 1) {
      // OpenSSL's error queue belongs to the thread and outlives this connection; leftovers could
      // make SSL_get_error misjudge a later one.
      ERR_clear_error();
      return;
    }
    // The handshake must not outlive the test: a client that does not
    // speak TLS is dropped after two seconds.
    timeval limit{2, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (SSL_accept(ssl.get()) != 1) {
      ERR_clear_error();
      return;
    }
  }
  const Connection connection{socket, ssl.get()};
  // Headers up to the blank line, then Content-Length bytes of body.
  std::string received;
  std::size_t headerEnd = std::string::npos;
  std::size_t bodyLength = 0;
  char chunk[4096];
  while (!stop_) {
    pollfd waiting{socket, POLLIN, 0};
    // TLS may already hold decrypted bytes that poll cannot see on the socket, so polling then
    // could wait for data that is already here.
    if ((ssl == nullptr || SSL_pending(ssl.get()) == 0) && ::poll(&waiting, 1, 50) <= 0) {
      continue;
    }
    const ssize_t n = connection.receive(chunk, sizeof chunk);
    // A client that closes or fails before its request is complete gets no answer.
    if (n <= 0) {
      return;
    }
    received.append(chunk, static_cast<std::size_t>(n));
    // Searches all that has arrived, so a blank line split over two reads is still found.
    if (headerEnd == std::string::npos &&
        (headerEnd = received.find("\r\n\r\n")) != std::string::npos) {
      headerEnd += 4;
      std::string headers = received.substr(0, headerEnd);
      // Header names are case-insensitive, so the search below runs on a lower-case copy.
      for (char& c : headers) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      const auto field = headers.find("content-length:");
      // 15 is the length of "content-length:". stoul skips the space and stops at the line end, so
      // "content-length: 64" gives 64. Without the field the request ends with its headers.
      bodyLength = field == std::string::npos ? 0 : std::stoul(headers.substr(field + 15));
    }
    if (headerEnd != std::string::npos && received.size() >= headerEnd + bodyLength) {
      break;
    }
  }
  if (stop_) {
    return;
  }
  // Connections are handled one after another, so this is the ordinal of the current one, starting
  // at 1.
  const int number = requests_;
  switch (mode_) {
    case Mode::Silent:
      while (!stop_) {
        pollfd waiting{socket, POLLIN, 0};
        // Whatever the client still sends is thrown away; the loop ends when it closes or the
        // server stops.
        if (::poll(&waiting, 1, 50) > 0 && connection.receive(chunk, sizeof chunk) <= 0) {
          return;  // the client gave up
        }
      }
      return;
    case Mode::HttpError:
      connection.sendAll("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
      return;
    case Mode::HttpErrorOnce:
      if (number == 1) {
        connection.sendAll("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
        return;
      }
      break;
    case Mode::NotFound:
      connection.sendAll("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      return;
    case Mode::Oversized:
      // Only the headers go out. A client that waits for the announced body sees the connection
      // close instead.
      connection.sendAll(
          "HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\n"
          "Content-Length: 2097152\r\n\r\n");
      return;
    default:
      break;
  }
  const Bytes request(received.begin() + static_cast<std::ptrdiff_t>(headerEnd), received.end());
  const Bytes responseBytes = respond(request);
  const std::string body(responseBytes.begin(), responseBytes.end());
  const std::string type =
      mode_ == Mode::WrongContentType ? "text/html" : "application/timestamp-reply";
  if (mode_ == Mode::Chunked) {
    // The first size line carries a chunk extension, which a client has to skip. A body of 4001
    // bytes is sent as "7d0;note=first" with 2000 bytes, then "7d1" with 2001, then the closing
    // zero chunk.
    const std::size_t half = body.size() / 2;
    char sizes[2][32];
    std::snprintf(sizes[0], sizeof sizes[0], "%zx;note=first", half);
    std::snprintf(sizes[1], sizeof sizes[1], "%zx", body.size() - half);
    connection.sendAll("HTTP/1.1 200 OK\r\nContent-Type: " + type +
                       "\r\nTransfer-Encoding: chunked\r\n\r\n" + sizes[0] + "\r\n" +
                       body.substr(0, half) + "\r\n" + sizes[1] + "\r\n" + body.substr(half) +
                       "\r\n0\r\n\r\n");
    return;
  }
  if (mode_ == Mode::SlowBody) {
    // No Content-Length: the body ends with the connection.
    connection.sendAll("HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\n\r\n");
    // substr shortens the last piece: 1500 bytes go out as 700, 700 and 100, after pauses of 300,
    // 20 and 20 ms.
    for (std::size_t at = 0; at < body.size(); at += 700) {
      std::this_thread::sleep_for(std::chrono::milliseconds(at == 0 ? 300 : 20));
      connection.sendAll(body.substr(at, 700));
    }
    if (ssl) {
      // With no length given, close_notify is what tells a TLS client that the body is complete
      // and not cut off.
      SSL_shutdown(ssl.get());
    }
    return;
  }
  connection.sendAll("HTTP/1.1 200 OK\r\nContent-Type: " + type +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// Handles the modes that change the response bytes; those that change only the HTTP framing take
// the default branch and get a normal grant.
Bytes TestTsaServer::respond(const Bytes& request) const {
  switch (mode_) {
    case Mode::NotDer:
      return Bytes{'n', 'o', 't', ' ', 'D', 'E', 'R'};
    case Mode::Rejection: {
      TimeStampOptions options;
      options.status = 2;
      options.withToken = false;
      return makeTimeStampResponse(tsa_, options);
    }
    case Mode::WrongNonce: {
      // d2i_TS_REQ moves the pointer it is given, hence the separate variable.
      const unsigned char* p = request.data();
      UniquePtr<TS_REQ> parsed(d2i_TS_REQ(nullptr, &p, static_cast<long>(request.size())));
      ASN1_INTEGER* nonce = ASN1_INTEGER_new();
      // The responder repeats the nonce of the request it sees. Changing the request before
      // grant() therefore gives a correctly signed response with the right imprint, wrong only in
      // its nonce.
      ASN1_INTEGER_set(nonce, 12345);
      TS_REQ_set_nonce(parsed.get(), nonce);  // copies
      ASN1_INTEGER_free(nonce);
      unsigned char* der = nullptr;
      // With der null, OpenSSL allocates the buffer, which has to be freed once copied.
      const int length = i2d_TS_REQ(parsed.get(), &der);
      const Bytes changed(der, der + length);
      OPENSSL_free(der);
      return grant(tsa_, chain_, changed);
    }
    case Mode::Skewed:
      return grant(tsa_, chain_, request, true);
    default:
      return grant(tsa_, chain_, request);
  }
}

}  // namespace zy::testing
