/*
 * Pins down when a request goes through a proxy, which proxy it uses, and where TLS trust anchors
 * are looked up. The proxy rules are driven by tables that pair inputs with the expected decision.
 * Environment variables reach the code through lookup functions passed as arguments, so these
 * tests neither read nor change the process environment. Failure cases check the error text as
 * well as the failure itself.
 */
#include "net/http_proxy.h"

#include <gtest/gtest.h>

#include <map>

#include "net/http_tls.h"

namespace zelvora::net {
namespace {

TEST(UseProxyTest, NoProxyRules) {
  struct Case {
    const char* host;
    const char* port;
    const char* no_proxy;
    // True means the request goes through the proxy, false means it connects directly.
    bool use;
  };
  const Case cases[] = {
      {"files.example.net", "80", "", true},
      {"127.0.0.1", "80", "", false},
      {"127.8.9.10", "80", "", false},
      {"::1", "443", "", false},
      {"localhost", "80", "", false},
      {"LocalHost", "80", "", false},
      {"files.example.net", "80", "*", false},
      {"files.example.net", "80", " example.net ", false},
      {"example.net", "80", "example.net", false},
      {"notexample.net", "80", "example.net", true},
      {"example.net", "80", ".example.net", true},
      {"a.b.example.net", "80", ".example.net", false},
      {"example.net", "80", "*.example.net", true},
      {"a.example.net", "80", "*.example.net", false},
      {"files.example.net", "80", "EXAMPLE.NET", false},
      {"files.example.net", "80", "example.net:80", false},
      {"files.example.net", "443", "example.net:80", true},
      {"files.example.net", "443", "other.org,example.net:443", false},
      {"10.1.2.3", "80", "10.0.0.0/8", false},
      {"11.1.2.3", "80", "10.0.0.0/8", true},
      {"192.168.5.1", "80", "192.168.4.0/23", false},
      {"192.168.6.1", "80", "192.168.4.0/23", true},
      {"10.1.2.3", "80", "10.1.2.3", false},
      {"10.1.2.3", "80", "10.1.2.3:8080", true},
      {"10.1.2.3", "8080", "10.1.2.3:8080", false},
      {"2001:db8::5", "80", "2001:db8::/32", false},
      {"2001:db9::5", "80", "2001:db8::/32", true},
      {"2001:db8::5", "80", "[2001:db8::5]:80", false},
      {"10.1.2.3", "80", "10.0.0.0/99", true},
      {"files.example.net", "80", ",, ,", true},
      {"files.example.net", "80", ":80", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + ":" + c.port + " NO_PROXY=" + c.no_proxy);
    EXPECT_EQ(UseProxy(c.host, c.port, c.no_proxy), c.use);
  }
}

TEST(ProxyForTest, EnvironmentVariables) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* url;
    const char* proxy;  // "" for a direct connection
  };
  // The upper-case name wins when both are set, and HTTP_PROXY does not apply to https URLs.
  // Expected values are in normalized form: "proxy:3128" gains the http scheme and a trailing
  // slash.
  const Case cases[] = {
      {{}, "http://files.example.net/a", ""},
      {{{"HTTP_PROXY", "http://proxy:3128"}}, "http://files.example.net/a", "http://proxy:3128/"},
      {{{"http_proxy", "proxy:3128"}}, "http://files.example.net/a", "http://proxy:3128/"},
      {{{"HTTP_PROXY", "10.0.0.1:3128"}}, "http://files.example.net/a", "http://10.0.0.1:3128/"},
      {{{"HTTP_PROXY", "upper:1"}, {"http_proxy", "lower:2"}}, "http://h/a", "http://upper:1/"},
      {{{"HTTP_PROXY", "http://proxy:3128"}}, "https://files.example.net/a", ""},
      {{{"HTTPS_PROXY", "http://sproxy:8080"}},
       "https://files.example.net/a",
       "http://sproxy:8080/"},
      {{{"https_proxy", "sproxy:8080"}}, "https://files.example.net/a", "http://sproxy:8080/"},
      {{{"HTTP_PROXY", "http://proxy"}}, "http://files.example.net/a", "http://proxy/"},
      {{{"HTTP_PROXY", "http://proxy:3128"}, {"NO_PROXY", "example.net"}},
       "http://files.example.net/a",
       ""},
      {{{"HTTP_PROXY", "http://proxy:3128"}, {"no_proxy", "*"}}, "http://files.example.net/a", ""},
      {{{"HTTP_PROXY", "http://proxy:3128"}}, "http://127.0.0.1:18082/a", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Returns nullopt for a missing name, which keeps an unset variable distinct from an empty
    // one.
    const EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      const auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    auto proxy = ProxyFor(*ParseUrl(c.url), env);
    // Must be fatal, because the next line dereferences the result. The outer layer reports
    // failure; the inner one is empty for a direct connection.
    ASSERT_TRUE(proxy) << proxy.error().message();
    EXPECT_EQ(*proxy ? (*proxy)->Text() : "", c.proxy);
  }
}

TEST(ProxyForTest, UnusableProxyFails) {
  const EnvLookup env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "HTTP_PROXY") return "socks5://proxy:1080";
    return std::nullopt;
  };
  // A configured but unusable proxy gives an error instead of silently falling back to a direct
  // connection.
  auto proxy = ProxyFor(*ParseUrl("http://files.example.net/"), env);
  ASSERT_FALSE(proxy);
  EXPECT_EQ(proxy.error().message(),
            "invalid proxy address \"socks5://proxy:1080\": unsupported proxy scheme \"socks5\"");
}

TEST(TrustSourcesTest, EnvironmentReplacesTheWellKnownLocations) {
  const EnvLookup env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "SSL_CERT_FILE") return "/tmp/ca.pem";
    if (name == "SSL_CERT_DIR") return "/a:/b::/c";
    return std::nullopt;
  };
  const TrustSources sources = FindTrustSources(env);
  EXPECT_EQ(sources.files, std::vector<std::string>{"/tmp/ca.pem"});
  // The empty segment between the two colons is dropped. The extra parentheses stop the macro from
  // splitting its arguments at the commas inside the braces.
  EXPECT_EQ(sources.directories, (std::vector<std::string>{"/a", "/b", "/c"}));
}

TEST(TrustSourcesTest, NoTrustAnchorsIsAnError) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  auto result = LoadTrustAnchors(ctx, TrustSources{{"/nonexistent/ca.pem"}, {}});
  // Freed before the assertions, since a failing ASSERT_FALSE returns from the test at once.
  SSL_CTX_free(ctx);
  ASSERT_FALSE(result);
  // Checks only the prefix, leaving the text after the path open.
  EXPECT_TRUE(
      result.error().message().starts_with("failed to load trusted certificates: loading "
                                           "\"/nonexistent/ca.pem\""))
      << result.error().message();
}

}  // namespace
}  // namespace zelvora::net
