// SPDX-License-Identifier: GPL-3.0-or-later
// The HTTPS client against a real TLS server on loopback: what it refuses
// before connecting (scheme, port, user information, hosts outside the
// domain), what it refuses while connecting (a certificate of another
// authority or another name), redirects returned and never followed, the
// body streamed byte for byte from prefix, file part and suffix, the reply
// body's limit, and a cancel during a transfer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "fake_services.h"
#include "platform/http.h"
#include "test_util.h"

extern "C" const HttpTestRoutes* kelvra_http_test_routes() { return kelvra_test::FakeServices::current(); }

namespace {

using kelvra_test::FakeServices;
using kelvra_test::TempDir;

HttpRequest get(const char* url, const char* suffix) {
  HttpRequest request{};
  request.method = "GET";
  request.url = url;
  request.host_suffix = suffix;
  request.file = -1;
  return request;
}

TEST(Http, HostsInsideTheDomainOnly) {
  struct Case {
    const char* host;
    const char* suffix;
    bool inside;
  };
  const Case cases[] = {
      {"googleapis.com", "googleapis.com", true},     {"www.googleapis.com", "googleapis.com", true},
      {"WWW.GoogleAPIs.com", "googleapis.com", true}, {"evilgoogleapis.com", "googleapis.com", false},
      {"googleapis.com.evil.example", "googleapis.com", false}, {"com", "googleapis.com", false},
      {"x.googleapis.com", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(http_host_in_domain(c.host, c.suffix), c.inside) << c.host;
}

TEST(Http, RefusedBeforeAnyConnection) {
  FakeServices services(R"([{"status": 200, "body": "{}"}])");
  const char* const urls[] = {
      "http://www.googleapis.com/x",            // plain http
      "https://www.googleapis.com:8443/x",      // another port
      "https://user:secret@www.googleapis.com/x",  // user information
      "https://elsewhere.example/x",            // outside the domain
      "https://googleapis.com.evil.example/x",  // the suffix in the wrong place
      "ftp://www.googleapis.com/x",
      "not a url",
  };
  for (const char* url : urls) {
    HttpRequest request = get(url, "googleapis.com");
    HttpResponse response;
    EXPECT_FALSE(http_request(&request, &response, nullptr)) << url;
    EXPECT_EQ(response.status, 0u) << url;
  }
  EXPECT_TRUE(services.requests().empty());
  // The same server answers a request that passes the checks, on port 443 said or unsaid.
  for (const char* url : {"https://www.googleapis.com/x", "https://www.googleapis.com:443/x"}) {
    HttpRequest request = get(url, "googleapis.com");
    HttpResponse response;
    EXPECT_TRUE(http_request(&request, &response, nullptr)) << url;
    EXPECT_EQ(response.status, 200u);
  }
}

TEST(Http, CertificatesAreVerified) {
  for (const char* cert : {"rogue", "wrong-name"}) {
    FakeServices services(R"([{"status": 200, "body": "{}"}])", cert);
    HttpRequest request = get("https://www.googleapis.com/x", "googleapis.com");
    HttpResponse response;
    EXPECT_FALSE(http_request(&request, &response, nullptr)) << cert;
    EXPECT_EQ(response.status, 0u) << cert;
    EXPECT_TRUE(services.requests().empty()) << cert;
  }
}

TEST(Http, RedirectsAreReturnedNotFollowed) {
  FakeServices services(R"([{"path": "/moved", "status": 302,
      "headers": {"Location": "https://www.googleapis.com/elsewhere", "ETag": "\"v1\""}},
      {"path": "/elsewhere", "status": 200}])");
  HttpRequest request = get("https://www.googleapis.com/moved", "googleapis.com");
  HttpResponse response;
  EXPECT_TRUE(http_request(&request, &response, nullptr));
  EXPECT_EQ(response.status, 302u);
  EXPECT_STREQ(response.location, "https://www.googleapis.com/elsewhere");
  EXPECT_STREQ(response.etag, "\"v1\"");
  ASSERT_EQ(services.requests().size(), 1u);
}

TEST(Http, BodyStreamsFromPrefixFileAndSuffix) {
  FakeServices services(R"([{"method": "PUT", "status": 201, "body": "{\"id\": \"abc\"}"}])");
  TempDir dir;
  std::string file(300000, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 + i / 251);
  kelvra_test::write_file(dir.file("data"), file);
  const int fd = open(dir.file("data").c_str(), O_RDONLY);
  HttpRequest request{};
  request.method = "PUT";
  request.url = "https://www.googleapis.com/upload/here?x=1";
  request.host_suffix = "googleapis.com";
  request.headers = "Content-Type: video/mp4\r\nX-Extra: yes\r\n";
  request.body_prefix = "PREFIX";
  request.file = fd;
  request.file_offset = 1000;
  request.file_length = 200000;
  request.body_suffix = "SUFFIX";
  HttpResponse response;
  EXPECT_TRUE(http_request(&request, &response, nullptr));
  close(fd);
  EXPECT_EQ(response.status, 201u);
  EXPECT_STREQ(response.body, "{\"id\": \"abc\"}");
  const auto requests = services.requests();
  ASSERT_EQ(requests.size(), 1u);
  const kelvra_test::Received& r = requests[0];
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.path, "/upload/here?x=1");
  EXPECT_EQ(r.header("content-type"), "video/mp4");
  EXPECT_EQ(r.header("x-extra"), "yes");
  EXPECT_EQ(r.header("user-agent"), "Zarnel Kelvra");
  EXPECT_EQ(r.header("expect"), "");
  EXPECT_EQ(r.length, 200012u);
  const std::string sent = "PREFIX" + file.substr(1000, 200000) + "SUFFIX";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(sent.data()), sent.size(), digest);
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  EXPECT_EQ(r.sha256, hex);
}

