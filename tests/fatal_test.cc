// Fatal errors, the error title, the file test and the cache.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support.h"
#include "test_util.h"

namespace {

using testutil::run_in_child;

TEST(FatalIf, ConditionZeroReturnsSilently) {
  const auto child = run_in_child([] {
    fatal_if(0, L"never shown");
    std::exit(error_box_title == nullptr ? 42 : 43);
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.status, 42);
  EXPECT_EQ(child.output, "");
}

struct StatusCase {
  int condition;
  int error_number;
  int expected_status;
};

const StatusCase kStatusCases[] = {
    {1, 0, 1},           {1, ENOENT, ENOENT}, {5, 0, 5},
    {5, EACCES, EACCES}, {256, 0, 1},  // low byte 0 would read as success
    {512, 0, 1},         {-1, 0, 255},
};

std::ostream &operator<<(std::ostream &out, const StatusCase &c) {
  return out << "condition " << c.condition << ", errno " << c.error_number;
}

class FatalStatusTest : public testing::TestWithParam<StatusCase> {};

TEST_P(FatalStatusTest, ExitsWithErrnoOrCondition) {
  const StatusCase c = GetParam();
  const auto child = run_in_child([c] {
    errno = c.error_number;
    fatal_if(c.condition, L"Die Datei f\u00fcr 100% ist weg.");
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.status, c.expected_status);
  // UTF-8 whatever the locale, no newline, '%' printed as it stands.
  EXPECT_EQ(child.output, "Scherwiegender Fehler: Die Datei f\xC3\xBCr 100% ist weg.");
}

INSTANTIATE_TEST_SUITE_P(All, FatalStatusTest, testing::ValuesIn(kStatusCases));

TEST(FatalIf, SetsTheBuiltInTitleOnlyWhenNoneIsSet) {
  auto child = run_in_child([] {
    std::atexit(
        [] { std::_Exit(std::wstring(error_box_title) == L"Fernwatch-Hub Error" ? 7 : 8); });
    fatal_if(1, L"x");
  });
  EXPECT_EQ(child.status, 7);
  child = run_in_child([] {
    set_error_box_title(L"Mein Werkzeug");
    std::atexit([] { std::_Exit(std::wstring(error_box_title) == L"Mein Werkzeug" ? 7 : 8); });
    fatal_if(1, L"x");
  });
  EXPECT_EQ(child.status, 7);
}

TEST(SetErrorBoxTitle, CopiesTheWholeTitle) {
  std::wstring title(5000, L'\u00e4');
  title += L"end";
  set_error_box_title(title.c_str());
  title[0] = L'x';  // the library holds its own copy
  EXPECT_EQ(std::wstring(error_box_title), std::wstring(5000, L'\u00e4') + L"end");
  set_error_box_title(error_box_title);  // its own title again
  EXPECT_EQ(std::wstring(error_box_title).size(), 5003u);
}

TEST(SetErrorBoxTitle, NullTitleIsFatal) {
  const auto child = run_in_child([] { set_error_box_title(nullptr); });
  ASSERT_TRUE(child.exited);
  EXPECT_NE(child.status, 0);
  EXPECT_EQ(child.output,
            "Scherwiegender Fehler: Fehler: error_box_title sollte zu NULL gesetzt werden.");
}

TEST(FileExists, AnswersWhetherThePathOpensForReading) {
  // Another user may not read the owner's 0600 file. Root reads anything, so
  // root checks that as an unprivileged user in a child, in a folder that
  // user can reach.
  const bool as_nobody = geteuid() == 0;
  testutil::TempDir dir(as_nobody ? testutil::TempDir::Reach::other_users
                                  : testutil::TempDir::Reach::owner);
  if (!dir.unavailable().empty()) GTEST_SKIP() << dir.unavailable();
  const std::string readable = dir.file("readable");
  const std::string secret = dir.file("secret");
  ASSERT_NO_FATAL_FAILURE(testutil::write_file(readable, "x"));
  ASSERT_NO_FATAL_FAILURE(testutil::write_file(secret, "x"));
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);

  EXPECT_EQ(file_exists(nullptr), 0);
  EXPECT_EQ(file_exists(dir.file("missing").c_str()), 0);
  EXPECT_EQ(file_exists(readable.c_str()), 1);
  EXPECT_EQ(file_exists(dir.path().c_str()), 1);

  if (as_nobody) {
    ASSERT_EQ(chmod(readable.c_str(), 0644), 0);
    const auto child = run_in_child(
        [&] { std::exit(file_exists(secret.c_str()) * 10 + file_exists(readable.c_str())); },
        testutil::kNobody);
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.status, 1) << "secret must read as missing, the 0644 file as present";
  } else {
    ASSERT_EQ(chmod(secret.c_str(), 0), 0);
    EXPECT_EQ(file_exists(secret.c_str()), 0);
  }
}

// A found configuration path is kept: the lookup does not search again until
// the cache is released. Releasing twice must not free it twice (the sanitizer
// build catches that).
TEST(FreeCachedValues, ReleasesSoTheNextLookupSearchesAgain) {
  testutil::TempDir home;
  const testutil::ScopedEnv home_variable("HOME", home.path().c_str());
  const std::string config = home.file(".vnc/fwhub.vnc");
  ASSERT_EQ(mkdir(home.file(".vnc").c_str(), 0700), 0);
  ASSERT_NO_FATAL_FAILURE(testutil::write_file(config, "Host = h\n"));
  free_cached_values();

  const char *found = get_user_config_path();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), config);
  ASSERT_EQ(unlink(config.c_str()), 0);
  EXPECT_EQ(get_user_config_path(), found) << "kept, not searched again";

  free_cached_values();
  free_cached_values();
  EXPECT_EQ(get_user_config_path(), nullptr) << "searched again: the file is gone";
  ASSERT_NO_FATAL_FAILURE(testutil::write_file(config, "Host = h\n"));
  const char *again = get_user_config_path();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::string(again), config);
  free_cached_values();
}

}  // namespace
