// The floor of one run of the redirector: what any run must pay whatever the
// address. It runs the socket search exactly as the redirector does and then
// starts `true` the way the redirector starts the browser or the viewer.
// With --print-command it only prints the search command.
#include <cstdio>
#include <cstring>

#include "handles.h"
#include "launch.h"
#include "viewer.h"

int main(int argc, char **argv) {
  const std::string command = webrelay::viewer_search_command();
  if (argc > 1 && std::strcmp(argv[1], "--print-command") == 0) {
    std::puts(command.c_str());
    return 0;
  }
  {
    const fwhub::Pipe pipe(popen(command.c_str(), "re"));
    if (pipe) {
      char buffer[webrelay::kMaxSocketPath + 1];
      const std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe.get());
      std::printf("%zu bytes from the search\n", count);
    }
  }
  webrelay::start_in_background(webrelay::Launch{"true", {}});
  return 0;
}
