// One measurement for the instruction guard (instruction_guard.py), which
// runs this program under valgrind's callgrind and counts only what the
// measured_* functions execute:
//   webrelay_instructions matcher LABEL N  the matcher over the shape at size N
//                                          ("bounds": the largest within them)
//   webrelay_instructions plain LABEL N    the plain rules over the same
//   webrelay_instructions reader ENTRIES  check_whitelist_stream on a list
//   webrelay_instructions floor ENTRIES   the reader's floor on the same list
//   webrelay_instructions list            the shapes: "LABEL linear|quadratic"
// The progress lines go to /dev/null.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shapes.h"
#include "support.h"

namespace {

[[gnu::noinline]] int measured_matcher(std::vector<bench::Case> &cases) {
  return bench::run_matcher(cases);
}

[[gnu::noinline]] int measured_plain(const std::vector<bench::Case> &cases) {
  return bench::run_plain(cases);
}

[[gnu::noinline]] int measured_reader(std::FILE *file) {
  return check_whitelist_stream(bench::kUnlistedUrl, file);
}

[[gnu::noinline]] int measured_floor(std::FILE *file) { return bench::read_and_print_only(file); }

int usage() {
  std::fputs(
      "usage: webrelay_instructions matcher|plain LABEL N|bounds\n"
      "       webrelay_instructions list\n"
      "       webrelay_instructions reader|floor ENTRIES\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::string(argv[1]) == "list") {
    for (const bench::Shape &shape : bench::kShapes)
      std::printf("%s %s\n", shape.label, shape.linear ? "linear" : "quadratic");
    return 0;
  }
  if (argc < 3) return usage();
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  const std::string what = argv[1];
  if ((what == "matcher" || what == "plain") && argc == 4) {
    for (const bench::Shape &shape : bench::kShapes) {
      if (shape.label != std::string(argv[2])) continue;
      std::vector<bench::Case> cases;
      if (std::string(argv[3]) == "bounds")
        cases = bench::cases_at_bounds(shape);
      else
        shape.build(std::atoi(argv[3]), cases);
      const int matches = what == "matcher" ? measured_matcher(cases) : measured_plain(cases);
      return matches >= 0 ? 0 : 1;
    }
    std::fprintf(stderr, "webrelay_instructions: no shape %s\n", argv[2]);
    return 2;
  }
  if ((what == "reader" || what == "floor") && argc == 3) {
    const std::string content = bench::generated_whitelist(std::atoi(argv[2]));
    std::FILE *file = fmemopen(const_cast<char *>(content.data()), content.size(), "r");
    if (file == nullptr) return 1;
    const int result = what == "reader" ? measured_reader(file) : measured_floor(file);
    std::fclose(file);
    return result >= 0 ? 0 : 1;
  }
  return usage();
}
