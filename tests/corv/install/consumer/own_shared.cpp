// A shared library of the user's own that takes the static Corvane libraries in.
#include <string>

#include "corv/http/Corvhttp.h"

std::string OwnSharedGet(const char* url) {
  try {
    TcorvHTTP http(nullptr);
    http.Timeout = 20;
    http.Get(url);
    return http.StatusLine().c_str();
  } catch (Exception& e) {
    return e.Message.c_str();
  }
}
