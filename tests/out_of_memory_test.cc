// Exhausted memory behind the C interface. This program replaces malloc for
// the whole process (operator new included): a test lets a given number of
// allocations through and fails every later one, as a machine out of memory
// would. The library must then still print its promised message and exit
// with the promised status, or answer as it promises; a C++ exception leaving
// it would end the process through std::terminate instead.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support.h"
#include "test_util.h"

extern "C" void *__libc_malloc(std::size_t size) noexcept;

namespace {

// Allocations still allowed; negative while no test has armed the failure.
std::atomic<long> allocations_left{-1};

}  // namespace

extern "C" void *malloc(std::size_t size) noexcept {
  const long left = allocations_left.load();
  if (left == 0) {
    errno = ENOMEM;
    return nullptr;
  }
  if (left > 0) allocations_left.store(left - 1);
  return __libc_malloc(size);
}

namespace {

using testutil::TempDir;

// Exit statuses of the child when the call came back instead of ending it.
constexpr int kReturned = 90;
constexpr int kThrew = 91;

struct OutOfMemoryCase {
  const char *name;
  long allocations_allowed;
  void (*call)();
  const char *output;
  int status;
};

const OutOfMemoryCase kCases[] = {
    {"ErrorBoxTitleCopy", 0, [] { set_error_box_title(L"Mein Werkzeug"); },
     "Scherwiegender Fehler: Fehler: kein Speicher f\xC3\xBCr error_box_title.", ENOMEM},
    {"StartPathCopy", 0, [] { get_start_path(); },
     "Scherwiegender Fehler: get_start_path(): Fehler beim Suchen des Startverzeichnisses.",
     ENOMEM},
    // The vnc directory's path is the first allocation, PuTTY's data path the second.
    {"PuttyDataPathAfterOneAllocation", 1, [] { get_putty_data_path(); },
     "Scherwiegender Fehler: Die Erstellung der Putty-Konfigurationsdatei in %APPDATA% ist "
     "fehlgeschlagen.",
     ENOMEM},
    // Not fatal: without memory for the path no per-user file is known.
    {"UserConfigPathIsNull", 0,
     [] { std::_Exit(get_user_config_path() == nullptr ? 0 : kReturned); }, "", 0},
};

std::ostream &operator<<(std::ostream &out, const OutOfMemoryCase &c) { return out << c.name; }

class OutOfMemoryTest : public testing::TestWithParam<OutOfMemoryCase> {};

TEST_P(OutOfMemoryTest, KeepsThePromiseOfTheCall) {
  const OutOfMemoryCase &c = GetParam();
  TempDir dir;
  // A per-user configuration file that the lookup finds when memory allows.
  std::filesystem::create_directory(dir.file(".vnc"));
  ASSERT_NO_FATAL_FAILURE(testutil::write_file(dir.file(".vnc/fwhub.vnc"), "Host = h\n"));
  const std::string home = dir.path();
  const std::string appdata = dir.file("AppData");
  const auto child = testutil::run_in_child([&] {
    setenv("HOME", home.c_str(), 1);
    setenv("APPDATA", appdata.c_str(), 1);
    try {
      allocations_left = c.allocations_allowed;
      c.call();
    } catch (...) {
      std::_Exit(kThrew);
    }
    std::_Exit(kReturned);
  });
  ASSERT_TRUE(child.exited) << "ended by signal " << child.signal;
  EXPECT_EQ(child.status, c.status);
  EXPECT_EQ(child.output, c.output);
}

INSTANTIATE_TEST_SUITE_P(All, OutOfMemoryTest, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
