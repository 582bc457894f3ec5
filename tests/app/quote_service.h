// Runs tools/quote-service on a free port of 127.0.0.1 and reads what it logs.
#pragma once
#include <string>

#include "tests/tools/display-sim/sim_process.h"

namespace quotetest {

class QuoteService {
 public:
  // Starts the service; port() is 0 when it did not come up.
  explicit QuoteService(unsigned long long seed = 1) {
    const std::string binary = std::string(TAVLIN_BINARY_DIR) + "/tools/quote-service/quote-service";
    if (!process_.Spawn({binary, "--port", "0", "--seed", std::to_string(seed)})) return;
    const std::string line = process_.ReadLine();
    const std::string prefix = "quote-service: listening on 127.0.0.1:";
    if (line.rfind(prefix, 0) == 0) port_ = std::stoi(line.substr(prefix.size()));
  }
  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // The next request the service logged ("POST /d/quotes.csv body ..."), without its prefix,
  // skipping the answer lines; "" when none comes in time.
  std::string NextRequest() {
    for (;;) {
      const std::string line = process_.ReadLine();
      if (line.empty()) return line;
      if (line.rfind("quote-service: > ", 0) != 0) return line.substr(std::string("quote-service: ").size());
    }
  }

 private:
  simtest::SimProcess process_;
  int port_ = 0;
};

// Answers as the service gives them, for scripted servers: an HTTP answer with a
// Content-Length of `length` (the body's by default, none with kNoLength), and one quote line.
inline constexpr long kBodyLength = -2, kNoLength = -1;
inline std::string Reply(const std::string& body, long length = kBodyLength, const std::string& status = "200 OK") {
  const long announced = length == kBodyLength ? static_cast<long>(body.size()) : length;
  const std::string head = announced < 0 ? "" : "Content-Length: " + std::to_string(announced) + "\r\n";
  return "HTTP/1.0 " + status + "\r\n" + head + "\r\n" + body;
}
inline std::string Line(const std::string& symbol, const std::string& last, const std::string& change) {
  return "\"" + symbol + "\"," + last + ",\"12/12/2026\",\"6:07am\"," + change + ",1.00,2.00,0.50,1000\r\n";
}

}  // namespace quotetest
