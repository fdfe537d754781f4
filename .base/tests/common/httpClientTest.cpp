/*
 * Drives HttpClient against a local HTTPS test server whose certificates come from a test
 * authority. Each test checks what a request puts on the wire and how responses, redirects,
 * certificate failures, timeouts, body limits and progress reports come back. The fixture runs a
 * passive ThreadQueue that the test thread pumps so callbacks can run. fetch wraps one get and
 * checks that its callback fires exactly once. Each test builds its own server from a handler that
 * turns a ReceivedRequest into a TestReply, and reads server.received() to see what actually
 * arrived.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/httpClient.h"
#include "common/threadQueue.h"
#include "httpTestSupport.h"
#include "httpsTestServer.h"

namespace kelvo {
namespace {

using test::HttpsTestServer;
using test::ReceivedRequest;
using test::TestReply;
using test::httpReply;
using test::redirectReply;
using test::testPki;

// The 10 s default is far above any local round trip, so a timeout in a test that keeps it points
// to a hang rather than slowness.
HttpOptions quickOptions(int64_t timeoutMs = 10000) {
  HttpOptions options;
  options.timeoutMs = timeoutMs;
  return options;
}

class HttpClientTest : public ::testing::Test {
protected:
  HttpClientTest() {
    queue_.startPassive("main");
    // The client is given the test authority's DER certificate as a root, so certificates issued
    // by testPki() verify. UntrustedWithoutTheTestAuthority shows that the one-argument
    // constructor does not accept them.
    client_ = std::make_unique<HttpClient>(queue_, std::vector<std::vector<uint8_t>>{testPki().authority.der()});
  }

  // One request to its end; also checks that it ends exactly once.
  HttpResponse fetch(const std::string& url, HttpOptions options = quickOptions()) {
    // Held by shared_ptr so the vector stays alive for a callback that fires after fetch has
    // returned.
    auto responses = std::make_shared<std::vector<HttpResponse>>();
    client_->get(url, [responses](HttpResponse response) { responses->push_back(std::move(response)); },
                 std::move(options));
    EXPECT_TRUE(test::pumpUntil(queue_, [&] { return !responses->empty(); }));
    // The extra 20 ms of pumping gives a duplicate callback the chance to arrive, so the size
    // check below catches a request that ends twice.
    test::pumpFor(queue_, std::chrono::milliseconds(20));
    EXPECT_EQ(responses->size(), 1u);
    // If no callback came, a default response is returned so the caller's expectations fail
    // instead of front() being read from an empty vector.
    return responses->empty() ? HttpResponse{} : std::move(responses->front());
  }

  ThreadQueue queue_;
  std::unique_ptr<HttpClient> client_;
};

// Every request gets the same reply, copied out of the lambda's by-value capture, whatever its
// target.
HttpsTestServer::Handler answer(TestReply reply) {
  return [reply](const ReceivedRequest&) { return reply; };
}

TEST_F(HttpClientTest, StatusesAndBodies) {
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string error;
  };
  // Non-2xx statuses still deliver their body, but ok is false and error is "HTTP " plus the
  // status. 204 shows that an empty body counts as success.
  const Case cases[] = {
      {200, "hello", true, ""},
      {204, "", true, ""},
      {404, "no such page", false, "HTTP 404"},
      {500, "broken", false, "HTTP 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A new server per case keeps received() and the port independent between statuses.
    HttpsTestServer server(testPki().server, answer(httpReply(c.status, c.body)));
    const HttpResponse response = fetch(server.url("/page"));
    EXPECT_EQ(response.ok, c.ok);
    EXPECT_FALSE(response.cancelled);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.error, c.error);
  }
}

TEST_F(HttpClientTest, SendsOneFreshGetWithTargetHostAndNoFragment) {
  HttpsTestServer server(testPki().server, answer(httpReply(200, "ok")));
  // url("") yields the bare origin with no path, so the first case checks that an empty path is
  // sent as "/".
  const std::string origin = server.url("");
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
  // Fragments are dropped from the request target, and the query passes through with its
  // percent-escapes untouched.
  const struct {
    std::string url;
    std::string target;
  } cases[] = {
      {origin, "/"},
      {origin + "?q=a%20b", "/?q=a%20b"},
      {origin + "#top", "/"},
      {origin + "/a/b?c=d#top", "/a/b?c=d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_TRUE(fetch(c.url).ok);
    // The server is shared across cases, so back() is the request this iteration just made.
    const ReceivedRequest seen = server.received().back();
    EXPECT_EQ(seen.target, c.target);
    EXPECT_EQ(seen.host, hostPort);
    // No name is sent for an address.
    EXPECT_EQ(seen.serverName, "");
    // Exactly these three header fields in this order; any extra field the client added would make
    // the comparison fail.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"Host", hostPort}, {"User-Agent", "Kelvo/1.0"}, {"Accept", "*/*"}};
    EXPECT_EQ(seen.fields, fields);
  }
}

