// The whitelist files of the four places and the check against all of them.
#include <malloc.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>

#include "internal.h"
#include "support.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using testutil::ChildResult;
using testutil::run_in_child;
using testutil::TempDir;
using testutil::write_file;

// The two names tried in every place, the one with the blank first.
constexpr char kBlank[] = "url whitelist.txt";
constexpr char kUnderscore[] = "url_whitelist.txt";

enum class Place { kStartPath, kViewerConfig, kAppdata, kGlobal };

// A scratch tree that stands in for the four places. The names the library
// builds hold backslashes, so most candidates are entries of the root itself
// ("viewer\url whitelist.txt"); only the start directory ends in "/".
class PlacesTest : public testing::Test {
 protected:
  // Paths under a fresh temporary root. Only start_ is created as a directory, and it gets a
  // trailing "/". The other three are name prefixes: their files become entries of the root whose
  // names contain backslashes.
  PlacesTest()
      : start_(root_.file("start") + "/"),
        viewer_(root_.file("viewer")),
        appdata_(root_.file("appdata")),
        install_(root_.file("install")) {
    fs::create_directory(start_);
  }

  // The text a place puts in front of the file name.
  std::string base(Place place) const {
    switch (place) {
      case Place::kStartPath: return start_ + "\\";
      case Place::kViewerConfig: return viewer_ + "\\";
      case Place::kAppdata: return appdata_ + "\\vnc\\";
      case Place::kGlobal: return install_ + "\\";
    }
    // Reached only for a value outside the four enumerators.
    return {};
  }

  void put(Place place, const char *name, const std::string &content) {
    write_file(base(place) + name, content);
  }

  // Runs body in a child whose start directory, APPDATA and installation
  // directory are those of the scratch tree. The start directory is fixed
  // through its slot: the real one is the test program's directory, shared
  // with every other test.
  ChildResult run(const std::function<void()> &body, bool with_appdata = true) const {
    // Slots and environment are changed inside the body given to run_in_child, so the parent test
    // process keeps its own.
    return run_in_child([&] {
      // The start-path slot is set to start_ with its trailing '/', which base(kStartPath)
      // mirrors.
      fwhub::slot::start_path = fwhub::dup_string(start_);
      // with_appdata false lets a test see the application-data place with APPDATA unset.
      if (with_appdata)
        setenv("APPDATA", appdata_.c_str(), 1);
      else
        unsetenv("APPDATA");
      // Points the global place at install_, so the installation directory is not built from
      // PROGRAMFILES.
      setenv("FWHUB_INSTALLPATH", install_.c_str(), 1);
      body();
    });
  }

  // root_ is declared before the path strings so it is constructed first; their initialisers call
  // root_.file.
  TempDir root_;
  const std::string start_, viewer_, appdata_, install_;
};

// ---- One place at a time ------------------------------------------------

struct PlaceCase {
  const char *name;
  Place place;
  const char *first_missing;  // the message before the candidate
  const char *first_tail;     // and after it
  const char *second_missing;
};

// Each place's two missing-file messages. The tail after the first candidate is the same for all
// four.
const PlaceCase kPlaceCases[] = {
    {"StartPath", Place::kStartPath, "This startpath whitelist file does not exist: ",
     " -- I try another one.\n", "This startpath whitelist does ALSO NOT exist: "},
    {"ViewerConfig", Place::kViewerConfig, "This viewer config dir whitelist file does not exist: ",
     " -- I try another one.\n", "This viewer config dir whitelist does ALSO NOT exist: "},
    {"Appdata", Place::kAppdata, "This whitelist file does not exist: ", " -- I try another one.\n",
     "This whitelist does ALSO NOT exist: "},
    {"Global", Place::kGlobal, "This global whitelist file does not exist: ",
     " -- I try another one.\n", "This global whitelist does ALSO NOT exist: "},
};

// Which of the two names exist in the place under test.
struct FilesCase {
  const char *name;
  bool blank;       // "url whitelist.txt" present
  bool underscore;  // "url_whitelist.txt" present
};

const FilesCase kFilesCases[] = {
    {"Both", true, true},
    {"OnlyBlank", true, false},
    {"OnlyUnderscore", false, true},
    {"None", false, false},
};

// gtest prints parameters through these, so failures name the case.
std::ostream &operator<<(std::ostream &out, const PlaceCase &c) { return out << c.name; }
std::ostream &operator<<(std::ostream &out, const FilesCase &c) { return out << c.name; }

