// Benchmarks of the whitelist matcher and the whitelist reader. Each figure
// that has a target is set against a floor measured in the same run, and the
// ratios are printed after the table, because absolute times on a shared
// machine drift: the reader against the same reads without matching, the
// matcher against the plain rules (fuzz/reference.cc) on the shapes of
// bench/shapes.cc at the program's bounds and at n = 8,000 bytes, and each
// shape at n against 4n.
//
// The progress lines of the reader go to /dev/null; the table goes to the
// standard output that the program was started with.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "handles.h"
#include "reference.h"
#include "shapes.h"
#include "support.h"

namespace {

// ---------------------------------------------------------------------------
// Generated whitelists

using bench::cat;
using bench::kUnlistedUrl;
using bench::read_and_print_only;

using fwhub::File;

// An anonymous in-memory file: nothing is written below /tmp or anywhere
// else in the file system.
File memory_file(const std::string &content) {
  const int fd = memfd_create("webrelay-bench", MFD_CLOEXEC);
  if (fd < 0) {
    std::perror("memfd_create");
    std::exit(1);
  }
  File file(fdopen(fd, "w+"));
  std::fwrite(content.data(), 1, content.size(), file.get());
  std::fflush(file.get());
  std::rewind(file.get());
  return file;
}

std::string read_all(FILE *file) {
  std::rewind(file);
  std::string content;
  char chunk[4096];
  std::size_t count;
  while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, count);
  return content;
}

struct Whitelist {
  File file;
  std::size_t bytes = 0;
  int entries = 0;
};

Whitelist &generated_whitelist(int entries) {
  static std::map<int, Whitelist> cache;
  Whitelist &list = cache[entries];
  if (!list.file) {
    const std::string content = bench::generated_whitelist(entries);
    list.file = memory_file(content);
    list.bytes = content.size();
    list.entries = entries;
  }
  return list;
}

// Runs fn with standard output sent to an in-memory file, and returns what it
// printed.
std::string captured_output(const std::function<void()> &fn) {
  std::fflush(stdout);
  const File capture = memory_file("");
  const int saved = dup(STDOUT_FILENO);
  dup2(fileno(capture.get()), STDOUT_FILENO);
  fn();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  return read_all(capture.get());
}

// The floor is only a floor if it prints what the reader prints.
void check_floor_prints_the_same(int entries) {
  Whitelist &list = generated_whitelist(entries);
  int result = -1;
  const std::string reader = captured_output([&] {
    std::rewind(list.file.get());
    result = check_whitelist_stream(kUnlistedUrl, list.file.get());
  });
  const std::string floor = captured_output([&] {
    std::rewind(list.file.get());
    read_and_print_only(list.file.get());
  });
  if (result != 0 || reader != floor || reader.empty()) {
    std::fprintf(stderr, "bench: the floor of %d entries does not print what the reader prints\n",
                 entries);
    std::exit(1);
  }
}

void set_whitelist_counters(benchmark::State &state, const Whitelist &list) {
  state.SetItemsProcessed(state.iterations() * list.entries);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(list.bytes));
}

void BM_WhitelistCheck(benchmark::State &state) {
  Whitelist &list = generated_whitelist(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::rewind(list.file.get());
    benchmark::DoNotOptimize(check_whitelist_stream(kUnlistedUrl, list.file.get()));
  }
  set_whitelist_counters(state, list);
}

void BM_WhitelistFloor(benchmark::State &state) {
  Whitelist &list = generated_whitelist(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::rewind(list.file.get());
    benchmark::DoNotOptimize(read_and_print_only(list.file.get()));
  }
  set_whitelist_counters(state, list);
}

constexpr int kWhitelistSizes[] = {1000, 10000, 100000};

// ---------------------------------------------------------------------------
// One entry against one URL

struct MatchCase {
  const char *label;
  const char *entry;  // normalised, as the reader hands it over
  const char *url;    // normalised
};

const MatchCase kMatchCases[] = {
    {"exact_hit", "example.com", "example.com/"},
    {"exact_miss", "example.com", "www.other-site.org/index.html"},
    {"subdomain_hit", "*.example.com", "www.example.com"},
    {"subdomain_bare_host", "*.example.com", "example.com"},
    {"subdomain_miss", "*.example.com", "shop.unrelated.net/cart?id=7&ref=mail"},
    {"path_hit", "example.com/*", "example.com/a/b/c?d=e"},
    {"path_miss", "intranet.corp/*", "intranet.corp.other.test/login"},
    {"stars_hit", "*.cdn.*.net/*", "img.cdn.eu-west.net/pictures/1.png"},
    {"stars_miss", "*.cdn.*.net/*", "www.example.com/a/long/path/to/a/page.html?x=1&y=2"},
    {"inner_star_hit", "www.*.example.com", "www.example.com"},
};

