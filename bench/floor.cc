// The floor of one run of the redirector: what any run must pay whatever the
// address. It runs the socket search exactly as the redirector does and then
// starts `true` the way the redirector starts the browser or the viewer.
// With --print-command it only prints the search command.
#include <cstdio>
#include <cstring>

#include "launch.h"
#include "viewer.h"

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "--print-command") == 0) {
    std::puts(webrelay::viewer_search_command().c_str());
    return 0;
  }
  if (const auto candidate = webrelay::find_viewer_socket())
    std::printf("%zu bytes from the search\n", candidate->path.size());
  webrelay::start_in_background(webrelay::Launch{"true", {}});
  return 0;
}
