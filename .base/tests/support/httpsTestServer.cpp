/*
 * Runs a TLS test server on a loopback port the kernel picks, with its own io_context thread.
 * Accepted sockets become Sessions, which handshake, read one request, record it under State's
 * mutex for the test thread, ask the handler and write the reply's pieces before closing. In
 * NeverHandshake mode the sockets are only kept. Every connection stays in State::held until
 * destruction stops the loop and joins the thread.
 */
#include "httpsTestServer.h"

#include <mutex>
#include <thread>

#include "common/boostAsio.h"
#include "common/url.h"

namespace kelvo::test {

namespace net = boost::asio;
namespace http = boost::beast::http;
using net::ip::tcp;

struct HttpsTestServer::State {
  net::io_context io;
  // Keeps io.run() from returning while no operation is pending, as in NeverAccept mode, where
  // nothing is ever queued.
  net::executor_work_guard<net::io_context::executor_type> work{net::make_work_guard(io)};
  net::ssl::context tls{net::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  Handler handler;
  Behaviour behaviour = Behaviour::Serve;
  std::string address;
  uint16_t port = 0;
  // Server thread only: every connection stays open until the server ends.
  std::vector<std::shared_ptr<void>> held;
  std::unique_ptr<tcp::socket> backlogFiller;
  // Guards received, which the server thread appends to and the test thread copies.
  mutable std::mutex mutex;
  std::vector<ReceivedRequest> received;
  std::thread thread;

  void accept();
};

namespace {

// Only a phrase for the status line; any code not listed gets "Status".
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 404: return "Not Found";
    default: return "Status";
  }
}

class Session : public std::enable_shared_from_this<Session> {
public:
  Session(HttpsTestServer::State& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket), server.tls), timer_(server.io) {}

  // Must run only once the session is owned by a shared_ptr, since each handler captures
  // shared_from_this() to keep the session alive while its operation is pending. A failed
  // handshake just ends the chain.
  void start() {
    stream_.async_handshake(net::ssl::stream_base::server, [self = shared_from_this()](boost::system::error_code error) {
      if (!error) self->readRequest();
    });
  }

private:
  void readRequest() {
    http::async_read(stream_, buffer_, request_, [self = shared_from_this()](boost::system::error_code error, size_t) {
      if (!error) self->answer();
    });
  }

  // The request is stored before the handler runs, so received() shows it even when the reply is
  // delayed or stalls. A stalled reply queues nothing, and the connection stays open in held.
  void answer() {
    ReceivedRequest received;
    received.target = std::string(request_.target());
    received.host = std::string(request_[http::field::host]);
    if (const char* name = SSL_get_servername(stream_.native_handle(), TLSEXT_NAMETYPE_host_name)) {
      received.serverName = name;
    }
    for (const auto& field : request_) received.fields.emplace_back(field.name_string(), field.value());
    {
      std::lock_guard lock(server_.mutex);
      server_.received.push_back(received);
    }
    reply_ = server_.handler(received);
    if (reply_.stall) return;
    writeAfter(reply_.delayMs);
  }

  void writeAfter(int delayMs) {
    timer_.expires_after(std::chrono::milliseconds(delayMs));
    timer_.async_wait([self = shared_from_this()](boost::system::error_code error) {
      if (!error) self->writePiece();
    });
  }

  // With no pieces left, or none given at all, the TLS close is sent at once.
  void writePiece() {
    if (next_ == reply_.pieces.size()) {
      stream_.async_shutdown([self = shared_from_this()](boost::system::error_code) {
        boost::system::error_code ignored;
        self->stream_.lowest_layer().close(ignored);
      });
      return;
    }
    net::async_write(stream_, net::buffer(reply_.pieces[next_]),
                     [self = shared_from_this()](boost::system::error_code error, size_t) {
                       if (error) return;
                       ++self->next_;
                       // After the last piece the close follows with no pause; between pieces the
                       // session waits pauseMs.
                       if (self->next_ == self->reply_.pieces.size()) {
                         self->writePiece();
                       } else {
                         self->writeAfter(self->reply_.pauseMs);
                       }
                     });
  }

  HttpsTestServer::State& server_;
  net::ssl::stream<tcp::socket> stream_;
  net::steady_timer timer_;
  boost::beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  TestReply reply_;
  size_t next_ = 0;
};

}  // namespace

void HttpsTestServer::State::accept() {
  // Re-arms itself after each connection; an accept error ends the loop.
  acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
    if (error) return;
    if (behaviour == Behaviour::NeverHandshake) {
      held.push_back(std::make_shared<tcp::socket>(std::move(socket)));
    } else {
      auto session = std::make_shared<Session>(*this, std::move(socket));
      held.push_back(session);
      session->start();
    }
    accept();
  });
}

// For example, httpReply(404, "x") gives one piece: "HTTP/1.1 404 Not Found", "Content-Length: 1",
// "Connection: close" and a blank line, each ended by CRLF, then "x". A 204 gets no
// Content-Length.
TestReply httpReply(int status, const std::string& body, const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  if (status != 204) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Connection: close\r\n";
  for (const auto& [name, value] : fields) head += name + ": " + value + "\r\n";
  head += "\r\n";
  TestReply reply;
  reply.pieces.push_back(head + body);
  return reply;
}

TestReply redirectReply(int status, const std::string& location) {
  return httpReply(status, "moved", {{"Location", location}});
}

HttpsTestServer::HttpsTestServer(const TestCertificate& certificate, Handler handler, Behaviour behaviour,
                                 const std::string& address)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.handler = std::move(handler);
  state.behaviour = behaviour;
  state.address = address;
  state.tls.use_certificate_chain(net::buffer(certificate.certificatePem));
  state.tls.use_private_key(net::buffer(certificate.keyPem), net::ssl::context::pem);

  // Port 0 lets the kernel pick a free port, which is read back after listen.
  const tcp::endpoint endpoint(net::ip::make_address(address), 0);
  state.acceptor.open(endpoint.protocol());
  state.acceptor.bind(endpoint);
  if (behaviour == Behaviour::NeverAccept) {
    // A backlog of 0 holds one connection; with it taken, the kernel drops new SYNs.
    state.acceptor.listen(0);
    state.backlogFiller = std::make_unique<tcp::socket>(state.io);
    // A blocking connect made before the thread starts: the kernel completes it into the backlog,
    // and nothing ever accepts it.
    state.backlogFiller->connect(state.acceptor.local_endpoint());
  } else {
    state.acceptor.listen();
    state.accept();
  }
  state.port = state.acceptor.local_endpoint().port();
  // The thread holds a reference into state_, whose address stays fixed because State lives on the
  // heap.
  state.thread = std::thread([&state] { state.io.run(); });
}

HttpsTestServer::~HttpsTestServer() {
  // stop() makes run() return despite the work guard. Joining before State is destroyed keeps
  // handlers from touching freed members.
  state_->io.stop();
  state_->thread.join();
}

uint16_t HttpsTestServer::port() const { return state_->port; }

std::string HttpsTestServer::url(const std::string& path) const {
  return httpsOrigin({state_->address, std::to_string(port()), "/"}) + path;
}

std::vector<ReceivedRequest> HttpsTestServer::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

}  // namespace kelvo::test