TEST(Http, ReplyBodyLimit) {
  struct Case {
    int status;
    int size;
    bool ok;
  };
  const Case cases[] = {{200, 32767, true}, {500, 32767, true}, {200, 40000, true}, {500, 40000, false}};
  for (const Case& c : cases) {
    FakeServices services("[{\"status\": " + std::to_string(c.status) + ", \"body_size\": " +
                          std::to_string(c.size) + "}]");
    HttpRequest request = get("https://api.soundcloud.com/big", "soundcloud.com");
    HttpResponse response;
    EXPECT_EQ(http_request(&request, &response, nullptr), c.ok) << c.status << " " << c.size;
    EXPECT_EQ(response.status, static_cast<uint32_t>(c.status));
    EXPECT_EQ(std::string(response.body).size(), std::min(c.size, 32767));
  }
}

TEST(Http, CancelStopsAnUpload) {
  FakeServices services(R"([{"method": "PUT", "status": 200}])");
  TempDir dir;
  kelvra_test::write_file(dir.file("big"), std::string(64 << 20, 'z'));
  const int fd = open(dir.file("big").c_str(), O_RDONLY);
  HttpRequest request{};
  request.method = "PUT";
  request.url = "https://www.googleapis.com/upload";
  request.host_suffix = "googleapis.com";
  request.file = fd;
  request.file_length = 64 << 20;
  std::atomic<int32_t> cancel{0};
  HttpResponse response;
  bool ok = true;
  std::thread upload([&] { ok = http_request(&request, &response, &cancel); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  cancel.store(1);
  upload.join();
  close(fd);
  EXPECT_FALSE(ok);
  EXPECT_EQ(response.status, 0u);
  // Cancelled before it starts, nothing is sent at all.
  HttpRequest later = get("https://www.googleapis.com/x", "googleapis.com");
  EXPECT_FALSE(http_request(&later, &response, &cancel));
}

}  // namespace
