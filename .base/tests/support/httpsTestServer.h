#pragma once
// HttpsTestServer: a TLS server on a loopback address and a free port, for testing the
// HTTPS client. It runs its own thread; a handler, called on that thread, decides
// each answer. It can also refuse to accept (a full backlog) or to handshake.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testCertificates.h"

namespace kelvo::test {

struct ReceivedRequest {
  std::string target;
  std::string host;        // the Host field
  std::string serverName;  // the name the client sent in the handshake (SNI), if any
  std::vector<std::pair<std::string, std::string>> fields;
};

// How the server answers: raw bytes written piece by piece, then a TLS close.
struct TestReply {
  std::vector<std::string> pieces;
  int delayMs = 0;     // before the first piece
  int pauseMs = 0;     // between pieces
  bool stall = false;  // never answer, keep the connection open
};

// A complete response with Content-Length and the given extra fields.
TestReply httpReply(int status, const std::string& body,
                    const std::vector<std::pair<std::string, std::string>>& fields = {});
// A redirect to location.
TestReply redirectReply(int status, const std::string& location);

class HttpsTestServer {
public:
  enum class Behaviour { Serve, NeverAccept, NeverHandshake };
  using Handler = std::function<TestReply(const ReceivedRequest&)>;

  HttpsTestServer(const TestCertificate& certificate, Handler handler, Behaviour behaviour = Behaviour::Serve,
                  const std::string& address = "127.0.0.1");
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  uint16_t port() const;
  // "https://" + address (IPv6 in brackets) + ":" + port + path.
  std::string url(const std::string& path) const;
  // The requests read so far, in order.
  std::vector<ReceivedRequest> received() const;

  struct State;

private:
  std::unique_ptr<State> state_;
};

}  // namespace kelvo::test
