// URL parsing, request heads and the socket-free pieces of the response parser.
#include <gtest/gtest.h>

#include <string>

#include "corv/http/HTTPRequest.h"
#include "corv/http/HTTPResponse.h"

namespace {

std::string S(const DynStr& s) { return std::string(s.Text(), s.Length()); }

std::string Head(CHTTPRequest& r, const char* verb = "GET") {
  DynStr out;
  EXPECT_EQ(r.BuildRequestHead(verb, out), 0);
  return S(out);
}

TEST(HTTPURL, UserInfoPortAndPath) {
  CHTTPRequest r;
  ASSERT_EQ(r.SetURL("http://alice:open@example.test:81/p", false), 0);
  EXPECT_EQ(S(r.URLScheme), "http");
  EXPECT_EQ(S(r.User), "alice");
  EXPECT_EQ(S(r.Password), "open");
  EXPECT_EQ(S(r.URLServer), "example.test");
  EXPECT_EQ(r.URLPort, 81);
  EXPECT_EQ(S(r.URLPath), "/p");
  EXPECT_EQ(S(r.Authorization), "Basic YWxpY2U6b3Blbg==");
}

TEST(HTTPURL, PathForms) {
  CHTTPRequest r;
  ASSERT_EQ(r.SetURL("http://example.test?q=1&r=2", false), 0);
  EXPECT_EQ(S(r.URLServer), "example.test");
  EXPECT_EQ(S(r.URLPath), "?q=1&r=2");
  ASSERT_EQ(r.SetURL("http://example.test", false), 0);
  EXPECT_EQ(S(r.URLPath), "/");
  EXPECT_EQ(r.URLPort, 80);
  ASSERT_EQ(r.SetURL("https://secure.test/x?y", false), 0);
  EXPECT_EQ(S(r.URLScheme), "https");
  EXPECT_EQ(r.URLPort, 443);
  EXPECT_EQ(S(r.URLPath), "/x?y");
  ASSERT_EQ(r.SetURL("http://example.test/a?b#part", false), 0);
  EXPECT_EQ(S(r.URLPath), "/a?b");
  ASSERT_EQ(r.SetURL("http://example.test#top", false), 0);
  EXPECT_EQ(S(r.URLServer), "example.test");
  EXPECT_EQ(S(r.URLPath), "/");
  // Neither scheme nor "//": the text becomes the path of no server, not of the last URL's.
  ASSERT_EQ(r.SetURL("docs/index.html", false), 0);
  EXPECT_EQ(S(r.URLServer), "");
  EXPECT_EQ(S(r.URLPath), "/docs/index.html");
  EXPECT_EQ(S(r.URLScheme), "http");
  EXPECT_EQ(r.URLPort, 80);
}

TEST(HTTPURL, UserWithoutPasswordAndPortAfterAt) {
  CHTTPRequest r;
  r.SetPassword("kept");
  ASSERT_EQ(r.SetURL("http://bob@host.test:8080/a:b", false), 0);
  EXPECT_EQ(S(r.User), "bob");
  EXPECT_EQ(S(r.Password), "kept");
  EXPECT_EQ(S(r.URLServer), "host.test");
  EXPECT_EQ(r.URLPort, 8080);
  EXPECT_EQ(S(r.URLPath), "/a:b");
}

TEST(HTTPURL, CredentialsFollowTheServer) {
  CHTTPRequest r;
  ASSERT_EQ(r.SetURL("http://u:p@one.test/", false), 0);
  ASSERT_EQ(r.SetURL("http://one.test/again", false), 0);
  EXPECT_EQ(S(r.User), "u");
  // An authority with user information differs from the stored server: cleared, then set.
  r.SetPassword("old");
  ASSERT_EQ(r.SetURL("http://x@one.test/", false), 0);
  EXPECT_EQ(S(r.User), "x");
  EXPECT_EQ(S(r.Password), "");
  r.SetUser("carol");
  r.SetPassword("pw");
  ASSERT_EQ(r.SetURL("http://one.test/same", false), 0);
  EXPECT_EQ(S(r.User), "carol");
  EXPECT_EQ(S(r.Authorization), "Basic Y2Fyb2w6cHc=");
  ASSERT_EQ(r.SetURL("http://two.test/", false), 0);
  EXPECT_EQ(S(r.User), "");
  EXPECT_EQ(S(r.Password), "");
  EXPECT_EQ(S(r.Authorization), "");
}

TEST(HTTPURL, RedirectKeepsWhatItDoesNotName) {
  CHTTPRequest r;
  ASSERT_EQ(r.SetURL("http://host.test:8081/start", false), 0);
  ASSERT_EQ(r.SetURL("/next?x", true), 0);
  EXPECT_EQ(S(r.URLServer), "host.test");
  EXPECT_EQ(r.URLPort, 8081);
  EXPECT_EQ(S(r.URLPath), "/next?x");
  ASSERT_EQ(r.SetURL("http://other.test/z", true), 0);
  EXPECT_EQ(S(r.URLServer), "other.test");
  EXPECT_EQ(r.URLPort, 80);
  // Another port of the same host is another origin: the credentials stay behind.
  ASSERT_EQ(r.SetURL("http://u:p@host.test:8081/", false), 0);
  ASSERT_EQ(r.SetURL("/same-port", true), 0);
  EXPECT_EQ(S(r.Authorization), "Basic dTpw");
  ASSERT_EQ(r.SetURL("http://host.test:8082/", true), 0);
  EXPECT_EQ(S(r.User), "");
  EXPECT_EQ(S(r.Authorization), "");
  // A name the proxy resolves stays the proxy's when a redirect names it, credentials and all.
  ASSERT_EQ(r.SetURL("http://u:p@*far.test:8081/", false), 0);
  ASSERT_EQ(r.SetURL("http://far.test:8081/b", true), 0);
  EXPECT_EQ(S(r.URLServer), "*far.test");
  EXPECT_EQ(S(r.Authorization), "Basic dTpw");
}

TEST(HTTPCredentials, OneSidedAndLongOnOneLine) {
  CHTTPRequest r;
  r.SetUser("only");
  EXPECT_EQ(S(r.Authorization), "Basic b25seTo=");
  r.SetUser("");
  EXPECT_EQ(S(r.Authorization), "");
  std::string longUser(120, 'u');
  r.SetProxyUser(longUser.c_str());
  r.SetProxyPassword("p");
  const std::string auth = S(r.ProxyAuthorization);
  EXPECT_EQ(auth.find('\r'), std::string::npos);
  EXPECT_EQ(auth.find('\n'), std::string::npos);
  EXPECT_EQ(auth.size(), 6u + (longUser.size() + 2 + 2) / 3 * 4);
}

TEST(HTTPHead, DirectGetWithEveryHeaderInOrder) {
  CHTTPRequest r;
  ASSERT_EQ(r.SetURL("http://u:p@host.test:8080/path?q", false), 0);
  r.SetProxyUser("proxyuser");  // no proxy: never sent
  r.Accept.SetText("*/*");
  r.From.SetText("me@host.test");
  r.IfModifiedSince.SetText("Sat, 29 Oct 1994 19:43:31 GMT");
  r.Referer.SetText("http://ref.test/");
  r.Pragma.SetText("no-cache");
  r.Cookies.Append("a");
  r.Cookies.Append("1");
  r.Cookies.Append("b");
  r.Cookies.Append("two");
  EXPECT_EQ(Head(r),
            "GET /path?q HTTP/1.0\r\n"
            "Host: host.test:8080\r\n"
            "Authorization: Basic dTpw\r\n"
            "Accept: */*\r\n"
            "From: me@host.test\r\n"
            "User-Agent: Corvane HTTP/S Control\r\n"
            "If-Modified-Since: Sat, 29 Oct 1994 19:43:31 GMT\r\n"
            "Referer: http://ref.test/\r\n"
            "Pragma: no-cache\r\n"
            "Cookie: a=1; b=two\r\n");
}

TEST(HTTPHead, ThroughProxyNamesSchemeServerAndOtherPort) {
  CHTTPRequest r;
  r.ProxyServer.SetText("127.0.0.1");
  r.SetProxyUser("pu");
  r.SetProxyPassword("pp");
  ASSERT_EQ(r.SetURL("http://host.test/x", false), 0);
  EXPECT_EQ(Head(r, "HEAD"),
            "HEAD http://host.test/x HTTP/1.0\r\n"
            "Host: host.test\r\n"
            "Proxy-Authorization: Basic cHU6cHA=\r\n"
            "User-Agent: Corvane HTTP/S Control\r\n");
  ASSERT_EQ(r.SetURL("https://host.test/y", false), 0);
  EXPECT_EQ(Head(r).substr(0, 55), "GET https://host.test:443/y HTTP/1.0\r\nHost: host.test\r\n");
}

TEST(HTTPHead, TargetAndHostAsTheServerReadsThem) {
  CHTTPRequest r;
  r.UserAgent.SetText("");
  ASSERT_EQ(r.SetURL("http://*far.test/a b\tc\x7f?q=1 2#frag", false), 0);
  EXPECT_EQ(Head(r), "GET /a%20b%09c%7F?q=1%202 HTTP/1.0\r\nHost: far.test\r\n");
  r.ProxyServer.SetText("127.0.0.1");
  EXPECT_EQ(Head(r), "GET http://far.test/a%20b%09c%7F?q=1%202 HTTP/1.0\r\nHost: far.test\r\n");
}

TEST(HTTPHead, OtherHeadersWithOwnHostEndInOneCRLF) {
  CHTTPRequest r;
  ASSERT_EQ(r.SetURL("http://host.test/", false), 0);
  r.UserAgent.SetText("");
  r.OtherHeaders.SetText("hOsT: virtual.test\r\nX-A: 1\r\n\r\n");
  EXPECT_EQ(Head(r), "GET / HTTP/1.0\r\nhOsT: virtual.test\r\nX-A: 1\r\n");
  EXPECT_EQ(S(r.OtherHeaders), "hOsT: virtual.test\r\nX-A: 1\r\n");
  r.OtherHeaders.SetText("Hostile: yes");
  EXPECT_EQ(Head(r), "GET / HTTP/1.0\r\nHost: host.test\r\nHostile: yes\r\n");
}

TEST(HTTPHead, LineBreaksInSingleLineFieldsAreFound) {
  CHTTPRequest r;
  ASSERT_EQ(r.SetURL("http://host.test/a", false), 0);
  r.OtherHeaders.SetText("X-One: 1\r\nX-Two: 2\r\n");
  EXPECT_EQ(r.FindLineBreak("GET"), nullptr);
  EXPECT_STREQ(r.FindLineBreak("GET\r\nX: y"), "method");
  struct Case {
    DynStr* field;
    const char* name;
  };
  const Case cases[] = {{&r.URLPath, "URLPath"},     {&r.HTTPVersion, "HTTPVersion"},
                        {&r.Accept, "Accept"},       {&r.From, "From"},
                        {&r.UserAgent, "UserAgent"}, {&r.Referer, "Referer"},
                        {&r.Pragma, "Pragma"},       {&r.IfModifiedSince, "IfModifiedSince"},
                        {&r.Authorization, "Authorization"}};
  for (const Case& c : cases) {
    std::string saved = S(*c.field);
    c.field->SetText("x\ny");
    EXPECT_STREQ(r.FindLineBreak("GET"), c.name);
    c.field->SetText("x\ry");
    EXPECT_STREQ(r.FindLineBreak("GET"), c.name);
    c.field->Set(static_cast<std::uint32_t>(saved.size()), saved.data());
  }
  r.Cookies.Append("n");
  r.Cookies.Append("v\r\nSet: evil");
  EXPECT_STREQ(r.FindLineBreak("GET"), "Cookies");
}

TEST(HTTPHead, ResetKeepsAgentProxyAndVersion) {
  CHTTPRequest r;
  r.ProxyServer.SetText("proxy.test");
  r.HTTPMethod.SetText("OPTIONS");
  ASSERT_EQ(r.SetURL("ftp://u:p@host.test:21/f", false), 0);
  r.PostData.SetText("body");
  r.Cookies.Append("a");
  r.ResetRequest();
  EXPECT_EQ(S(r.URL), "");
  EXPECT_EQ(S(r.URLServer), "");
  EXPECT_EQ(S(r.URLScheme), "http");
  EXPECT_EQ(r.URLPort, 80);
  EXPECT_EQ(S(r.User), "");
  EXPECT_EQ(S(r.Authorization), "");
  EXPECT_EQ(S(r.PostData), "");
  EXPECT_EQ(r.Cookies.Count(), 0u);
  EXPECT_EQ(S(r.ProxyServer), "proxy.test");
  EXPECT_EQ(S(r.HTTPMethod), "OPTIONS");
  EXPECT_EQ(S(r.UserAgent), "Corvane HTTP/S Control");
}

TEST(HTTPCookieParse, AttributesAndSecureFlag) {
  char a[] = "session=abc123; Path=/; Secure";
  HTTPCookie c;
  HTTPParseSetCookie(a, c);
  EXPECT_STREQ(c.name, "session");
  EXPECT_STREQ(c.value, "abc123");
  EXPECT_STREQ(c.path, "/");
  EXPECT_EQ(c.secure, 1);
  EXPECT_STREQ(c.expires, "");

  char b[] = "theme=dark; expires=Wed, 09 Jun 2027 10:18:14 GMT; DOMAIN=x.test; path=/a; path=/b";
  HTTPParseSetCookie(b, c);
  EXPECT_STREQ(c.expires, "Wed, 09 Jun 2027 10:18:14 GMT");
  EXPECT_STREQ(c.domain, "x.test");
  EXPECT_STREQ(c.path, "/b");
  EXPECT_EQ(c.secure, 0);

  // A flag before another attribute swallows it up to that attribute's "=".
  char d[] = "k=v; secure; path=/p";
  HTTPParseSetCookie(d, c);
  EXPECT_EQ(c.secure, 0);
  EXPECT_STREQ(c.path, "");

  char e[] = "bare";
  HTTPParseSetCookie(e, c);
  EXPECT_STREQ(c.name, "bare");
  EXPECT_STREQ(c.value, "");
}

TEST(HTTPLineJoin, WholeLinesStayInPlacePiecesAreJoined) {
  HTTPLineAssembler j;
  char* line = nullptr;
  std::uint32_t n = 0;
  char whole[] = "X-A: 1";
  ASSERT_EQ(j.Feed(whole, 6, true, &line, &n), HTTPLineAssembler::kLine);
  EXPECT_EQ(line, whole);
  char p1[] = "X-Long: abc";
  char p2[] = "def";
  char p3[] = "ghi\r";
  EXPECT_EQ(j.Feed(p1, 11, false, &line, &n), HTTPLineAssembler::kMore);
  EXPECT_EQ(j.Feed(p2, 3, false, &line, &n), HTTPLineAssembler::kMore);
  ASSERT_EQ(j.Feed(p3, 4, true, &line, &n), HTTPLineAssembler::kLine);
  EXPECT_EQ(std::string(line, n), "X-Long: abcdefghi\r");
  ASSERT_EQ(j.Feed(whole, 6, true, &line, &n), HTTPLineAssembler::kLine);
  EXPECT_EQ(line, whole);
}

TEST(HTTPLineJoin, BoundedAt64KiB) {
  HTTPLineAssembler j;
  char* line = nullptr;
  std::uint32_t n = 0;
  std::string piece(2048, 'a');
  // Said as the bound is passed, not at an end that may never come.
  for (int i = 0; i < 32; ++i) j.Feed(piece.data(), 2048, false, &line, &n);
  EXPECT_EQ(j.Feed(piece.data(), 1, false, &line, &n), HTTPLineAssembler::kTooLong);
  // Exactly the bound still fits.
  for (int i = 0; i < 31; ++i) j.Feed(piece.data(), 2048, false, &line, &n);
  std::string last(2048, 'b');
  ASSERT_EQ(j.Feed(last.data(), 2048, true, &line, &n), HTTPLineAssembler::kLine);
  EXPECT_EQ(n, HTTPLineAssembler::kMaxLine);
}

HTTPVerdict Judge(const char* status, int follow, int action, const char* location,
                  const char* scheme = "http", std::string* text = nullptr) {
  DynStr loc, sch;
  loc.SetText(location);
  sch.SetText(scheme);
  const char* t = nullptr;
  HTTPVerdict v = HTTPJudgeStatus(status, follow, action, loc, sch, &t);
  if (text) *text = t;
  return v;
}

TEST(HTTPStatus, SuccessFailureAndRedirectRules) {
  std::string text;
  EXPECT_EQ(Judge("HTTP/1.1 200 OK", 0, 1, ""), HTTPVerdict::kSuccess);
  EXPECT_EQ(Judge("HTTP/1.1 404 Not Found", 1, 1, "", "http", &text), HTTPVerdict::kFail);
  EXPECT_EQ(text, "404 Not Found");
  EXPECT_EQ(Judge("HTTP/1.1", 1, 1, "", "http", &text), HTTPVerdict::kFail);
  EXPECT_EQ(text, "");
  EXPECT_EQ(Judge("HTTP/1.1 302 Found", 0, 1, "/x"), HTTPVerdict::kFail);
  EXPECT_EQ(Judge("HTTP/1.1 302 Found", 1, 1, "/x"), HTTPVerdict::kFollow);
  EXPECT_EQ(Judge("HTTP/1.1 301 Moved", 1, 3, "/x"), HTTPVerdict::kFollow);
  EXPECT_EQ(Judge("HTTP/1.1 302 Found", 1, 2, "/x"), HTTPVerdict::kFail);  // POST
  EXPECT_EQ(Judge("HTTP/1.1 304 Not Modified", 1, 1, "/x"), HTTPVerdict::kFail);
  EXPECT_EQ(Judge("HTTP/1.1 305 Use Proxy", 1, 1, "/x"), HTTPVerdict::kFail);
  EXPECT_EQ(Judge("HTTP/1.1 307 Temporary", 1, 1, "/x"), HTTPVerdict::kFollow);
  EXPECT_EQ(Judge("HTTP/1.1 3", 1, 1, "/x"), HTTPVerdict::kFail);
}

TEST(HTTPStatus, SameSchemeStaysInsideLocation) {
  EXPECT_EQ(Judge("HTTP/1.0 302 Found", 2, 1, "https://a.test/"), HTTPVerdict::kFail);
  EXPECT_EQ(Judge("HTTP/1.0 302 Found", 2, 1, "http://a.test/"), HTTPVerdict::kFollow);
  EXPECT_EQ(Judge("HTTP/1.0 302 Found", 2, 1, "/relative"), HTTPVerdict::kFollow);
  EXPECT_EQ(Judge("HTTP/1.0 302 Found", 1, 1, "https://a.test/"), HTTPVerdict::kFollow);
  // "://" present but Location no longer than the scheme: refused without reading past it.
  EXPECT_EQ(Judge("HTTP/1.0 302 Found", 2, 1, "h://", "httpx"), HTTPVerdict::kFail);
  EXPECT_EQ(Judge("HTTP/1.0 302 Found", 2, 1, "a://", "http"), HTTPVerdict::kFail);
}

TEST(HTTPKeep, CappedCopyOfTheBody) {
  DynStr kept;
  std::string block(2048, 'x');
  for (int i = 0; i < 3; ++i) ASSERT_EQ(HTTPKeepCapped(kept, block.data(), 2048, 4096), 0);
  EXPECT_EQ(kept.Length(), 4096u);
  DynStr all;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(HTTPKeepCapped(all, block.data(), 2048, 0), 0);
  EXPECT_EQ(all.Length(), 6144u);
  DynStr some;
  ASSERT_EQ(HTTPKeepCapped(some, block.data(), 10, 4), 0);
  EXPECT_EQ(S(some), "xxxx");
}

}  // namespace
