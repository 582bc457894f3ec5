#include "corv/http/HTTPRequest.h"

#include "corv/core/Firewall.h"
#include "corv/core/TextUtil.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

constexpr const char* kDefaultAgent = "Corvane HTTP/S Control";

bool HasLineBreak(const char* p, std::uint32_t n) {
  return std::memchr(p, '\r', n) != nullptr || std::memchr(p, '\n', n) != nullptr;
}

bool HasLineBreak(const DynStr& s) { return HasLineBreak(s.Text(), s.Length()); }

// Appends several byte ranges; stops at the first failure.
int AppendAll(DynStr& out, std::initializer_list<const char*> texts) {
  for (const char* t : texts) {
    if (out.Append(t) != 0) return 200;
  }
  return 0;
}

const char* FindIn(const char* from, const char* end, char c) {
  return from < end ? static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(end - from)))
                    : nullptr;
}

// The port a scheme implies; other schemes imply none of their own.
std::uint32_t SchemePort(const char* scheme, std::uint32_t otherwise) {
  if (HTTPSameText(scheme, "http")) return 80;
  if (HTTPSameText(scheme, "https")) return 443;
  return otherwise;
}

// A name the proxy resolves ("*name") is, to the server, the name alone.
const char* HostName(const char* server) { return server[0] == '*' ? server + 1 : server; }

// A blank or control byte would end or break the request line: it goes percent-encoded.
int AppendTarget(DynStr& out, const DynStr& path) {
  const char* p = path.Text();
  const char* end = p + path.Length();
  while (p < end) {
    const char* from = p;
    while (p < end && static_cast<unsigned char>(*p) > 0x20 && *p != 0x7F) ++p;
    if (p > from && out.Append(from, static_cast<std::uint32_t>(p - from)) != 0) return 200;
    if (p == end) break;
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(*p++));
    if (out.Append(escaped) != 0) return 200;
  }
  return 0;
}

// True for a header line of OtherHeaders that is only for the origin it was set for.
bool OriginOnlyLine(const char* line, const char* end) {
  const char* colon = FindIn(line, end, ':');
  if (!colon) return false;
  while (colon > line && (colon[-1] == ' ' || colon[-1] == '\t')) --colon;
  // On the stack: the engine reports a failed allocation as 200 and never throws.
  char name[16];
  const std::size_t n = static_cast<std::size_t>(colon - line);
  if (n >= sizeof name) return false;
  std::memcpy(name, line, n);
  name[n] = 0;
  return HTTPSameText(name, "Cookie") || HTTPSameText(name, "Authorization");
}

// The lines of headers (each ended by LF) without those that are only for the origin; a
// folded line goes with the line it continues.
int AppendForeignOtherHeaders(DynStr& out, const DynStr& headers) {
  const char* p = headers.Text();
  const char* end = p + headers.Length();
  bool drop = false;
  while (p < end) {
    const char* nl = FindIn(p, end, '\n');
    const char* next = nl ? nl + 1 : end;
    if (*p != ' ' && *p != '\t') drop = OriginOnlyLine(p, next);
    if (!drop && out.Append(p, static_cast<std::uint32_t>(next - p)) != 0) return 200;
    p = next;
  }
  return 0;
}

int AppendPort(DynStr& out, std::uint32_t port) {
  char text[16];
  std::snprintf(text, sizeof text, ":%u", static_cast<unsigned>(port));
  return out.Append(text) != 0 ? 200 : 0;
}

}  // namespace

bool HTTPSameText(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
    if (x == 0) return true;
  }
}

int HTTPBasicCredentials(const DynStr& user, const DynStr& password, DynStr& out) {
  out.Set(0u);
  if (user.IsEmpty() && password.IsEmpty()) return 0;
  DynStr pair;
  if (pair.Set(user.Length(), user.Text()) != 0 || pair.Append(":") != 0 ||
      pair.Append(password.Text(), password.Length()) != 0) {
    return 200;
  }
  // One unbroken line: the engine-string encoder would break it every 60 input bytes.
  const std::uint32_t encoded = (pair.Length() + 2) / 3 * 4;
  if (out.Set(6 + encoded + 1) != 0) return 200;
  std::memcpy(out.Text(), "Basic ", 6);
  const std::int32_t n = EncodeBase64(pair.Text(), out.Text() + 6);
  return out.Set(6 + static_cast<std::uint32_t>(n));
}

