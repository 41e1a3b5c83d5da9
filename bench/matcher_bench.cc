// Benchmarks of the whitelist matcher and the whitelist reader. Each figure
// that has a target is set against a floor measured in the same run, and the
// ratios are printed after the table, because absolute times on a shared
// machine drift.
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
#include <memory>
#include <string>
#include <vector>

#include "support.h"

namespace {

// ---------------------------------------------------------------------------
// Generated whitelists

// A normalised URL that no generated entry matches.
constexpr const char *kUnlistedUrl = "www.unlisted-site.test/some/path/page.html?q=42&lang=en";

// Entries of the kinds a whitelist holds: exact hosts, "*.domain", "domain/*"
// and entries of several stars. They are written as the reader leaves them
// (lower case, no scheme, no trailing '/'), so that the floor can print the
// very bytes that the reader prints.
// Joins its pieces. (GCC 12 warns falsely on "literal" + std::string.)
template <typename... Pieces>
std::string cat(const Pieces &...pieces) {
  std::string text;
  (text.append(pieces), ...);
  return text;
}

std::string generated_entry(int i) {
  const std::string n = std::to_string(i);
  switch (i % 5) {
    case 0:
      return cat("host", n, ".example", std::to_string(i % 97), ".com");
    case 1:
      return cat("*.domain", n, ".org");
    case 2:
      return cat("intranet", n, ".corp.local/*");
    case 3:
      return cat("*.cdn", n, ".*.net/*");
    default:
      return cat("portal", n, ".example.com/app/*/view");
  }
}

struct FileCloser {
  void operator()(FILE *f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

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
    std::string content;
    for (int i = 0; i < entries; ++i) {
      content += generated_entry(i);
      content += '\n';
    }
    list.file = memory_file(content);
    list.bytes = content.size();
    list.entries = entries;
  }
  return list;
}

// The floor of the reader: the same reads of the same file, the same bytes
// printed, no matching at all.
int read_and_print_only(FILE *file) {
  char buffer[4095];
  int lines = 0;
  while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
    std::size_t length = std::strlen(buffer);
    if (length > 0 && buffer[length - 1] == '\n') --length;
    std::printf("Read line from whitelist: %.*s\n", static_cast<int>(length), buffer);
    if (length >= 3) std::printf("final chars: %.2s\n", buffer + length - 2);
    ++lines;
  }
  return lines;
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
// Growth: the same shape of entry and URL at length n and 4n.

struct GrowthCase {
  const char *label;
  // Builds the entry and the URL for a length of about n bytes each.
  void (*build)(int n, std::string &entry, std::string &url);
};

std::string repeated(const std::string &piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// An entry "*.k0*.k1*.k2..." of about n bytes, and the URL "k0k1k2..." that
// each of its segments matches without its '.'.
void distinct_labels(int n, std::string &entry, std::string &url) {
  entry.clear();
  url.clear();
  for (int i = 0; static_cast<int>(entry.size()) < n; ++i) {
    const std::string label = cat("k", std::to_string(i));
    entry += cat("*.", label);
    url += label;
  }
}

const GrowthCase kGrowthCases[] = {
    // No star: a byte-by-byte comparison that matches.
    {"exact",
     [](int n, std::string &entry, std::string &url) {
       entry = std::string(n, 'a');
       url = std::string(n, 'a');
     }},
    // "*a*a*...*b" against "aaa...": every segment found at once, the last
    // one never.
    {"star_per_byte",
     [](int n, std::string &entry, std::string &url) {
       entry = repeated("*a", n / 2 - 1) + "*b";
       url = std::string(n, 'a');
     }},
    // A long segment that is found only at the end of the URL.
    {"segment_at_end",
     [](int n, std::string &entry, std::string &url) {
       entry = cat("*", std::string(n / 2, 'a'), "b");
       url = std::string(n, 'a') + "b";
     }},
    // "*.a*.a*..." against "aaa...": no segment is ever found, each one
    // matches at its own place without its '.'.
    {"dot_segments",
     [](int n, std::string &entry, std::string &url) {
       entry = repeated("*.a", n / 3);
       url = std::string(n, 'a');
     }},
    // The same with a '.' at the end of the URL, so that every segment has
    // somewhere to look.
    {"dot_segments_dotted_url",
     [](int n, std::string &entry, std::string &url) {
       entry = repeated("*.a", n / 3);
       url = std::string(n, 'a') + ".";
     }},
    // Different segments, each found at its own place without its '.', and a
    // '.' at the end of the URL.
    {"distinct_dot_segments",
     [](int n, std::string &entry, std::string &url) {
       distinct_labels(n, entry, url);
       url += ".";
     }},
    // The same, but the '.' comes right after the labels and a long path
    // follows it, so that every segment has a long way to look.
    {"distinct_dot_segments_long_tail",
     [](int n, std::string &entry, std::string &url) {
       distinct_labels(n, entry, url);
       url += cat(".", std::string(n, 'z'));
     }},
    // A typical subdomain entry, long, against a long URL that it misses.
    {"subdomain_miss",
     [](int n, std::string &entry, std::string &url) {
       entry = cat("*.", repeated("sub.", n / 8), "example.com");
       url = cat(repeated("www.", n / 4), "other.org/", std::string(n / 2, 'p'));
     }},
};

constexpr int kGrowthBase = 1000;

void BM_Growth(benchmark::State &state, const GrowthCase &c) {
  std::string entry;
  std::string url;
  c.build(static_cast<int>(state.range(0)), entry, url);
  for (auto _ : state) benchmark::DoNotOptimize(url_pattern_match(entry.data(), url.c_str()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(entry.size() + url.size()));
  state.counters["entry_bytes"] = static_cast<double>(entry.size());
  state.counters["url_bytes"] = static_cast<double>(url.size());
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
      if (run.run_type == Run::RT_Iteration) {
        if (medians_.count(name) == 0) times_[name] = run.GetAdjustedCPUTime();
      } else if (run.aggregate_name == "median") {
        medians_[name] = true;
        times_[name] = run.GetAdjustedCPUTime();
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
    if (times_.count(cat("BM_Growth/", kGrowthCases[0].label, "/", std::to_string(kGrowthBase))) != 0)
      out << "\nGrowth of url_pattern_match from n to 4n bytes of entry and URL; target < 5\n";
    for (const GrowthCase &c : kGrowthCases) {
      const std::string name = cat("BM_Growth/", c.label, "/");
      print_ratio(out, cat(name, std::to_string(4 * kGrowthBase)), cat(name, std::to_string(kGrowthBase)),
                  5.0, false);
    }
  }

 private:
  void print_ratio(std::ostream &out, const std::string &measured, const std::string &floor,
                   double target, bool target_included) const {
    const auto m = times_.find(measured);
    const auto f = times_.find(floor);
    if (m == times_.end() || f == times_.end() || f->second <= 0) return;
    const double ratio = m->second / f->second;
    char line[256];
    std::snprintf(line, sizeof line, "  %-44s / %-28s = %6.2f  %s\n", measured.c_str(),
                  floor.c_str(), ratio, (ratio < target || (target_included && ratio == target)) ? "ok" : "MISSED");
    out << line;
  }

  std::map<std::string, double> times_;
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
  for (const GrowthCase &c : kGrowthCases)
    benchmark::RegisterBenchmark(cat("BM_Growth/", c.label).c_str(), BM_Growth, c)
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