TEST_F(HttpClientTest, NamedHostIsVerifiedAndSentAsServerName) {
  HttpsTestServer server(testPki().server, answer(httpReply(200, "named")));
  // Using the name localhost instead of an address makes the client send it as the TLS server name
  // and verify the certificate against it; the Host header keeps the name and port.
  const HttpResponse response = fetch("https://localhost:" + std::to_string(server.port()) + "/n");
  EXPECT_TRUE(response.ok) << response.error;
  EXPECT_EQ(response.body, "named");
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received()[0].serverName, "localhost");
  EXPECT_EQ(server.received()[0].host, "localhost:" + std::to_string(server.port()));
}

TEST_F(HttpClientTest, BracketedIpv6Host) {
  std::unique_ptr<HttpsTestServer> server;
  // Binding to ::1 throws where the machine has no IPv6 loopback, which skips the test instead of
  // failing it.
  try {
    server = std::make_unique<HttpsTestServer>(testPki().server, answer(httpReply(200, "six")),
                                               HttpsTestServer::Behaviour::Serve, "::1");
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no IPv6 loopback: " << e.what();
  }
  const HttpResponse response = fetch(server->url("/v6"));
  EXPECT_TRUE(response.ok) << response.error;
  EXPECT_EQ(response.body, "six");
  ASSERT_EQ(server->received().size(), 1u);
  // The Host header keeps the square brackets around the IPv6 address before the port.
  EXPECT_EQ(server->received()[0].host, "[::1]:" + std::to_string(server->port()));
}

