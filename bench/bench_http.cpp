// GET of a 100 MiB file from a local nginx through the HTTP engine into LocalFile, beside
// curl -o fetching the same file in the same run. Both are timed the same way, as whole
// processes (this program runs its own engine mode for that); best and median of 5.
// Then a small GET through the HTTP tunnel (tinyproxy) and SOCKS5 (danted): per request, the
// engine beside a plain socket client that sends each message in one write, in this process,
// and curl as a whole process.
//   bench_http                 the comparisons
//   bench_http --proxied       the small GET through the proxies only
//   bench_http --get URL FILE  one GET through the engine into FILE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/timing.h"
#include "corv/http/HTTP.h"
#include "platform/winsock/winsock.h"
#include "tests/peers/dante.h"
#include "tests/peers/nginx.h"
#include "tests/peers/tinyproxy.h"

namespace {

constexpr std::size_t kSize = 100u * 1024u * 1024u;
constexpr int kRounds = 5;
constexpr int kSmallRounds = 40;

bool WriteAll(int fd, const std::string& s) { return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size()); }

bool ReadExactly(int fd, std::size_t n) {
  char buf[64];
  for (std::size_t got = 0; got < n;) {
    const ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - got), 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// One GET of path from 127.0.0.1:port through the proxy at proxyPort; the body's length, or -1.
long PlainGet(TFIREWALLTYPES type, int proxyPort, int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(proxyPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  const std::string target = "127.0.0.1:" + std::to_string(port);
  if (ok && type == fwTunnel) {
    ok = WriteAll(fd, "CONNECT " + target + " HTTP/1.0\r\n\r\n");
    std::string head;
    for (char c; ok && (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0); head += c) {
      ok = ::recv(fd, &c, 1, 0) == 1;
    }
  } else if (ok) {
    const unsigned char connect[] = {5, 1, 0, 1, 127, 0, 0, 1, static_cast<unsigned char>(port >> 8),
                                     static_cast<unsigned char>(port & 0xFF)};
    ok = WriteAll(fd, std::string("\x05\x01\x00", 3)) && ReadExactly(fd, 2) &&
         WriteAll(fd, std::string(reinterpret_cast<const char*>(connect), sizeof connect)) && ReadExactly(fd, 10);
  }
  long body = -1;
  if (ok && WriteAll(fd, "GET " + path + " HTTP/1.0\r\nHost: " + target + "\r\n\r\n")) {
    std::string reply;
    char buf[4096];
    for (ssize_t r; (r = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(r));
    const std::size_t end = reply.find("\r\n\r\n");
    if (end != std::string::npos) body = static_cast<long>(reply.size() - end - 4);
  }
  ::close(fd);
  return body;
}

double Since(std::chrono::steady_clock::time_point t0) { return bench::Seconds(std::chrono::steady_clock::now() - t0); }

// The small GET through one proxy: the engine and the plain client in turns, then curl.
bool SmallThroughProxy(const char* name, TFIREWALLTYPES type, int proxyPort, const peers::Nginx& server) {
  const std::string path = "/small.txt", url = server.Url(path);
  CHTTP http;
  if (!http.Init()) return false;
  http.Firewall.FirewallType = type;
  http.Firewall.SetFirewallHost("127.0.0.1");
  http.Firewall.FirewallPort = static_cast<WORD>(proxyPort);
  http.SetURL(url.c_str(), false);
  bench::Runs engine, plain, curl;
  for (int round = 0; round <= kSmallRounds; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    const int r = http.DoAction(1);
    const double e = Since(t0);
    t0 = std::chrono::steady_clock::now();
    const long n = PlainGet(type, proxyPort, server.port(), path);
    const double p = Since(t0);
    if (r != 0 || http.TransferredData.Length() != 13 || n != 13) {
      std::fprintf(stderr, "%s: a small GET failed: engine %d %s, plain %ld\n", name, r, http.GetErrorText(), n);
      return false;
    }
    if (round == 0) continue;  // the first of each warms up
    engine.Add(e);
    plain.Add(p);
  }
  const std::string proxy = (type == fwTunnel ? "-p -x http://127.0.0.1:" : "--socks5 127.0.0.1:") +
                            std::to_string(proxyPort);
  for (int round = 0; round < kRounds; ++round) {
    const double c = bench::TimeCommand("curl -s -o /dev/null -0 " + proxy + " " + bench::Quote(url));
    if (c < 0) return false;
    curl.Add(c);
  }
  auto ms = [](const char* what, const bench::Runs& r) {
    std::printf("  %-36s best %7.2f ms, median %7.2f ms\n", what, r.Best() * 1e3, r.Median() * 1e3);
  };
  std::printf("GET of 13 bytes through %s, per request, %d rounds:\n", name, kSmallRounds);
  ms("plain socket client, one write each", plain);
  ms("engine", engine);
  std::printf("  engine / plain: best %.2f, median %.2f (goal <= 2.00)\n", engine.Best() / plain.Best(),
              engine.Median() / plain.Median());
  ms("curl, whole process", curl);
  return true;
}

int Proxied(const peers::Nginx& server) {
  winsock::EnsureRegistered();
  peers::Tinyproxy tunnel;
  peers::Dante socks;
  const bool ok = SmallThroughProxy("the HTTP tunnel (tinyproxy)", fwTunnel, tunnel.port(), server) &&
                  SmallThroughProxy("SOCKS5 (danted)", fwSOCKS5, socks.port(), server);
  return ok ? 0 : 1;
}

int EngineGet(const char* url, const char* file) {
  winsock::EnsureRegistered();
  CHTTP http;
  if (!http.Init()) return 1;
  http.SetURL(url, false);
  http.LocalFile.SetText(file);
  const int r = http.DoAction(1);
  if (r != 0) std::fprintf(stderr, "engine GET failed: %d %s\n", r, http.GetErrorText());
  return r == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--get") == 0) return EngineGet(argv[2], argv[3]);
  if (argc == 2 && std::strcmp(argv[1], "--proxied") == 0) return Proxied(peers::Nginx());

  peers::Nginx server(kSize);
  peers::TempDir dir("tavlin-bench-http");
  const std::string url = server.Url("/big.bin");
  const std::string engineOut = dir.File("engine.bin"), curlOut = dir.File("curl.bin");
  const std::string engineCmd = bench::Quote(bench::SelfPath()) + " --get " + bench::Quote(url) + " " +
                                bench::Quote(engineOut);
  const std::string curlCmd = "curl -s -o " + bench::Quote(curlOut) + " " + bench::Quote(url);

  // One untimed run each, so that both find the file in the page cache.
  if (bench::TimeCommand(engineCmd) < 0 || bench::TimeCommand(curlCmd) < 0) return 1;
  bench::Runs engine, curl;
  for (int round = 1; round <= kRounds; ++round) {
    const double e = bench::TimeCommand(engineCmd);
    const double c = bench::TimeCommand(curlCmd);
    if (e < 0 || c < 0 || bench::FileSize(engineOut) != static_cast<long long>(kSize) ||
        bench::FileSize(curlOut) != static_cast<long long>(kSize)) {
      std::fprintf(stderr, "round %d: a transfer failed or came out short\n", round);
      return 1;
    }
    std::printf("round %d: engine %.3f s, curl %.3f s\n", round, e, c);
    engine.Add(e);
    curl.Add(c);
  }
  std::printf("GET 100 MiB into a file, whole processes, %d rounds:\n", kRounds);
  bench::Report("curl -o", curl);
  bench::Report("engine into LocalFile", engine, &curl, 0.80);

  return Proxied(server);
}
