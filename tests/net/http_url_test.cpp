/*
 * Feeds URL texts through ParseUrl and compares the parts, or the exact error message, row by row;
 * ResolveReference is then tested on a base that ParseUrl made, with the outcome read back through
 * Text(). Rows run under a trace that names their input, so a failure shows which text caused it.
 */
#include "net/http_url.h"

#include <gtest/gtest.h>

namespace zelvora::net {
namespace {

TEST(ParseUrlTest, Parts) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    const char* port;
    const char* target;
    const char* host_header;
  };
  // The second row shows the normalising: scheme and host come out in lower case, #frag is
  // dropped, and 8443 stays in the Host header because it is not the default of https. In the
  // third, u:p@ is dropped, and the port 80 is left off the header although it was written out.
  const Case cases[] = {
      {"http://files.example.net", "http", "files.example.net", "80", "/", "files.example.net"},
      {"HTTPS://Files.Example.NET:8443/a/b?x=1#frag", "https", "files.example.net", "8443",
       "/a/b?x=1", "files.example.net:8443"},
      {"http://u:p@10.0.0.1:80/x", "http", "10.0.0.1", "80", "/x", "10.0.0.1"},
      {"http://[::1]:8080/x", "http", "::1", "8080", "/x", "[::1]:8080"},
      // The colons of an IPv6 address are no port separator.
      {"https://[::1]/x", "https", "::1", "443", "/x", "[::1]"},
      {"https://[::1ttps:1]", "https", "::1ttps:1", "443", "/", "[::1ttps:1]"},
      {"http://h?q", "http", "h", "80", "/?q", "h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = ParseUrl(c.text);
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->target, c.target);
    EXPECT_EQ(url->HostHeader(), c.host_header);
  }
}

TEST(ParseUrlTest, Garbage) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A colon without digits is an invalid port, not a request for the default; 99999 exceeds the
  // largest port, 65535.
  const Case cases[] = {
      {"::", "parse \"::\": missing protocol scheme"},
      {"http://", "parse \"http://\": missing host"},
      {"http://h:99999/", "parse \"http://h:99999/\": invalid port \":99999\" after host"},
      {"http://h:/", "parse \"http://h:/\": invalid port \":\" after host"},
      {"http://a b/", "parse \"http://a b/\": invalid character in URL"},
      {"http://[::1/", "parse \"http://[::1/\": missing ']' in host"},
      {"http://[::1]:/", "parse \"http://[::1]:/\": invalid port \":\" after host"},
      {"https://[[4z]:8462", "parse \"https://[[4z]:8462\": invalid character \"[\" in host name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = ParseUrl(c.text);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().message(), c.message);
  }
}

TEST(ResolveReferenceTest, Locations) {
  struct Case {
    const char* location;
    const char* result;
  };
  const Case cases[] = {
      {"https://other.example/x", "https://other.example/x"},
      {"//cdn.example/y", "http://cdn.example/y"},
      {"/root?q=1", "http://files.example.net:8080/root?q=1"},
      {"sibling", "http://files.example.net:8080/dir/sibling"},
      {"?v=2", "http://files.example.net:8080/dir/file?v=2"},
  };
  // The base has a port, a directory and a query, so the rows show what is inherited: "sibling"
  // replaces only the last path segment, "?v=2" only the query, while "//cdn.example/y" keeps the
  // scheme but not port 8080.
  const Url base = *ParseUrl("http://files.example.net:8080/dir/file?old=1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    auto url = ResolveReference(base, c.location);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->Text(), c.result);
  }
}

}  // namespace
}  // namespace zelvora::net