CHTTPRequest::CHTTPRequest() { InitRequest(); }

void CHTTPRequest::InitRequest() {
  UserAgent.SetText(kDefaultAgent);
  DefaultPort = 80;
  ProxyPort = 80;
  URLPort = 80;
  OriginPort = 80;
  FromRedirect = false;
  SetDefaultScheme("http");
  HTTPVersion.SetText("HTTP/1.0");
  ContentLength = 0;
}

void CHTTPRequest::SetDefaultScheme(const char* scheme) {
  std::size_t n = scheme ? std::strlen(scheme) : 0;
  if (n > kDefaultSchemeMax) n = kDefaultSchemeMax;
  if (n) std::memcpy(DefaultScheme, scheme, n);
  DefaultScheme[n] = 0;
}

int CHTTPRequest::SetURL(const char* text, bool redirect) {
  if (!text) text = "";
  DynStr work;
  // The origin before a redirect: credentials go to no other one.
  DynStr fromScheme;
  const std::uint16_t fromPort = URLPort;
  if (URL.SetText(text) != 0 || work.SetText(text) != 0 || fromScheme.Set(URLScheme.Length(), URLScheme.Text()) != 0) {
    return 200;
  }
  if (!redirect) {
    if (URLScheme.SetText(DefaultScheme) != 0) return 200;
    URLPort = static_cast<std::uint16_t>(DefaultPort);
    FromRedirect = false;
  } else {
    FromRedirect = true;
  }
  URLPath.Set(0u);
  const char* rest = work.Text();
  const char* end = rest + work.Length();
  // The fragment is the client's own: it never goes to the server.
  if (const char* hash = FindIn(rest, end, '#')) end = hash;

  const char* colon = FindIn(rest, end, ':');
  if (rest[0] != '/' && colon) {
    if (URLScheme.Set(static_cast<std::uint32_t>(colon - rest), rest) != 0) return 200;
    URLPort = static_cast<std::uint16_t>(SchemePort(URLScheme.Text(), URLPort));
    rest = colon + 1;
  }

  if (end - rest >= 2 && rest[0] == '/' && rest[1] == '/') {
    const char* auth = rest + 2;
    const char* path = FindIn(auth, end, '/');
    if (!path) path = FindIn(auth, end, '?');
    const char* authEnd = path ? path : end;
    if (path && URLPath.Set(static_cast<std::uint32_t>(end - path), path) != 0) return 200;

    const char* sep = FindIn(auth, authEnd, ':');
    if (sep) {
      const char* at = FindIn(sep, authEnd, '@');
      if (at) sep = FindIn(at + 1, authEnd, ':');
    }
    if (sep) {
      URLPort = static_cast<std::uint16_t>(ParseInt(sep + 1) & 0xFFFF);
      authEnd = sep;
    }
    const std::uint32_t authLen = static_cast<std::uint32_t>(authEnd - auth);
    const char* at = FindIn(auth, authEnd, '@');
    // A redirect to the very name the proxy resolves ("*name") leaves it to the proxy still.
    const bool proxyName = redirect && !at && URLServer.Text()[0] == '*' && URLServer.Length() == authLen + 1 &&
                           std::memcmp(URLServer.Text() + 1, auth, authLen) == 0;
    if (!URLServer.IsEmpty() &&
        ((!proxyName && (URLServer.Length() != authLen || std::memcmp(URLServer.Text(), auth, authLen) != 0)) ||
         (redirect && (URLPort != fromPort || !HTTPSameText(URLScheme.Text(), fromScheme.Text()))))) {
      ForgetCredentials();
    }
    if (!at) {
      if (!proxyName && URLServer.Set(authLen, auth) != 0) return 200;
    } else {
      if (URLServer.Set(static_cast<std::uint32_t>(authEnd - at - 1), at + 1) != 0) return 200;
      const char* pw = FindIn(auth, at, ':');
      if (pw) {
        if (User.Set(static_cast<std::uint32_t>(pw - auth), auth) != 0 ||
            Password.Set(static_cast<std::uint32_t>(at - pw - 1), pw + 1) != 0) {
          return 200;
        }
      } else if (User.Set(static_cast<std::uint32_t>(at - auth), auth) != 0) {
        return 200;
      }
      if (UpdateAuthorization() != 0) return 200;
    }
  } else {
    if (!redirect && !URLServer.IsEmpty()) {
      // A new URL that names no server: the last one's server is not the one meant.
      ForgetCredentials();
      URLServer.Set(0u);
    }
    if (rest < end && rest[0] == '/') {
      if (URLPath.Set(static_cast<std::uint32_t>(end - rest), rest) != 0) return 200;
    } else if (URLPath.SetText("/") != 0 || URLPath.Append(rest, static_cast<std::uint32_t>(end - rest)) != 0) {
      return 200;
    }
  }
  if (URLPath.IsEmpty() && URLPath.SetText("/") != 0) return 200;
  if (!redirect) MarkOrigin();
  return 0;
}

