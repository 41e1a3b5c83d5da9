// The desktop's way in: Debian's real xdg-utils register the desktop entry
// and open addresses with it, and xdg-open ends in webrelay, which starts the
// right program or hands the address to the running viewer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

struct ProgramRun {
  bool exited = false;
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs argv (looked up in env's PATH) with exactly the environment env and
// waits for it; its output goes to a file below dir.
ProgramRun run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                const TempDir &dir) {
  const std::string output = dir.file("output");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char *> args, envp;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  // posix_spawnp searches the caller's PATH: give it the child's.
  std::string program = argv[0];
  for (const std::string &e : env) {
    if (e.rfind("PATH=", 0) != 0) continue;
    std::string_view rest = std::string_view(e).substr(5);
    while (!rest.empty()) {
      const std::string_view part = rest.substr(0, rest.find(':'));
      rest.remove_prefix(std::min(rest.size(), part.size() + 1));
      const std::string candidate = std::string(part) + "/" + argv[0];
      if (access(candidate.c_str(), X_OK) == 0) {
        program = candidate;
        break;
      }
    }
  }
  ProgramRun run;
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    run.output = "cannot start " + argv[0];
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exited = WIFEXITED(status);
  run.status = run.exited ? WEXITSTATUS(status) : -1;
  run.output = read_file(output);
  return run;
}

bool on_system_path(const char *program) {
  for (const char *dir : {"/usr/local/bin", "/usr/bin", "/bin"})
    if (access((std::string(dir) + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// The records that the fake browser and viewer leave: one file per start,
// named after the program, holding its arguments separated by NUL bytes.
std::vector<std::string> split_record(const std::string &record) {
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t end; (end = record.find('\0', start)) != std::string::npos; start = end + 1)
    args.push_back(record.substr(start, end - start));
  return args;
}

// A viewer: a listening socket below /tmp that the test reads after the run.
class TestViewer {
 public:
  explicit TestViewer(const std::string &path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
          listen(fd_, 4) == 0;
  }
  ~TestViewer() {
    if (fd_ >= 0) close(fd_);
  }
  TestViewer(const TestViewer &) = delete;
  TestViewer &operator=(const TestViewer &) = delete;
  bool ok() const { return ok_; }

  // What the first connection carried, or none when nobody connected.
  std::optional<std::string> received() {
    const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) return std::nullopt;
    const int flags = fcntl(connection, F_GETFL);
    fcntl(connection, F_SETFL, flags & ~O_NONBLOCK);
    const timeval timeout{5, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string data;
    char buffer[4096];
    for (ssize_t n; (n = read(connection, buffer, sizeof buffer)) > 0;) data.append(buffer, n);
    close(connection);
    return data;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
};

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
    {"HostileAddressStaysOneArgument", Registration::kUserWithXdgMime, kHostileUrl, nullptr,
     false, "fernwatchviewer"},
    {"WhitelistedOpensFirefox", Registration::kUserWithXdgMime, "https://intranet.example.com/x",
     "*.example.com/*\n", false, "firefox"},
    {"RunningViewerGetsTheAddress", Registration::kUserWithXdgMime,
     "http://example.org/?a=1&b=2", nullptr, true, nullptr},
    {"SystemWideRegistration", Registration::kSystemWide, "https://example.org/system", nullptr,
     false, "fernwatchviewer"},
};

std::ostream &operator<<(std::ostream &out, const OpenCase &c) { return out << c.name; }

class XdgOpenTest : public testing::TestWithParam<OpenCase> {
 protected:
  void SetUp() override {
    if (!testutil::can_use_mount_namespace())
      GTEST_SKIP() << "needs root for a private /tmp and /etc/webrelay";
    for (const char *tool : {"xdg-open", "xdg-mime", "xdg-settings"}) {
      if (!on_system_path(tool))
        GTEST_SKIP() << tool << " is missing: install Debian's xdg-utils (.ci/run does)";
    }
    ASSERT_TRUE(testutil::enter_private_etc_webrelay()) << "cannot make a private /tmp and /etc";

    for (const char *d : {"home", "data/applications", "config", "system-data/applications",
                          "system-config", "bin", "records"})
      fs::create_directories(dir_.file(d));
    // The registered entry, and the programs the desktop would find.
    fs::copy_file(WEBRELAY_DESKTOP_ENTRY, entry_dir() + "/webrelay.desktop");
    fs::create_symlink(WEBRELAY_PROGRAM, dir_.file("bin/webrelay"));
    for (const char *fake : {"firefox", "fernwatchviewer"}) {
      const std::string path = dir_.file(std::string("bin/") + fake);
      const std::string record = dir_.file(std::string("records/") + fake);
      ASSERT_NO_FATAL_FAILURE(write_file(
          path, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + record + ".tmp.'$$ && mv '" + record +
                    ".tmp.'$$ '" + record + ".'$$\n"));
      chmod(path.c_str(), 0755);
    }
    env_ = {"PATH=" + dir_.file("bin") + ":/usr/local/bin:/usr/bin:/bin",
            "HOME=" + dir_.file("home"),
            "XDG_DATA_HOME=" + dir_.file("data"),
            "XDG_CONFIG_HOME=" + dir_.file("config"),
            "XDG_DATA_DIRS=" + dir_.file("system-data"),
            "XDG_CONFIG_DIRS=" + dir_.file("system-config"),
            // xdg-open consults the MIME defaults only in a graphical
            // session; nothing connects to the display.
            "DISPLAY=:99",
            "LC_ALL=C"};
  }

  std::string entry_dir() const {
    return GetParam().registration == Registration::kSystemWide
               ? dir_.file("system-data/applications")
               : dir_.file("data/applications");
  }

  ProgramRun run(const std::vector<std::string> &argv) { return run_program(argv, env_, dir_); }

  // The one record left by a started program, waiting for it a while: the
  // program is detached and may still be starting when xdg-open returns.
  std::vector<fs::path> records(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      std::vector<fs::path> found;
      for (const auto &e : fs::directory_iterator(dir_.file("records")))
        if (e.path().filename().string().find(".tmp.") == std::string::npos)
          found.push_back(e.path());
      if (!found.empty() || std::chrono::steady_clock::now() > deadline) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  TempDir dir_;
  std::vector<std::string> env_;
};

TEST_P(XdgOpenTest, OpenEndsInWebrelay) {
  const OpenCase &c = GetParam();
  if (c.common_whitelist != nullptr) {
    ASSERT_NO_FATAL_FAILURE(write_file("/etc/webrelay/URL_Whitelist.txt", c.common_whitelist));
  }

  switch (c.registration) {
    case Registration::kUserWithXdgSettings: {
      const ProgramRun set = run({"xdg-settings", "set", "default-web-browser", "webrelay.desktop"});
      ASSERT_EQ(set.status, 0) << set.output;
      EXPECT_EQ(run({"xdg-settings", "check", "default-web-browser", "webrelay.desktop"}).output,
                "yes\n");
      break;
    }
    case Registration::kUserWithXdgMime: {
      const ProgramRun set = run({"xdg-mime", "default", "webrelay.desktop", "x-scheme-handler/http",
                           "x-scheme-handler/https", "text/html"});
      ASSERT_EQ(set.status, 0) << set.output;
      break;
    }
    case Registration::kSystemWide:
      ASSERT_NO_FATAL_FAILURE(write_file(dir_.file("system-config/mimeapps.list"),
                                         "[Default Applications]\n"
                                         "x-scheme-handler/http=webrelay.desktop\n"
                                         "x-scheme-handler/https=webrelay.desktop\n"
                                         "text/html=webrelay.desktop\n"));
      break;
  }
  for (const char *type : {"x-scheme-handler/https", "x-scheme-handler/http", "text/html"}) {
    const ProgramRun query = run({"xdg-mime", "query", "default", type});
    EXPECT_EQ(query.output, "webrelay.desktop\n") << type;
  }

  std::optional<TestViewer> viewer;
  if (c.viewer_running) {
    viewer.emplace("/tmp/.webrelay-e2e");
    ASSERT_TRUE(viewer->ok());
  }

  const ProgramRun opened = run({"xdg-open", c.url});
  EXPECT_EQ(opened.status, 0) << opened.output;
  // webrelay ran, and said so.
  EXPECT_NE(opened.output.find(std::string("URL: ") + c.url + "\n"), std::string::npos)
      << opened.output;

  if (c.expected_program == nullptr) {
    EXPECT_NE(opened.output.find("URL sent to existing socket."), std::string::npos) << opened.output;
    EXPECT_EQ(viewer->received(), std::optional<std::string>(c.url));
    EXPECT_TRUE(records(std::chrono::milliseconds(300)).empty()) << "a program was started";
  } else {
    const std::vector<fs::path> started = records(std::chrono::seconds(10));
    ASSERT_EQ(started.size(), 1u) << opened.output;
    EXPECT_EQ(started[0].filename().string().rfind(c.expected_program + std::string("."), 0), 0u)
        << started[0];
    const std::vector<std::string> expected =
        std::string(c.expected_program) == "firefox"
            ? std::vector<std::string>{c.url}
            : std::vector<std::string>{"-initialurl", c.url};
    EXPECT_EQ(split_record(read_file(started[0].string())), expected);
  }
  EXPECT_FALSE(fs::exists("/tmp/injected")) << "a part of the address ran as a command";
}

INSTANTIATE_TEST_SUITE_P(All, XdgOpenTest, testing::ValuesIn(kOpenCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
