// own_shared_main URL: the status line, got through the user's shared library.
#include <cstdio>
#include <string>

std::string OwnSharedGet(const char* url);

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::printf("%s\n", OwnSharedGet(argv[1]).c_str());
  return 0;
}