void CHTTPRequest::ForgetCredentials() {
  User.Set(0u);
  Password.Set(0u);
  Authorization.Set(0u);
}

void CHTTPRequest::MarkOrigin() {
  if (FromRedirect) return;
  if (OriginScheme.Set(URLScheme.Length(), URLScheme.Text()) != 0 ||
      OriginServer.Set(URLServer.Length(), URLServer.Text()) != 0) {
    // Unknown origin: nothing the application set for one is sent.
    OriginScheme.Set(0u);
    OriginServer.Set(0u);
  }
  OriginPort = URLPort;
}

bool CHTTPRequest::AtOrigin() const {
  return URLPort == OriginPort && HTTPSameText(URLScheme.Text(), OriginScheme.Text()) &&
         HTTPSameText(HostName(URLServer.Text()), HostName(OriginServer.Text()));
}

int CHTTPRequest::SetUser(const char* text) {
  if (User.SetText(text) != 0) return 200;
  return UpdateAuthorization();
}

int CHTTPRequest::SetPassword(const char* text) {
  if (Password.SetText(text) != 0) return 200;
  return UpdateAuthorization();
}

int CHTTPRequest::SetProxyUser(const char* text) {
  if (ProxyUser.SetText(text) != 0) return 200;
  return UpdateProxyAuthorization();
}

int CHTTPRequest::SetProxyPassword(const char* text) {
  if (ProxyPassword.SetText(text) != 0) return 200;
  return UpdateProxyAuthorization();
}

int CHTTPRequest::UpdateAuthorization() { return HTTPBasicCredentials(User, Password, Authorization); }

int CHTTPRequest::UpdateProxyAuthorization() {
  return HTTPBasicCredentials(ProxyUser, ProxyPassword, ProxyAuthorization);
}

void CHTTPRequest::ResetRequest() {
  URL.Clear();
  URLServer.Clear();
  URLPath.Clear();
  URLScheme.SetText(DefaultScheme);
  URLPort = static_cast<std::uint16_t>(DefaultPort);
  FromRedirect = false;
  for (DynStr* s : {&PostData, &ContentType, &User, &Password, &Authorization, &ProxyUser,
                    &ProxyPassword, &ProxyAuthorization, &Accept, &From, &IfModifiedSince,
                    &Referer, &Pragma, &OtherHeaders, &AttachedFile}) {
    s->Clear();
  }
  Cookies.Clear();
}

