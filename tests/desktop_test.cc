// The desktop's way in: Debian's real xdg-utils register the desktop entry
// and open addresses with it, and xdg-open ends in webrelay, which starts the
// right program or hands the address to the running viewer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "test_util.h"

namespace {

using e2e::ProgramRun;

namespace fs = std::filesystem;
using testutil::write_file;

// The full path of program in the "PATH=..." entry of env, or program itself.
std::string find_on_path(const std::string &program, const std::vector<std::string> &env) {
  for (const std::string &entry : env) {
    if (!entry.starts_with("PATH=")) continue;
    std::string_view rest = std::string_view(entry).substr(5);
    while (!rest.empty()) {
      const std::string_view dir = rest.substr(0, rest.find(':'));
      rest.remove_prefix(std::min(rest.size(), dir.size() + 1));
      const std::string candidate = std::string(dir) + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return program;
}

// Runs argv, its program looked up on env's PATH, with exactly env.
ProgramRun run_on_path(std::vector<std::string> argv, const std::vector<std::string> &env,
                       const std::string &output_path) {
  argv[0] = find_on_path(argv[0], env);
  return e2e::run_program(argv, env, output_path);
}

bool on_system_path(const char *program) {
  for (const char *dir : {"/usr/local/bin", "/usr/bin", "/bin"})
    if (access((std::string(dir) + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

enum class Registration { kUserWithXdgSettings, kUserWithXdgMime, kSystemWide };

struct OpenCase {
  const char *name;
  Registration registration;
  const char *url;
  const char *common_whitelist;  // content of the common whitelist, or null
  bool viewer_running;
  const char *expected_program;  // "firefox", "fernwatchviewer" or null (socket hand-off)
};

// Blanks, quotes, ';', '&', '$(...)' and backquotes must arrive unchanged,
// and run nothing: the touch would leave its file in the private /tmp.
constexpr const char *kHostileUrl =
    "https://example.org/a b?q='x'&r=\"y\";$(touch /tmp/injected)`touch /tmp/injected`";

// xdg-settings is slow (seconds per call): one case uses it, the others set
// the same defaults with xdg-mime.
const OpenCase kOpenCases[] = {
    {"RemoteStartsTheViewer", Registration::kUserWithXdgSettings, "https://example.org/page",
     nullptr, false, "fernwatchviewer"},
    {"HostileAddressStaysOneArgument", Registration::kUserWithXdgMime, kHostileUrl, nullptr, false,
     "fernwatchviewer"},
    {"WhitelistedOpensFirefox", Registration::kUserWithXdgMime, "https://intranet.example.com/x",
     "*.example.com/*\n", false, "firefox"},
    {"RunningViewerGetsTheAddress", Registration::kUserWithXdgMime, "http://example.org/?a=1&b=2",
     nullptr, true, nullptr},
    {"SystemWideRegistration", Registration::kSystemWide, "https://example.org/system", nullptr,
     false, "fernwatchviewer"},
};

std::ostream &operator<<(std::ostream &out, const OpenCase &c) { return out << c.name; }

// xdg-open takes another road to a local file where xdg-utils came with its
// recommends: mimetype (not file) tells the file's type, and mimeopen is
// tried before the browsers of $BROWSER. A test may hide both, as on a
// machine without them.
enum class Mimeopen { kAsInstalled, kHidden };

// A desktop with Debian's xdg-utils and the entry installed for the user, or
// system-wide. Its choices are pinned alike on both kinds of machine: the
// system's MIME database is in the scratch data folders (mimetype finds none
// elsewhere), and xdg-open's last resort, $BROWSER, is the fake firefox.
class XdgDesktop : public e2e::DesktopTest {
 protected:
  void set_up_desktop(Registration registration, Mimeopen mimeopen = Mimeopen::kAsInstalled) {
    for (const char *tool : {"xdg-open", "xdg-mime", "xdg-settings"}) {
      if (!on_system_path(tool))
        GTEST_SKIP() << tool << " is missing: install Debian's xdg-utils (.ci/run does)";
    }
    ASSERT_NO_FATAL_FAILURE(e2e::DesktopTest::SetUp());
    if (IsSkipped()) return;

    use_scratch_desktop(WEBRELAY_DESKTOP_ENTRY, registration == Registration::kSystemWide);
    if (fs::exists("/usr/share/mime/mime.cache"))
      fs::create_directory_symlink("/usr/share/mime", scratch_ + "/system-data/mime");
    const bool installed = on_system_path("mimeopen");
    if (installed && mimeopen == Mimeopen::kHidden) {
      // As the shell answers for a program that is missing.
      for (const char *tool : {"mimeopen", "mimetype"}) {
        const std::string stub = bin_ + "/" + tool;
        ASSERT_NO_FATAL_FAILURE(write_file(stub, "#!/bin/sh\nexit 127\n"));
        ASSERT_EQ(chmod(stub.c_str(), 0755), 0);
      }
    }
    const bool with = installed && mimeopen == Mimeopen::kAsInstalled;
    std::printf("xdg-open runs as on a machine %s xdg-utils' recommends (mimeopen %s)\n",
                with ? "with" : "without",
                with ? "installed" : (installed ? "hidden" : "not installed"));
    RecordProperty("xdg_machine", with ? "with mimeopen" : "without mimeopen");
  }

  ProgramRun run(const std::vector<std::string> &argv) {
    return run_on_path(argv, env_, scratch_ + "/output");
  }

  // xdg-open with $BROWSER set (xdg-settings refuses to work with it).
  ProgramRun open(const std::string &target) {
    std::vector<std::string> env = env_;
    env.push_back("BROWSER=firefox");
    return run_on_path({"xdg-open", target}, env, scratch_ + "/output");
  }

  void register_entry(Registration registration) {
    switch (registration) {
      case Registration::kUserWithXdgSettings: {
        const ProgramRun set =
            run({"xdg-settings", "set", "default-web-browser", "webrelay.desktop"});
        ASSERT_EQ(set.status, 0) << set.output;
        EXPECT_EQ(run({"xdg-settings", "check", "default-web-browser", "webrelay.desktop"}).output,
                  "yes\n");
        break;
      }
      case Registration::kUserWithXdgMime: {
        const ProgramRun set = run({"xdg-mime", "default", "webrelay.desktop",
                                    "x-scheme-handler/http", "x-scheme-handler/https"});
        ASSERT_EQ(set.status, 0) << set.output;
        break;
      }
      case Registration::kSystemWide:
        ASSERT_NO_FATAL_FAILURE(write_file(scratch_ + "/system-config/mimeapps.list",
                                           "[Default Applications]\n"
                                           "x-scheme-handler/http=webrelay.desktop\n"
                                           "x-scheme-handler/https=webrelay.desktop\n"));
        break;
    }
  }
};

class XdgOpenTest : public XdgDesktop, public testing::WithParamInterface<OpenCase> {
 protected:
  void SetUp() override { set_up_desktop(GetParam().registration); }
};

TEST_P(XdgOpenTest, OpenEndsInWebrelay) {
  const OpenCase &c = GetParam();
  if (c.common_whitelist != nullptr) write_common_whitelist(c.common_whitelist);
  ASSERT_NO_FATAL_FAILURE(register_entry(c.registration));
  for (const char *type : {"x-scheme-handler/https", "x-scheme-handler/http"})
    EXPECT_EQ(run({"xdg-mime", "query", "default", type}).output, "webrelay.desktop\n") << type;

  std::optional<e2e::TestViewer> viewer;
  if (c.viewer_running) viewer.emplace("/tmp/.webrelay-desktop");

  const ProgramRun opened = open(c.url);
  EXPECT_EQ(opened.status, 0) << opened.output;
  // webrelay ran and took the address as it was given.
  EXPECT_NE(opened.output.find(std::string("URL: ") + c.url + "\n"), std::string::npos)
      << opened.output;

  if (c.expected_program == nullptr) {
    EXPECT_NE(opened.output.find("URL sent to existing socket."), std::string::npos)
        << opened.output;
    EXPECT_EQ(viewer->take_connections(), std::vector<std::string>{c.url});
    EXPECT_TRUE(launches().empty()) << "a program was started";
  } else {
    const std::vector<e2e::Launch> started = wait_for_launches(1);
    ASSERT_EQ(started.size(), 1u) << opened.output;
    EXPECT_EQ(started[0].program, c.expected_program);
    const std::vector<std::string> expected = std::string(c.expected_program) == "firefox"
                                                  ? std::vector<std::string>{c.url}
                                                  : std::vector<std::string>{"-initialurl", c.url};
    EXPECT_EQ(started[0].args, expected);
  }
  EXPECT_FALSE(e2e::entry_exists("/tmp/injected")) << "a part of the address ran as a command";
}

INSTANTIATE_TEST_SUITE_P(All, XdgOpenTest, testing::ValuesIn(kOpenCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A local HTML file opened from a file manager: registered for web
// addresses only, webrelay never sees it, and xdg-open hands the file to
// $BROWSER; xdg-settings also claims text/html, and the file's path then goes
// on to the remote viewer, which cannot read it (what the README warns of).
// Each on both kinds of machine.
struct HtmlCase {
  const char *name;
  Registration registration;
  Mimeopen mimeopen;
  bool reaches_webrelay;
};

std::ostream &operator<<(std::ostream &out, const HtmlCase &c) { return out << c.name; }

const HtmlCase kHtmlCases[] = {
    {"RegisteredWithXdgMime", Registration::kUserWithXdgMime, Mimeopen::kAsInstalled, false},
    {"RegisteredSystemWide", Registration::kSystemWide, Mimeopen::kAsInstalled, false},
    {"RegisteredWithXdgSettings", Registration::kUserWithXdgSettings, Mimeopen::kAsInstalled, true},
    {"RegisteredWithXdgMimeMimeopenHidden", Registration::kUserWithXdgMime, Mimeopen::kHidden,
     false},
    {"RegisteredWithXdgSettingsMimeopenHidden", Registration::kUserWithXdgSettings,
     Mimeopen::kHidden, true},
};

class LocalHtmlFileTest : public XdgDesktop, public testing::WithParamInterface<HtmlCase> {
 protected:
  void SetUp() override { set_up_desktop(GetParam().registration, GetParam().mimeopen); }
};

TEST_P(LocalHtmlFileTest, ReachesWebrelayOnlyWhenTextHtmlIsClaimed) {
  if (!on_system_path("file")) GTEST_SKIP() << "xdg-mime needs file(1) to tell an HTML file";
  const HtmlCase &c = GetParam();
  ASSERT_NO_FATAL_FAILURE(register_entry(c.registration));
  const std::string page = scratch_ + "/page.html";
  ASSERT_NO_FATAL_FAILURE(write_file(page, "<!DOCTYPE html><html><body>local</body></html>\n"));
  EXPECT_EQ(run({"xdg-mime", "query", "filetype", page}).output, "text/html\n");
  EXPECT_EQ(run({"xdg-mime", "query", "default", "text/html"}).output == "webrelay.desktop\n",
            c.reaches_webrelay);

  const ProgramRun opened = open(page);
  EXPECT_EQ(opened.status, 0) << opened.output;
  const bool webrelay_ran = opened.output.find("URL: ") != std::string::npos;
  EXPECT_EQ(webrelay_ran, c.reaches_webrelay) << opened.output;
  // One program gets the file's path: the viewer through webrelay, or the
  // browser of $BROWSER directly.
  const std::vector<e2e::Launch> started = wait_for_launches(1);
  ASSERT_EQ(started.size(), 1u) << opened.output;
  EXPECT_EQ(started[0].program, c.reaches_webrelay ? "fernwatchviewer" : "firefox");
  EXPECT_EQ(started[0].args.back(), page);
}

INSTANTIATE_TEST_SUITE_P(All, LocalHtmlFileTest, testing::ValuesIn(kHtmlCases),
                         [](const auto &info) { return std::string(info.param.name); });

// webrelay-whitelist explain on a desktop with a running viewer: it touches
// neither the viewer nor any program, and webrelay then does what it said.
class ExplainOnDesktopTest : public e2e::DesktopTest {};

TEST_F(ExplainOnDesktopTest, ExplainsWithoutActingAndWebrelayAgrees) {
  write_common_whitelist("# intranet\nintranet.example.com/*\n");
  write_individual_whitelist("docs.example.org\n");
  e2e::TestViewer viewer("/tmp/.webrelay-explain");
  const struct {
    const char *url;
    const char *deciding;  // the deciding-entry line's end, or null
  } cases[] = {
      {"https://intranet.example.com/wiki",
       "/etc/webrelay/URL_Whitelist.txt:2: intranet.example.com/*"},
      {"HTTPS://Docs.Example.org/", "/.vnc/URL_Whitelist.txt:1: docs.example.org"},
      {"https://example.org/news", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url);
    const ProgramRun explained =
        e2e::run_program({WEBRELAY_WHITELIST_BINARY, "explain", c.url}, env_, scratch_ + "/output");
    ASSERT_EQ(explained.status, 0) << explained.output;
    EXPECT_TRUE(viewer.take_connections().empty()) << "explain connected to the viewer";
    EXPECT_TRUE(launches().empty()) << "explain started a program";
    const bool local = c.deciding != nullptr;
    if (local) {
      EXPECT_NE(explained.output.find(std::string(c.deciding) + "\n"), std::string::npos)
          << explained.output;
      EXPECT_NE(explained.output.find("\nVerdict: local"), std::string::npos) << explained.output;
    } else {
      EXPECT_NE(explained.output.find("Deciding entry: none\nVerdict: remote"), std::string::npos)
          << explained.output;
    }

    const e2e::RunResult routed = run_webrelay({c.url});
    ASSERT_EQ(routed.status, 0) << routed.output;
    if (local) {
      const std::vector<e2e::Launch> started = wait_for_launches(1);
      ASSERT_EQ(started.size(), 1u);
      EXPECT_EQ(started[0].program, "firefox");
      // The address opened locally: the viewer saw a connection without data.
      EXPECT_EQ(viewer.take_connections(), std::vector<std::string>{""});
    } else {
      EXPECT_EQ(viewer.take_connections(), std::vector<std::string>{c.url});
      EXPECT_TRUE(launches().empty());
    }
    for (const auto &entry : fs::directory_iterator(records_)) fs::remove(entry.path());
  }
}

}  // namespace
