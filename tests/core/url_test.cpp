/*
 * Checks the URL helpers by table. parse_url accepts only http and https with a host, lowercases
 * scheme and host, drops a default port and adds "/" as the path, and on refusal explains why.
 * parse_origin keeps only scheme, host and port and is more lenient. Separate cases check the
 * web-URL prefix tests, file URL conversion both ways, and data URL parsing with a base64 step
 * that runs on its own.
 */
#include "core/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::url {
namespace {

TEST(Url, ParsesAndNormalisesOrRefuses) {
  struct Case {
    std::string_view text;
    // An empty normal form marks a case that must fail; no accepted input normalises to empty.
    std::string_view normal;  // empty: must fail
  };
  const Case cases[] = {
      {"http://localhost:3000/", "http://localhost:3000/"},
      {"HTTP://LocalHost:80", "http://localhost/"},
      {"https://a.example/x/y?q=1#f", "https://a.example/x/y?q=1#f"},
      {"http://127.0.0.1:38123", "http://127.0.0.1:38123/"},
      {"http://a.example:", "http://a.example/"},
      {"http://a.example:65536/", ""},
      {"http://a.example:-1/", ""},
      {"http://user@a.example/", ""},
      {"http://a b/", ""},
      {"http://a.example/a b", ""},
      {"http:a.example", ""},
      {"file:///etc/passwd", ""},
      {"", ""},
      {"//a.example/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = parse_url(c.text);
    if (c.normal.empty()) {
      EXPECT_FALSE(url);
      // EXPECT_FALSE does not stop the test, so error() is read only once failure is known.
      if (!url) {
        EXPECT_FALSE(url.error().message.empty());
      }
    } else {
      // The streamed message is evaluated only when the assertion fails, so error() is never read
      // on success.
      ASSERT_TRUE(url) << url.error().message;
      EXPECT_EQ(url->text(), c.normal);
    }
  }
}

TEST(Url, RefusalsSayWhatIsWrong) {
  struct Case {
    std::string_view text, error;
  } cases[] = {
      {"", "relative URL without a base"},
      {"1http://a/", "relative URL without a base"},
      {"file:///etc/passwd", "unsupported scheme file"},
      {"http:a.example", "expected \"//\" after the scheme"},
      {"http://user@a.example/", "credentials are not allowed"},
      {"http://:80/", "empty host"},
      {"http://a b/", "invalid international domain name"},
      {"http://[::1]:80/", "invalid international domain name"},
      {"http://a..example/", "empty host label"},
      {"http://a.example:8o/", "invalid port number"},
      {"http://a.example/a b", "invalid URL code point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = parse_url(c.text);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().message, c.error);
  }
}

TEST(Url, WebAddressesByTheirScheme) {
  struct Case {
    const char* text;
    bool exact;
    bool any_case;
  };
  const Case cases[] = {
      {"http://x", true, true},  {"https://x/y?z", true, true},   {"HTTPS://x", false, true},
      {"Http://x", false, true}, {" http://x", false, false},     {"http:/x", false, false},
      {"ftp://x", false, false}, {"/tmp/http://x", false, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_web_url(c.text), c.exact);
    EXPECT_EQ(is_web_url_any_case(c.text), c.any_case);
  }
}

TEST(Origins, CompareSchemeHostAndPortOnly) {
  struct Case {
    std::string url;
    std::optional<Origin> origin;
  };
  // The host is lowercased and an https URL without a port gets 443. Credentials, path, query and
  // fragment are dropped and IPv6 brackets are kept. A bad or out-of-range port, an empty host and
  // any other scheme give nullopt.
  const std::vector<Case> cases{
      {"https://App.Example/x?y#z", Origin{"https", "app.example", 443}},
      {"HTTP://127.0.0.1:3000", Origin{"http", "127.0.0.1", 3000}},
      {"http://user:pw@host:81/", Origin{"http", "host", 81}},
      {"http://[::1]:3000/", Origin{"http", "[::1]", 3000}},
      {"http://host:65536/", std::nullopt},
      {"http://host:x/", std::nullopt},
      {"http:///", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"about:blank", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(parse_origin(c.url), c.origin);
  }
}

TEST(FileUrls, FromPosixPaths) {
  struct Url {
    std::string path, url;
  } urls[] = {
      {"/home/me/사진 1/a#b.png", "file:///home/me/%EC%82%AC%EC%A7%84%201/a%23b.png"},
      {"/tmp/a\\b.png", "file:///tmp/a%5Cb.png"},  // a backslash is part of the name here
      {"/x/!$&'()*+,-.:;=@_~%?", "file:///x/!$&'()*+,-.:;=@_~%25%3F"},
      {"//srv/share/a b", "file:///srv/share/a%20b"},
  };
  for (const Url& u : urls) {
    SCOPED_TRACE(u.path);
    EXPECT_EQ(file_url_from_path(u.path), u.url);
  }
}

TEST(FileUrls, ToPosixPaths) {
  struct Case {
    std::string url;
    std::optional<std::string> path;  // nullopt: refused
  } cases[] = {
      {"file:///tmp/a.png", "/tmp/a.png"},
      {"  FILE:///tmp/My%20Files/a%2Bb+c.png\t", "/tmp/My Files/a+b+c.png"},
      {"file:///tmp/100%25.png?v=2#top", "/tmp/100%.png"},
      {"file:///tmp/50%zz%4.png#x", "/tmp/50%zz%4.png#x"},  // malformed escapes stay; "#" is no cut
      {"file:///tmp/%FF.png", "/tmp/\xEF\xBF\xBD.png"},
      {"file://localhost/tmp/a.png", "/tmp/a.png"},
      {"file:///home/me/%EC%82%AC%EC%A7%84%201/a%23b.png", "/home/me/사진 1/a#b.png"},
      {"file://", ""},
      {"file://LOCALHOST/tmp/a.png", std::nullopt},
      {"file://server/share/a.png", std::nullopt},
      {"file://a.png", std::nullopt},
      {"file:///tmp/a%00b.png", std::nullopt},
      {"/tmp/a.png", std::nullopt},
      {"https://a.example/a.png", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto path = file_url_to_path(c.url);
    // On mismatch the message shows either the path that came back or the refusal text.
    ASSERT_EQ(path.has_value(), c.path.has_value()) << (path ? *path : path.error().message);
    if (path) {
      EXPECT_EQ(*path, *c.path);
      // A path's own file URL leads back to it.
      if (!path->empty()) {
        EXPECT_EQ(file_url_to_path(file_url_from_path(*path)).value_or("?"), *path);
      }
    }
  }
  // Leading white space and letter case are ignored, but the "//" after the scheme is required.
  EXPECT_TRUE(is_file_url(" File://x"));
  EXPECT_FALSE(is_file_url("file:/x"));
}

TEST(DataUrls, HeaderPayloadAndBytes) {
  struct Case {
    std::string text;
    std::string media_type;
    bool base64;
    std::string bytes;  // or the error text after "!"
  } cases[] = {
      {"DATA:Image/PNG;base64,aGk=", "image/png", true, "hi"},
      {"data:image/webp;charset=x;BASE64,aGk=", "image/webp", true, "hi"},
      {"data:text/plain,a%20b,c", "text/plain", false, "a b,c"},
      {"data:,", "", false, ""},
      {"blob:x,aGk=", "", false, "aGk="},
      {"data:image/png;base64,aGk", "image/png", true, "!Invalid padding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_data_url(c.text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->media_type, c.media_type);
    EXPECT_EQ(parsed->base64, c.base64);
    auto bytes = data_url_bytes(*parsed);
    EXPECT_EQ(bytes ? *bytes : "!" + bytes.error().message, c.bytes);
  }
  // A missing comma is the one case here that fails at parse time.
  auto no_comma = parse_data_url("data:image/png;base64");
  ASSERT_FALSE(no_comma);
  EXPECT_EQ(no_comma.error().message, "Invalid data URL");
}

}  // namespace
}  // namespace corvane::url
