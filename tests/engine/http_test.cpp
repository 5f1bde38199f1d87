/*
 * Runs the HTTP client against local test servers and checks how each outcome is reported: a
 * status with a body, a transport failure, a cancelled request or a TLS refusal. A request is
 * built, sent, then polled until the network thread marks it done, and only then are its results
 * read. An HTTP error and a network error are kept apart throughout. The HTTPS tests also depend
 * on a process-wide list of trusted certificates, which is cleared before each of them.
 */
#include "engine/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "http_test_server.hpp"
#include "test_cert.hpp"

using engine::HttpOptions;
using engine::HttpRequest;
using testsupport::TestHttpServer;

namespace {

// Waits for the network thread; the cap only keeps a broken build from hanging.
void WaitDone(const HttpRequest& r) {
  // Uses the steady clock so that a change of the system time cannot shorten or stretch the 20
  // second cap.
  const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!r.isDone() && std::chrono::steady_clock::now() < cap)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(r.isDone()) << r.url();
}

TEST(HttpGet, ReportsBodyStatusAndErrorFlags) {
  // The handler sees the target with its query string, so "/ok?x=1" must match in full. A path not
  // named here, such as "/fail", falls through to the 500 reply.
  TestHttpServer server([](const std::string& target) -> TestHttpServer::Reply {
    if (target == "/ok?x=1") return {200, R"({"countryCode":"JP"})"};
    if (target == "/missing") return {404, ""};
    if (target == "/moved") return {302, "", {{"Location", "http://127.0.0.1:1/elsewhere"}}};
    return {500, "oops"};
  });
  struct Case {
    std::string path;
    bool httpError;
    int status;
    std::string error;
    std::string body;
  } cases[] = {
      {"/ok?x=1", false, 200, "", R"({"countryCode":"JP"})"},
      {"/missing", true, 404, "HTTP/1.1 404 Not Found", ""},
      {"/moved", true, 302, "HTTP/1.1 302 Found", ""},  // redirects are not followed
      {"/fail", true, 500, "HTTP/1.1 500 Internal Server Error", "oops"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpRequest r(server.url(c.path));
    // Constructing a request does not finish it; the result only arrives after Send.
    EXPECT_FALSE(r.isDone());
    r.Send();
    WaitDone(r);
    EXPECT_FALSE(r.isNetworkError());
    // A 404, 302 or 500 is an HTTP error but not a network error, because a complete response did
    // arrive. The body is still kept, as "oops" shows for the 500.
    EXPECT_EQ(r.isHttpError(), c.httpError);
    EXPECT_EQ(r.responseCode(), c.status);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(r.text(), c.body);
  }
  // Each path appears exactly once and in order, which also proves that the redirect caused no
  // further request here.
  EXPECT_EQ(server.targets(), (std::vector<std::string>{"/ok?x=1", "/missing", "/moved", "/fail"}));
}

TEST(HttpGet, TransportFailuresAreNetworkErrors) {
  // The server is destroyed at the end of the block, leaving a port number that was valid a moment
  // ago but has no listener, so connecting to it is refused.
  unsigned short closedPort;
  {
    TestHttpServer gone([](const std::string&) { return TestHttpServer::Reply{}; });
    closedPort = gone.port();
  }
  TestHttpServer hanging([](const std::string&) { return TestHttpServer::Reply::Hang(); });
  TestHttpServer big([](const std::string&) { return TestHttpServer::Reply{200, std::string(5000, 'x')}; });

  HttpOptions quick;
  // Short enough to keep the hanging case quick. It applies to every case in the table, so the
  // other replies must arrive within 300 ms as well.
  quick.timeout = std::chrono::milliseconds(300);
  // Set below the 5000 bytes that the big server sends, so that reply goes over the limit by 904
  // bytes.
  quick.maxBodyBytes = 4096;
  struct Case {
    std::string url;
    std::string errorStart;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/", "Cannot connect to destination host"},
      {hanging.url("/"), "Request timeout"},
      {big.url("/"), "Response body is larger than 4096 bytes"},
      {"ftp://127.0.0.1/", "Malformed URL"},
      {"http://", "Malformed URL"},
      {"http://a b/", "Malformed URL"},
      {"http://user@127.0.0.1/", "Malformed URL"},
      {"http://127.0.0.1:99999/", "Malformed URL"},
      {"http://127.0.0.1:8x/", "Malformed URL"},
      {"http://bad_host/", "Malformed URL"},
      {"http://127.0.0.1/\r\nX-Injected: 1", "Malformed URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HttpRequest r(c.url, quick);
    r.Send();
    WaitDone(r);
    EXPECT_TRUE(r.isNetworkError());
    EXPECT_FALSE(r.isHttpError());
    // The big server does send status 200, but once the body limit is passed the code is reported
    // as 0 and the text as empty, so no partial response leaks out.
    EXPECT_EQ(r.responseCode(), 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and the message may carry further detail after it.
    EXPECT_EQ(r.error().rfind(c.errorStart, 0), 0u) << r.error();
    EXPECT_EQ(r.text(), "");
  }
}

TEST(HttpGet, AbandoningARequestInFlightIsSafe) {
  TestHttpServer hanging([](const std::string&) { return TestHttpServer::Reply::Hang(); });
  for (int i = 0; i < 20; ++i) {
    auto r = HttpRequest::Get(hanging.url("/"));
    r->Send();
    // Odd rounds give the network thread a moment to get going, while even rounds drop the request
    // straight after Send, so cancellation lands at different stages.
    if (i % 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    r.reset();  // cancelled on the network thread; nothing reported, nothing crashes
  }
  // The network thread still serves new requests afterwards.
  TestHttpServer ok([](const std::string&) { return TestHttpServer::Reply{200, "fine"}; });
  HttpRequest r(ok.url());
  r.Send();
  WaitDone(r);
  EXPECT_EQ(r.text(), "fine");
}

class HttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Made once for the suite and shared through a static pointer, so the tests do not each pay
    // for generating a key. It names both the host name and the loopback address, which the trust
    // test uses in turn.
    cert_ = new testsupport::TestCertificate(testsupport::MakeSelfSignedCertificate("DNS:localhost,IP:127.0.0.1"));
  }
  static void TearDownTestSuite() {
    delete cert_;
    HttpRequest::ClearTrustedCertificates();
  }
  void SetUp() override {
    // Trust is static state that outlives a test. Without this, a certificate added by one test
    // would make the refusal test depend on the order of execution.
    HttpRequest::ClearTrustedCertificates();
    // The certificate and key are loaded before the server is created, since the server takes a
    // pointer to this context and may accept connections from then on.
    tls_.use_certificate_chain(boost::asio::buffer(cert_->certPem));
    tls_.use_private_key(boost::asio::buffer(cert_->keyPem), boost::asio::ssl::context::pem);
    server_ = std::make_unique<TestHttpServer>(
        [](const std::string&) { return TestHttpServer::Reply{200, "secret"}; }, &tls_);
  }
  std::string Url(const std::string& host) const {
    return "https://" + host + ":" + std::to_string(server_->port()) + "/";
  }

  static testsupport::TestCertificate* cert_;
  // Declared before the server so that it is destroyed after it; the server holds a pointer to
  // this context.
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  std::unique_ptr<TestHttpServer> server_;
};
testsupport::TestCertificate* HttpsTest::cert_ = nullptr;

TEST_F(HttpsTest, UntrustedCertificateIsRefused) {
  HttpRequest r(Url("localhost"));
  r.Send();
  WaitDone(r);
  EXPECT_TRUE(r.isNetworkError());
  // The general network error flag would also be set by a refused connection, so the message is
  // checked to prove that the handshake was what failed.
  EXPECT_NE(r.error().find("TLS handshake failed"), std::string::npos) << r.error();
  EXPECT_EQ(r.text(), "");
}

TEST_F(HttpsTest, TrustedCertificateWorksByNameAndAddress) {
  ASSERT_TRUE(HttpRequest::AddTrustedCertificate(cert_->certPem));
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    HttpRequest r(Url(host));
    r.Send();
    WaitDone(r);
    EXPECT_FALSE(r.isNetworkError()) << r.error();
    EXPECT_EQ(r.text(), "secret");
  }
}

TEST_F(HttpsTest, CertificateForAnotherHostIsRefused) {
  const auto other = testsupport::MakeSelfSignedCertificate("DNS:other.example");
  boost::asio::ssl::context tls{boost::asio::ssl::context::tls_server};
  tls.use_certificate_chain(boost::asio::buffer(other.certPem));
  tls.use_private_key(boost::asio::buffer(other.keyPem), boost::asio::ssl::context::pem);
  TestHttpServer server([](const std::string&) { return TestHttpServer::Reply{200, "secret"}; }, &tls);
  // Trusting the certificate rules out an unknown issuer as the cause, which leaves the host name
  // mismatch as the reason for the refusal below.
  ASSERT_TRUE(HttpRequest::AddTrustedCertificate(other.certPem));

  HttpRequest r(server.url());
  r.Send();
  WaitDone(r);
  EXPECT_TRUE(r.isNetworkError());
  EXPECT_NE(r.error().find("TLS handshake failed"), std::string::npos) << r.error();
  EXPECT_FALSE(HttpRequest::AddTrustedCertificate("not a certificate"));
}

}  // namespace