// Crosses each place with each set of present files, giving sixteen tests.
class FindWhitelistTest : public PlacesTest,
                          public testing::WithParamInterface<std::tuple<PlaceCase, FilesCase>> {
 protected:
  // The viewer place takes its directory as an argument; the other three read the slot or
  // environment the child set.
  const char *find(Place place) const {
    switch (place) {
      case Place::kStartPath: return find_startpath_whitelist();
      case Place::kViewerConfig: return find_viewer_config_whitelist(viewer_.c_str());
      case Place::kAppdata: return find_appdata_whitelist();
      case Place::kGlobal: return find_global_whitelist();
    }
    return nullptr;
  }
};

TEST_P(FindWhitelistTest, TriesBothNamesAndReportsWhatIsMissing) {
  const auto &[place, files] = GetParam();
  // Files are written before the child runs, so the child sees them.
  if (files.blank) put(place.place, kBlank, "a.example\n");
  if (files.underscore) put(place.place, kUnderscore, "b.example\n");
  const std::string blank = base(place.place) + kBlank;
  const std::string underscore = base(place.place) + kUnderscore;

  const auto child = run([&] {
    const char *found = find(place.place);
    // The returned path is printed after the library's own messages, so one output string holds
    // both in order.
    std::printf("=> %s", found != nullptr ? found : "(null)");
  });

  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0);
  std::string expected;
  // If the blank name exists, it is returned and nothing else is printed. Otherwise the first
  // missing message comes, then either the underscore name or the second message with a null
  // result.
  if (files.blank) {
    expected = "=> " + blank;
  } else {
    expected = place.first_missing + blank + place.first_tail;
    if (files.underscore)
      expected += "=> " + underscore;
    else
      expected += place.second_missing + underscore + "\n=> (null)";
  }
  EXPECT_EQ(child.output, expected);
}