TEST_F(HttpClientTest, BadUrlsFailWithoutConnecting) {
  HttpsTestServer server(testPki().server, answer(httpReply(200, "never")));
  const std::string port = std::to_string(server.port());
  const struct {
    std::string url;
    std::string error;
  } cases[] = {
      {"http://127.0.0.1:" + port + "/", "only https:// URLs are supported"},
      {"HTTPS://127.0.0.1:" + port + "/", "only https:// URLs are supported"},
      {"https://:" + port + "/", "URL has no host"},
      {"https://[::1:" + port + "/", "invalid IPv6 host"},
      {"https://[::1]" + port + "/", "invalid URL authority"},
      {std::string("https://local\0host:", 19) + port + "/", "invalid character in URL"},
      {"https://127.0.0.1:" + port + "/a\r\nX-Injected: yes", "invalid character in URL"},
      {"https://127.0.0.1:" + port + "/a b", "invalid character in URL"},
      {"https://user@127.0.0.1:" + port + "/", "URL with user information is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const HttpResponse response = fetch(c.url);
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(response.error, c.error);
  }
  // None of the URLs above reached the server, so each was rejected before any connection.
  EXPECT_TRUE(server.received().empty());

  // A port that is not a number fails when the address is looked up.
  const HttpResponse response = fetch("https://127.0.0.1:port/");
  EXPECT_FALSE(response.ok);
  // Only the failure is checked; the message comes from address lookup and is not pinned.
  EXPECT_FALSE(response.error.empty());
}

TEST_F(HttpClientTest, RedirectsAreFollowedOverHttpsOnly) {
  HttpsTestServer other(testPki().server, answer(httpReply(200, "elsewhere")));
  // One server plays every redirect scenario, choosing the reply by request target; other is the
  // cross-host destination.
  HttpsTestServer server(testPki().server, [&](const ReceivedRequest& request) -> TestReply {
    if (request.target == "/abs-path") return redirectReply(302, "/final?from=abs");
    if (request.target == "/dir/page?q=1") return redirectReply(301, "next?z=2");
    if (request.target == "/elsewhere") return redirectReply(307, other.url("/there"));
    if (request.target == "/plain") return redirectReply(302, "http://127.0.0.1:1/x");
    if (request.target == "/network-path") {
      return redirectReply(302, "//127.0.0.1:" + std::to_string(other.port()) + "/there");
    }
    if (request.target == "/spaced") return redirectReply(302, "/a b");
    if (request.target == "/tabbed") return redirectReply(302, "/a\tX-Injected: yes");
    if (request.target == "/no-location") return httpReply(302, "moved");
    if (request.target.rfind("/chain/", 0) == 0) {
      const int hop = std::stoi(request.target.substr(7));
      // Odd hops answer 303 and even hops 308, so a chain mixes both kinds: /chain/0 gets 308,
      // /chain/1 gets 303, and so on.
      return redirectReply(hop % 2 ? 303 : 308, "/chain/" + std::to_string(hop + 1));
    }
    return httpReply(200, "at " + request.target);
  });

  HttpOptions follow = quickOptions();
  // quickOptions alone follows no redirects, as the loop at the end of this test shows, so the
  // limit is raised here.
  follow.maxRedirects = 5;

  HttpResponse response = fetch(server.url("/abs-path"), follow);
  EXPECT_TRUE(response.ok);
  // An absolute-path Location is resolved against the current origin, so the final request goes to
  // the same host and port.
  EXPECT_EQ(response.body, "at /final?from=abs");
  EXPECT_EQ(server.received().back().host, "127.0.0.1:" + std::to_string(server.port()));

  response = fetch(server.url("/dir/page?q=1"), follow);
  // A relative Location replaces the last path segment and drops the old query: /dir/page?q=1 with
  // next?z=2 gives /dir/next?z=2.
  EXPECT_EQ(response.body, "at /dir/next?z=2");

  response = fetch(server.url("/elsewhere"), follow);
  EXPECT_TRUE(response.ok);
  // An absolute https Location to another server is followed, and the Host header becomes that
  // server's.
  EXPECT_EQ(response.body, "elsewhere");
  EXPECT_EQ(other.received().back().host, "127.0.0.1:" + std::to_string(other.port()));

  response = fetch(server.url("/plain"), follow);
  EXPECT_FALSE(response.ok);
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.error, "redirect to non-HTTPS URL rejected");

  // "//host/path" is another host, reached with the same rules; not a path here.
  const size_t otherBefore = other.received().size();
  response = fetch(server.url("/network-path"), follow);
  EXPECT_TRUE(response.ok) << response.error;
  EXPECT_EQ(response.body, "elsewhere");
  // other received exactly one more request, which shows that the network-path Location switched
  // hosts.
  EXPECT_EQ(other.received().size(), otherBefore + 1);
  EXPECT_EQ(other.received().back().target, "/there");

  // A Location that would put a space or a control character into the next request.
  for (const char* target : {"/spaced", "/tabbed"}) {
    const size_t served = server.received().size();
    response = fetch(server.url(target), follow);
    EXPECT_FALSE(response.ok) << target;
    EXPECT_EQ(response.status, 302) << target;
    EXPECT_EQ(response.error, "invalid character in URL") << target;
    // served + 1 means the redirecting request reached the server but the follow-up with the bad
    // target was never sent.
    EXPECT_EQ(server.received().size(), served + 1) << target;
  }

  response = fetch(server.url("/no-location"), follow);
  // A 3xx without Location ends with that status and its own error.
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.error, "redirect response has no Location");

  // Five hops are followed (both redirect kinds), the sixth is one too many.
  const size_t before = server.received().size();
  response = fetch(server.url("/chain/0"), follow);
  EXPECT_FALSE(response.ok);
  EXPECT_EQ(response.status, 303);
  EXPECT_EQ(response.error, "HTTP redirect limit exceeded");
  // Worked count: /chain/0 to /chain/5 make six requests. The first five answers are followed, and
  // the sixth, from hop 5 (odd, so 303), exceeds the limit; its status is the one reported.
  EXPECT_EQ(server.received().size() - before, 6u);

  // With quickOptions' default maxRedirects, a single redirect already exceeds the limit for each
  // of the five redirect statuses.
  for (const int status : {301, 302, 303, 307, 308}) {
    HttpsTestServer once(testPki().server, answer(redirectReply(status, "/next")));
    response = fetch(once.url("/"));
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.error, "HTTP redirect limit exceeded");
  }
}