void BM_Match(benchmark::State &state, const MatchCase &c) {
  std::string pattern = c.entry;
  for (auto _ : state) benchmark::DoNotOptimize(url_pattern_match(pattern.data(), c.url));
  state.SetItemsProcessed(state.iterations());
}

// ---------------------------------------------------------------------------
// Shapes: the matcher against the plain rules at the program's bounds, and
// the matcher at n and 4n.

void set_case_counters(benchmark::State &state, const std::vector<bench::Case> &cases) {
  std::size_t entry_bytes = 0;
  std::size_t url_bytes = 0;
  for (const bench::Case &c : cases) {
    entry_bytes += c.entry.size();
    url_bytes += c.url.size();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(cases.size()));
  state.counters["cases"] = static_cast<double>(cases.size());
  state.counters["entry_bytes"] = static_cast<double>(entry_bytes / cases.size());
  state.counters["url_bytes"] = static_cast<double>(url_bytes / cases.size());
}

void BM_Matcher(benchmark::State &state, const bench::Shape &shape) {
  std::vector<bench::Case> cases = bench::cases_at_bounds(shape);
  if (bench::run_matcher(cases) != bench::run_plain(cases)) {
    state.SkipWithError("the matcher and the plain rules disagree");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(bench::run_matcher(cases));
  set_case_counters(state, cases);
}

void BM_Plain(benchmark::State &state, const bench::Shape &shape) {
  const std::vector<bench::Case> cases = bench::cases_at_bounds(shape);
  for (auto _ : state) benchmark::DoNotOptimize(bench::run_plain(cases));
  set_case_counters(state, cases);
}

// Beyond the bounds: entries and URLs of about this many bytes, longer than
// the program hands over, where a cost that grows faster than the plain
// rules' shows the most.
constexpr int kBeyondBounds = 8000;

void BM_MatcherAt(benchmark::State &state, const bench::Shape &shape) {
  std::vector<bench::Case> cases;
  shape.build(static_cast<int>(state.range(0)), cases);
  if (bench::run_matcher(cases) != bench::run_plain(cases)) {
    state.SkipWithError("the matcher and the plain rules disagree");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(bench::run_matcher(cases));
  set_case_counters(state, cases);
}

void BM_PlainAt(benchmark::State &state, const bench::Shape &shape) {
  std::vector<bench::Case> cases;
  shape.build(static_cast<int>(state.range(0)), cases);
  for (auto _ : state) benchmark::DoNotOptimize(bench::run_plain(cases));
  set_case_counters(state, cases);
}

constexpr int kGrowthBase = 1000;

void BM_Growth(benchmark::State &state, const bench::Shape &shape) {
  std::vector<bench::Case> cases;
  shape.build(static_cast<int>(state.range(0)), cases);
  for (auto _ : state) benchmark::DoNotOptimize(bench::run_matcher(cases));
  set_case_counters(state, cases);
}

// ---------------------------------------------------------------------------
// Ratios

// Shows the table as usual and keeps each benchmark's CPU time per iteration
// (the median when repetitions are asked for) for the ratios. CPU time, not
// wall time: the work is single-threaded, and on a shared machine the wall
// time mostly measures the other programs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;

  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      const std::string name = run.run_name.str();
      const auto cases = run.counters.find("cases");
      if (cases != run.counters.end() && cases->second > 0) cases_[name] = cases->second;
      // In nanoseconds, whatever unit the table shows.
      const double time =
          run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      if (run.run_type == Run::RT_Iteration) {
        if (medians_.count(name) == 0) times_[name] = time;
      } else if (run.aggregate_name == "median") {
        medians_[name] = true;
        times_[name] = time;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratios(std::ostream &out) const {
    if (times_.count("BM_WhitelistFloor/1000") != 0)
      out << "\nReader against its floor (same reads, same progress bytes, no matching); "
             "target <= 1.50\n";
    for (int entries : kWhitelistSizes) {
      const std::string arg = cat("/", std::to_string(entries));
      print_ratio(out, cat("BM_WhitelistCheck", arg), cat("BM_WhitelistFloor", arg), 1.5, true);
    }
    out << "\nMatcher against the plain rules at the program's bounds (entry <= 4094, URL <= "
           "4096 bytes); target <= 1.00, and < 1 ms per case\n";
    for (const bench::Shape &shape : bench::kShapes) {
      const std::string matcher = cat("BM_Matcher/", shape.label);
      if (print_ratio(out, matcher, cat("BM_Plain/", shape.label), 1.0, true)) {
        const double per_case = times_.at(matcher) / cases_.at(matcher);
        char line[128];
        std::snprintf(line, sizeof line, "  %-44s   %10.1f us per case  %s\n", "", per_case / 1e3,
                      per_case < 1e6 ? "ok" : "MISSED");
        out << line;
      }
    }
    out << "\nMatcher against the plain rules at n = " << kBeyondBounds
        << " bytes of entry and URL; target <= 1.00\n";
    for (const bench::Shape &shape : bench::kShapes) {
      const std::string arg = cat("/", std::to_string(kBeyondBounds));
      print_ratio(out, cat("BM_MatcherAt/", shape.label, arg), cat("BM_PlainAt/", shape.label, arg),
                  1.0, true);
    }
    out << "\nGrowth of the matcher from n = " << kGrowthBase
        << " to 4n bytes of entry and URL; target < 5 (quadratic shapes: none)\n";
    for (const bench::Shape &shape : bench::kShapes) {
      const std::string name = cat("BM_Growth/", shape.label, "/");
      print_ratio(out, cat(name, std::to_string(4 * kGrowthBase)),
                  cat(name, std::to_string(kGrowthBase)), shape.linear ? 5.0 : 1e9, false);
    }
  }

 private:
  // False when either was not measured.
  bool print_ratio(std::ostream &out, const std::string &measured, const std::string &floor,
                   double target, bool target_included) const {
    const auto m = times_.find(measured);
    const auto f = times_.find(floor);
    if (m == times_.end() || f == times_.end() || f->second <= 0) return false;
    const double ratio = m->second / f->second;
    char line[256];
    std::snprintf(line, sizeof line, "  %-44s / %-28s = %6.2f  %s\n", measured.c_str(),
                  floor.c_str(), ratio,
                  (ratio < target || (target_included && ratio == target)) ? "ok" : "MISSED");
    out << line;
    return true;
  }

  std::map<std::string, double> times_;  // nanoseconds of CPU per iteration
  std::map<std::string, double> cases_;  // cases per iteration
  std::map<std::string, bool> medians_;
};

}  // namespace

int main(int argc, char **argv) {
  // The table goes where standard output went (appended: a file that
  // standard output was redirected to keeps what it held); the reader's
  // progress lines go to /dev/null.
  std::fflush(stdout);
  const int table_fd = dup(STDOUT_FILENO);
  std::ofstream table(cat("/proc/self/fd/", std::to_string(table_fd)), std::ios::app);
  if (table_fd < 0 || !table || std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::perror("bench: cannot set up the output");
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  for (int entries : kWhitelistSizes) {
    check_floor_prints_the_same(entries);
    benchmark::RegisterBenchmark("BM_WhitelistCheck", BM_WhitelistCheck)
        ->Arg(entries)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_WhitelistFloor", BM_WhitelistFloor)
        ->Arg(entries)
        ->Unit(benchmark::kMillisecond);
  }
  for (const MatchCase &c : kMatchCases)
    benchmark::RegisterBenchmark(cat("BM_Match/", c.label).c_str(), BM_Match, c);
  for (const bench::Shape &shape : bench::kShapes) {
    benchmark::RegisterBenchmark(cat("BM_Matcher/", shape.label).c_str(), BM_Matcher, shape)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(cat("BM_Plain/", shape.label).c_str(), BM_Plain, shape)
        ->Unit(benchmark::kMicrosecond);
  }
  for (const bench::Shape &shape : bench::kShapes) {
    benchmark::RegisterBenchmark(cat("BM_MatcherAt/", shape.label).c_str(), BM_MatcherAt, shape)
        ->Arg(kBeyondBounds)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(cat("BM_PlainAt/", shape.label).c_str(), BM_PlainAt, shape)
        ->Arg(kBeyondBounds)
        ->Unit(benchmark::kMicrosecond);
  }
  for (const bench::Shape &shape : bench::kShapes)
    benchmark::RegisterBenchmark(cat("BM_Growth/", shape.label).c_str(), BM_Growth, shape)
        ->Arg(kGrowthBase)
        ->Arg(4 * kGrowthBase)
        ->Unit(benchmark::kMicrosecond);

  // Colour codes only on a terminal, never into a file or a pipe.
  RatioReporter reporter(isatty(table_fd) == 1 ? RatioReporter::OO_ColorTabular
                                               : RatioReporter::OO_Tabular);
  reporter.SetOutputStream(&table);
  reporter.SetErrorStream(&table);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios(table);
  benchmark::Shutdown();
  return 0;
}