INSTANTIATE_TEST_SUITE_P(All, FindWhitelistTest,
                         testing::Combine(testing::ValuesIn(kPlaceCases),
                                          testing::ValuesIn(kFilesCases)),
                         [](const auto &info) {
                           // Names such as "AppdataOnlyBlank".
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

// With FWHUB_INSTALLPATH and PROGRAMFILES(X86) unset, the installation directory is built from
// PROGRAMFILES. Its "made my own path" message is expected once before each candidate.
TEST_F(PlacesTest, GlobalPlaceAsksForTheInstallationDirectoryPerCandidate) {
  // Without FWHUB_INSTALLPATH the installation directory is built, and
  // reported, afresh for each of the two candidates.
  const std::string programs = root_.file("pf");
  const std::string install = programs + "\\Fernwatch-Hub";
  // The built directory exists but holds neither file, so both candidates are missing.
  ASSERT_TRUE(fs::create_directory(install));
  const auto child = run([&] {
    unsetenv("FWHUB_INSTALLPATH");
    unsetenv("PROGRAMFILES(X86)");
    setenv("PROGRAMFILES", programs.c_str(), 1);
    // glibc prints a null %p as "(nil)", which the expected output relies on.
    std::printf("=> %p", static_cast<const void *>(find_global_whitelist()));
  });
  const std::string made =
      "I could not find FWHUB_INSTALLPATH and made my own path: " + install + "\n";
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.output, made + "This global whitelist file does not exist: " + install + "\\" +
                              kBlank + " -- I try another one.\n" + made +
                              "This global whitelist does ALSO NOT exist: " + install + "\\" +
                              kUnderscore + "\n=> (nil)");
}

TEST_F(PlacesTest, LookupsReleaseTheirEarlierResult) {
  put(Place::kStartPath, kBlank, "a.example\n");
  put(Place::kViewerConfig, kUnderscore, "a.example\n");
  put(Place::kGlobal, kBlank, "a.example\n");
  // The application-data place has no file: a lookup that finds nothing
  // must not keep its candidates either.
  const auto child = run([&] {
    // One round calls every lookup. The viewer lookup runs with null and then with the real
    // directory, so each slot is replaced at least once.
    const auto all_four = [&] {
      find_startpath_whitelist();
      find_viewer_config_whitelist(nullptr);
      find_viewer_config_whitelist(viewer_.c_str());
      find_appdata_whitelist();
      find_global_whitelist();
    };
    // Anything kept for good is allocated here, before the baseline is taken.
    all_four();  // the first round makes what stays: stdout's buffer, the vnc entry
    // uordblks is the number of bytes malloc currently has in use.
    const auto in_use = static_cast<long>(mallinfo2().uordblks);
    constexpr int kRounds = 200;
    for (int i = 0; i < kRounds; ++i) all_four();
    // A kept candidate would cost at least 32 bytes a round; the allocator's
    // own caches move a few bytes either way.
    if (static_cast<long>(mallinfo2().uordblks) - in_use > kRounds * 8) std::_Exit(10);
    // The three places holding a file keep a cached path; the application-data place, with no
    // file, keeps none.
    if (fwhub::slot::startpath_whitelist_path == nullptr ||
        fwhub::slot::viewer_config_whitelist_path == nullptr ||
        fwhub::slot::appdata_whitelist_path != nullptr ||
        fwhub::slot::global_whitelist_path == nullptr)
      std::_Exit(11);
    // free_cached_values must leave each of these three slots null.
    free_cached_values();
    if (fwhub::slot::startpath_whitelist_path != nullptr ||
        fwhub::slot::viewer_config_whitelist_path != nullptr ||
        fwhub::slot::global_whitelist_path != nullptr)
      std::_Exit(12);
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0) << "10: memory grows with each lookup; 11/12: slots wrong";
}

// A null viewer directory must return null, print nothing, and clear the slot that the earlier
// successful lookup filled. Output stays empty because the blank name was found at once.
TEST_F(PlacesTest, NullViewerDirectoryFindsNothing) {
  put(Place::kViewerConfig, kBlank, "a.example\n");
  const auto child = run([&] {
    if (find_viewer_config_whitelist(viewer_.c_str()) == nullptr) std::_Exit(10);
    if (find_viewer_config_whitelist(nullptr) != nullptr) std::_Exit(11);
    if (fwhub::slot::viewer_config_whitelist_path != nullptr) std::_Exit(12);
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.output, "");
}

// ---- The combined check -------------------------------------------------

// The lines of is_in_url_whitelist for one place.
std::string check_lines(const std::string &path, const char *url, const char *normalized) {
  // The check prints these two lines for each place; the path is "(null)" where no file was found.
  return std::string("* Check URL '") + url + "' in whitelist '" + path + "'\n" +
         "URL to compare is now: " + normalized + "\n";
}

// The full text of a place that has neither file.
std::string missing_lines(const std::string &first_message, const std::string &second_message,
                          const std::string &base) {
  return first_message + base + kBlank + " -- I try another one.\n" + second_message + base +
         kUnderscore + "\n";
}

class AnyWhitelistTest : public PlacesTest {
 protected:
  std::string no_file(Place place) const {
    switch (place) {
      case Place::kStartPath:
        return missing_lines("This startpath whitelist file does not exist: ",
                             "This startpath whitelist does ALSO NOT exist: ", base(place));
      case Place::kViewerConfig:
        return missing_lines("This viewer config dir whitelist file does not exist: ",
                             "This viewer config dir whitelist does ALSO NOT exist: ", base(place));
      case Place::kAppdata:
        return missing_lines("This whitelist file does not exist: ",
                             "This whitelist does ALSO NOT exist: ", base(place));
      case Place::kGlobal:
        return missing_lines("This global whitelist file does not exist: ",
                             "This global whitelist does ALSO NOT exist: ", base(place));
    }
    return {};
  }
};

// Normalising drops the scheme and lowers the host but keeps the trailing '/'.
constexpr char kUrl[] = "https://Example.COM/";
constexpr char kNormalized[] = "example.com/";

TEST_F(AnyWhitelistTest, NoFileAnywhere) {
  // Without a viewer directory, the places are searched as global, application data, then start
  // path. Each still runs the check, with "(null)", and the answer is 0.
  const auto child = run([] { std::printf("=> %d", is_in_any_url_whitelist(kUrl, nullptr)); });
  const std::string none = check_lines("(null)", kUrl, kNormalized);
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.output, no_file(Place::kGlobal) + none + no_file(Place::kAppdata) + none +
                              no_file(Place::kStartPath) + none + "=> 0");
}

// With a viewer directory, it comes first. A match in the global file does not stop the search,
// and the other places are still read. In this output, "final chars" follows only the lines that
// do not match, and the comment line is not echoed.
TEST_F(AnyWhitelistTest, EveryPlaceIsSearchedAndReadAfterAMatch) {
  put(Place::kGlobal, kBlank, "example.com\n");
  put(Place::kAppdata, kBlank, "other.example\n");
  put(Place::kStartPath, kUnderscore, "# comment\nthird.example\n");
  const auto child =
      run([&] { std::printf("=> %d", is_in_any_url_whitelist(kUrl, viewer_.c_str())); });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.output,
            no_file(Place::kViewerConfig) + check_lines("(null)", kUrl, kNormalized) +
                check_lines(base(Place::kGlobal) + kBlank, kUrl, kNormalized) +
                "Read line from whitelist: example.com\n" +
                check_lines(base(Place::kAppdata) + kBlank, kUrl, kNormalized) +
                "Read line from whitelist: other.example\nfinal chars: le\n" +
                "This startpath whitelist file does not exist: " + base(Place::kStartPath) +
                kBlank + " -- I try another one.\n" +
                check_lines(base(Place::kStartPath) + kUnderscore, kUrl, kNormalized) +
                "Read line from whitelist: third.example\nfinal chars: le\n" + "=> 1");
}

struct MatchPlaceCase {
  const char *name;
  Place listed_in;
  int with_viewer_dir;  // the answer of is_in_any_url_whitelist(url, viewer dir)
  int without;          // and of is_in_any_url_whitelist_no_viewer_dir(url)
};

// A listing in the viewer's place is found only when the directory is passed; the other places are
// found by all three calls.
const MatchPlaceCase kMatchPlaceCases[] = {
    {"ViewerConfig", Place::kViewerConfig, 1, 0},
    {"Global", Place::kGlobal, 1, 1},
    {"Appdata", Place::kAppdata, 1, 1},
    {"StartPath", Place::kStartPath, 1, 1},
};

std::ostream &operator<<(std::ostream &out, const MatchPlaceCase &c) { return out << c.name; }

class AnyWhitelistPlaceTest : public AnyWhitelistTest,
                              public testing::WithParamInterface<MatchPlaceCase> {};

TEST_P(AnyWhitelistPlaceTest, AListingInOnePlaceIsFound) {
  const MatchPlaceCase &c = GetParam();
  // One pattern under the underscore name, so each place first reports its blank name missing.
  put(c.listed_in, kUnderscore, "*.example.com/*\n");
  constexpr char kCut[] = "\n--cut--\n";
  // Three calls separated by kCut markers; the last segment carries the three answers.
  const auto child = run([&] {
    const int with_dir = is_in_any_url_whitelist(kUrl, viewer_.c_str());
    std::printf("%s", kCut);
    const int without = is_in_any_url_whitelist_no_viewer_dir(kUrl);
    std::printf("%s", kCut);
    const int null_dir = is_in_any_url_whitelist(kUrl, nullptr);
    std::printf("%s%d %d %d", kCut, with_dir, without, null_dir);
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0);
  const std::string &out = child.output;
  const auto cut1 = out.find(kCut);
  // Each search starts past the previous marker's first character, so markers are found in order.
  const auto cut2 = out.find(kCut, cut1 + 1);
  const auto cut3 = out.find(kCut, cut2 + 1);
  ASSERT_NE(cut3, std::string::npos) << out;
  const std::string with_dir = out.substr(0, cut1);
  const std::string without = out.substr(cut1, cut2 - cut1);
  const std::string null_dir = out.substr(cut2, cut3 - cut2);
  const std::string answers = out.substr(cut3 + std::strlen(kCut));

  // The null-directory answer is expected to equal the no-viewer-dir answer.
  EXPECT_EQ(answers, std::to_string(c.with_viewer_dir) + " " + std::to_string(c.without) + " " +
                         std::to_string(c.without));
  const std::string viewer_check_path =
      c.listed_in == Place::kViewerConfig ? base(Place::kViewerConfig) + kUnderscore : "(null)";
  // rfind with position 0 succeeds only when the output starts with the viewer's missing message.
  EXPECT_EQ(with_dir.rfind("This viewer config dir whitelist file does not exist: " +
                               base(Place::kViewerConfig) + kBlank,
                           0),
            0u)
      << "the viewer's place comes first:\n"
      << with_dir;
  EXPECT_NE(with_dir.find("* Check URL '" + std::string(kUrl) + "' in whitelist '" +
                          viewer_check_path + "'"),
            std::string::npos);
  EXPECT_EQ(without.find("viewer"), std::string::npos) << without;
  // Apart from the answers, the no-viewer-dir call prints exactly what a null directory prints.
  EXPECT_EQ(without, null_dir) << "the same as a null directory";
}

INSTANTIATE_TEST_SUITE_P(All, AnyWhitelistPlaceTest, testing::ValuesIn(kMatchPlaceCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