const char* CHTTPRequest::FindLineBreak(const char* verb) const {
  if (verb && HasLineBreak(verb, static_cast<std::uint32_t>(std::strlen(verb)))) return "method";
  struct Field {
    const char* name;
    const DynStr* value;
  };
  const Field fields[] = {
      {"URLScheme", &URLScheme},     {"URLServer", &URLServer},
      {"URLPath", &URLPath},         {"HTTPVersion", &HTTPVersion},
      {"Authorization", &Authorization}, {"ProxyAuthorization", &ProxyAuthorization},
      {"Accept", &Accept},           {"From", &From},
      {"UserAgent", &UserAgent},     {"IfModifiedSince", &IfModifiedSince},
      {"Referer", &Referer},         {"Pragma", &Pragma},
      {"ContentType", &ContentType},
  };
  for (const Field& f : fields) {
    if (HasLineBreak(*f.value)) return f.name;
  }
  for (std::uint32_t i = 0; i < Cookies.Count(); ++i) {
    if (HasLineBreak(Cookies.Get(i), Cookies.GetLength(i))) return "Cookies";
  }
  return nullptr;
}

int CHTTPRequest::BuildRequestHead(const char* verb, DynStr& out) {
  out.Set(0u);
  if (AppendAll(out, {verb, " "}) != 0) return 200;
  if (UsesProxy()) {
    if (AppendAll(out, {URLScheme.Text(), "://", HostName(URLServer.Text())}) != 0) return 200;
    if (URLPort != DefaultPort && AppendPort(out, URLPort) != 0) return 200;
  }
  if (AppendTarget(out, URLPath) != 0 || AppendAll(out, {" ", HTTPVersion.Text()}) != 0) return 200;
  // After a redirect to another origin, what the application set for its own stays behind.
  const bool atOrigin = AtOrigin();

  const char* oh = OtherHeaders.Text();
  // OtherHeaders may carry its own Host line.
  bool otherHasHost = OtherHeaders.Length() >= 5 && oh[4] == ':';
  for (int i = 0; otherHasHost && i < 4; ++i) {
    otherHasHost = (oh[i] | 0x20) == "host"[i];
  }
  if (!otherHasHost) {
    if (AppendAll(out, {"\r\nHost: ", HostName(URLServer.Text())}) != 0) return 200;
    // A server that builds its redirects from Host needs the port whenever the scheme's own
    // is not the one used.
    if (URLPort != SchemePort(URLScheme.Text(), DefaultPort) && AppendPort(out, URLPort) != 0) return 200;
  }

  struct Header {
    const char* name;
    const DynStr* value;
  };
  const Header headers[] = {
      {"\r\nAuthorization: ", &Authorization},
      {"\r\nProxy-Authorization: ", UsesProxy() ? &ProxyAuthorization : nullptr},
      {"\r\nAccept: ", &Accept},
      {"\r\nFrom: ", &From},
      {"\r\nUser-Agent: ", &UserAgent},
      {"\r\nIf-Modified-Since: ", &IfModifiedSince},
      {"\r\nReferer: ", &Referer},
      {"\r\nPragma: ", &Pragma},
  };
  for (const Header& h : headers) {
    if (h.value && !h.value->IsEmpty() && AppendAll(out, {h.name, h.value->Text()}) != 0) return 200;
  }
  if (atOrigin && Cookies.Count() > 0) {
    if (out.Append("\r\nCookie: ") != 0) return 200;
    for (std::uint32_t i = 0; i < Cookies.Count(); i += 2) {
      if ((i > 0 && out.Append("; ") != 0) || out.Append(Cookies.Get(i), Cookies.GetLength(i)) != 0 ||
          out.Append("=") != 0 || out.Append(Cookies.Get(i + 1), Cookies.GetLength(i + 1)) != 0) {
        return 200;
      }
    }
  }
  if (out.Append("\r\n") != 0) return 200;
  if (!OtherHeaders.IsEmpty()) {
    if (OtherHeaders.EnsureTrailingCRLF() != 0) return 200;
    if (atOrigin ? out.Append(OtherHeaders.Text(), OtherHeaders.Length()) != 0
                 : AppendForeignOtherHeaders(out, OtherHeaders) != 0) {
      return 200;
    }
  }
  return 0;
}