TEST_F(HttpClientTest, EveryHopIsVerified) {
  HttpsTestServer impostor(testPki().wrongHost, answer(httpReply(200, "impostor")));
  const std::string networkPath = "//127.0.0.1:" + std::to_string(impostor.port()) + "/";
  // An absolute https Location and a network-path one both lead to a server whose certificate
  // fails verification. Status is 0 because the failing hop produced no response; the previous
  // hop's 302 is not kept.
  for (const std::string& location : {impostor.url("/"), networkPath}) {
    HttpsTestServer server(testPki().server, answer(redirectReply(302, location)));
    HttpOptions options = quickOptions();
    options.maxRedirects = 1;
    const HttpResponse response = fetch(server.url("/"), options);
    EXPECT_FALSE(response.ok) << location;
    EXPECT_EQ(response.status, 0);
    EXPECT_NE(response.error.find("certificate verify failed"), std::string::npos) << response.error;
  }
  // The handshake fails before any request is sent, so the impostor records nothing.
  EXPECT_TRUE(impostor.received().empty());
}

TEST_F(HttpClientTest, UntrustedCertificatesFail) {
  // Each certificate fails for its own reason, checked as a substring of the error next to
  // "certificate verify failed". The wrong-host certificate gives a different reason for an
  // address than for a name.
  const struct {
    const test::TestCertificate& certificate;
    std::string host;
    std::string reason;
  } cases[] = {
      {testPki().unknownIssuer, "127.0.0.1", "unable to get local issuer certificate"},
      {testPki().expired, "127.0.0.1", "certificate has expired"},
      {testPki().wrongHost, "127.0.0.1", "IP address mismatch"},
      {testPki().wrongHost, "localhost", "hostname mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    HttpsTestServer server(c.certificate, answer(httpReply(200, "secret")));
    const HttpResponse response = fetch("https://" + c.host + ":" + std::to_string(server.port()) + "/");
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(response.body, "");
    EXPECT_NE(response.error.find("certificate verify failed"), std::string::npos) << response.error;
    EXPECT_NE(response.error.find(c.reason), std::string::npos) << response.error;
    // Verification fails during the handshake, so no request ever reaches the server.
    EXPECT_TRUE(server.received().empty());
  }
}

TEST_F(HttpClientTest, UntrustedWithoutTheTestAuthority) {
  // The production trust store does not know the test authority.
  HttpClient plain(queue_);
  HttpsTestServer server(testPki().server, answer(httpReply(200, "secret")));
  // Done by hand rather than through fetch, because fetch uses the fixture's client_, which was
  // given the test authority as a root.
  auto responses = std::make_shared<std::vector<HttpResponse>>();
  plain.get(server.url("/"), [responses](HttpResponse response) { responses->push_back(std::move(response)); },
            quickOptions());
  // ASSERT stops the test before front() could be read from an empty vector.
  ASSERT_TRUE(test::pumpUntil(queue_, [&] { return !responses->empty(); }));
  EXPECT_FALSE(responses->front().ok);
  EXPECT_NE(responses->front().error.find("certificate verify failed"), std::string::npos);
}

TEST_F(HttpClientTest, TimeoutsNameTheStage) {
  using Behaviour = HttpsTestServer::Behaviour;
  TestReply stall;
  stall.stall = true;
  // Each behaviour stalls a different stage, and the error names it. A server that never accepts
  // gives connect timeout. One that accepts but never completes TLS gives tls_handshake timeout.
  // One that takes the request but stalls its reply gives read timeout.
  const struct {
    Behaviour behaviour;
    std::string error;
  } cases[] = {
      {Behaviour::NeverAccept, "connect timeout"},
      {Behaviour::NeverHandshake, "tls_handshake timeout"},
      {Behaviour::Serve, "read timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    HttpsTestServer server(testPki().server, answer(stall), c.behaviour);
    // Long enough for the stages before the stalled one even on a loaded machine.
    const HttpResponse response = fetch(server.url("/"), quickOptions(800));
    EXPECT_FALSE(response.ok);
    // A timeout is reported as a failure, not as a cancellation.
    EXPECT_FALSE(response.cancelled);
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(response.error, c.error);
  }
}

TEST_F(HttpClientTest, RedirectsDoNotExtendTheTimeLimit) {
  // Ten slow hops take 1.5 s together; each alone is well inside the 600 ms limit.
  HttpsTestServer server(testPki().server, [](const ReceivedRequest& request) {
    const int hop = std::stoi(request.target.substr(1));
    // Targets run from /0 to /10: hops 0 to 9 redirect to the next number and /10 answers 200,
    // each after 150 ms.
    TestReply reply = hop < 10 ? redirectReply(302, "/" + std::to_string(hop + 1)) : httpReply(200, "end");
    reply.delayMs = 150;
    return reply;
  });
  HttpOptions options = quickOptions(600);
  // The redirect limit is set high so it cannot be what ends the request, leaving only the time
  // limit.
  options.maxRedirects = 20;
  const HttpResponse response = fetch(server.url("/0"), options);
  EXPECT_FALSE(response.ok);
  // Most likely "read timeout"; the limit may also strike while a hop connects.
  EXPECT_TRUE(response.error.size() > 8 && response.error.substr(response.error.size() - 8) == " timeout")
      << response.error;
  // At 150 ms per hop, 600 ms allows about four hops. The server sees fewer than ten requests only
  // if one limit spans all hops.
  EXPECT_LT(server.received().size(), 10u);
}

TEST_F(HttpClientTest, BodyLimit) {
  const std::string body(2000, 'x');
  TestReply chunked;
  // The chunk-size line gives the 2000-byte body's length in hex, so the chunked and sized replies
  // carry the same body.
  chunked.pieces = {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + body + "\r\n0\r\n\r\n"};
  // The limit is inclusive: 2000 bytes pass a limit of 2000 and fail one of 1999. An error status
  // does not exempt the body, so the 404 fails on the limit rather than with HTTP 404.
  const struct {
    TestReply reply;
    uint64_t limit;
    bool ok;
  } cases[] = {
      {httpReply(200, body), 2000, true},
      {httpReply(200, body), 1999, false},
      {httpReply(404, body), 1000, false},
      {chunked, 2000, true},
      {chunked, 1000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    HttpsTestServer server(testPki().server, answer(c.reply));
    HttpOptions options = quickOptions();
    options.bodyLimit = c.limit;
    const HttpResponse response = fetch(server.url("/"), options);
    EXPECT_EQ(response.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(response.body, body);
    } else {
      // On the limit, status and body are both cleared, so a partial body never reaches the
      // caller.
      EXPECT_EQ(response.status, 0);
      EXPECT_EQ(response.body, "");
      EXPECT_EQ(response.error, "body limit exceeded");
    }
  }
}

// A header cut in two whose length lies far past the body limit, with bytes after it
// (an input of the response parser's fuzz target): the client stops at the header.
TEST_F(HttpClientTest, LengthPastTheLimitInAHeaderCutInTwoIsRefused) {
  TestReply reply;
  reply.pieces = {"HTTP/1.1 302 Found*I\r\nLochz:#\r\nC",
                  "ntz:n1.1 302 Found*I\r\nLochz:#\r\nCntz:n:#\r\nCngth: 00.1T HTTP/1n1 302 F L~o: \r\n"
                  "Content-Length: 0000514742147427\r\n$Length: 0\r\n\r\ngth: 00.1TP\t\r\n\t "};
  // The pause between the two pieces makes the header arrive in separate reads.
  reply.pauseMs = 50;
  HttpsTestServer server(testPki().server, answer(reply));
  HttpOptions options = quickOptions();
  options.bodyLimit = 4096;
  const HttpResponse response = fetch(server.url("/"), options);
  EXPECT_FALSE(response.ok);
  EXPECT_EQ(response.status, 0);
  // Status is 0 even though a status line was sent, since a refusal on the limit leaves no status.
  EXPECT_EQ(response.error, "body limit exceeded");
}

// Sanitizers abort on such an allocation instead of failing it (gcc names them with
// macros, clang through __has_feature).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELVO_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KELVO_TEST_SANITIZED 1
#endif
#endif
#ifndef KELVO_TEST_SANITIZED
TEST_F(HttpClientTest, ImpossibleDeclaredLengthFailsCleanly) {
  // Memory for the declared body is asked for up front; failing to get it ends the request.
  TestReply reply;
  reply.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 4611686018427387000\r\n\r\nabc"};
  HttpsTestServer server(testPki().server, answer(reply));
  HttpOptions options = quickOptions();
  // UINT64_MAX takes the body limit out of the way, so only the allocation for the declared length
  // can stop this request.
  options.bodyLimit = UINT64_MAX;
  const HttpResponse response = fetch(server.url("/"), options);
  EXPECT_FALSE(response.ok);
  EXPECT_EQ(response.status, 0);
  // Only a non-empty message is checked; its wording depends on how the allocation fails.
  EXPECT_FALSE(response.error.empty());
}
#endif

TEST_F(HttpClientTest, ProgressIsThrottledAndComesBeforeTheCallback) {
  const std::string part(1000, 'p');
  TestReply sized;
  // Three 1000-byte pieces 300 ms apart, the first also carrying the header, so progress can be
  // reported between pieces.
  sized.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + part, part, part};
  sized.pauseMs = 300;
  TestReply chunked;
  // The same 3000 bytes as three 1000-byte chunks. Without Content-Length, the total reported is
  // 0.
  chunked.pieces = {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + part + "\r\n",
                    "3e8\r\n" + part + "\r\n", "3e8\r\n" + part + "\r\n0\r\n\r\n"};
  chunked.pauseMs = 300;
  const struct {
    TestReply reply;
    uint64_t total;
  } cases[] = {{sized, 3000}, {chunked, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    HttpsTestServer server(testPki().server, answer(c.reply));
    struct Event {
      bool completion;
      uint64_t received;
      uint64_t total;
    };
    auto events = std::make_shared<std::vector<Event>>();
    HttpOptions options = quickOptions();
    options.progress = [events](uint64_t received, uint64_t total) { events->push_back({false, received, total}); };
    // The completion event stores the body size so it can be compared with the last progress
    // report.
    client_->get(server.url("/"), [events](HttpResponse r) { events->push_back({true, r.body.size(), 0}); },
                 options);
    // Waits until the last event is the completion; ASSERT_GE then requires at least two progress
    // reports before it.
    ASSERT_TRUE(test::pumpUntil(queue_, [&] { return !events->empty() && events->back().completion; }));
    ASSERT_GE(events->size(), 3u);
    // Every event but the last must be progress with the expected total and a strictly larger
    // count than the one before, so a repeated report of the same count fails.
    for (size_t i = 0; i + 1 < events->size(); ++i) {
      EXPECT_FALSE((*events)[i].completion);
      EXPECT_EQ((*events)[i].total, c.total);
      if (i > 0) {
        EXPECT_GT((*events)[i].received, (*events)[i - 1].received);
      }
    }
    // The second-to-last event is the final progress report, which must already cover the whole
    // body.
    const Event last = (*events)[events->size() - 2];
    EXPECT_EQ(last.received, 3000u);
    EXPECT_EQ(events->back().received, 3000u);
  }
}

TEST_F(HttpClientTest, NoProgressForAnEmptyBody) {
  HttpsTestServer server(testPki().server, answer(httpReply(204, "")));
  int reports = 0;
  HttpOptions options = quickOptions();
  options.progress = [&](uint64_t, uint64_t) { ++reports; };
  EXPECT_TRUE(fetch(server.url("/"), options).ok);
  // A 204 carries no body bytes, so no progress callback fires at all.
  EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace kelvo
