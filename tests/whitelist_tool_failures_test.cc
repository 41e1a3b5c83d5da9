// webrelay-whitelist fails loudly: a read error is a failure, a list that
// cannot mean what it shows is an error, and nothing of an address, a path or
// an entry drives a terminal or splits a record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli.h"
#include "decision.h"
#include "explain.h"
#include "status.h"
#include "test_util.h"
#include "tool_run.h"

namespace {

using testutil::TempDir;
using testutil::write_file;

// A pseudo-terminal in raw mode, so that what is written to it arrives
// unchanged at its far end, where a reader gathers it.
class Terminal {
 public:
  Terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return;
    termios mode{};
    if (tcgetattr(slave, &mode) == 0) {
      cfmakeraw(&mode);
      tcsetattr(slave, TCSANOW, &mode);
    }
    stream_ = fdopen(slave, "w");
    // Read while the command writes: a full terminal would hold it.
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the far end is closed
        screen_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  ~Terminal() {
    close_stream();
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
  }
  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;

  std::FILE *stream() const { return stream_; }
  // Everything written, once the writing end is closed.
  std::string screen() {
    close_stream();
    if (reader_.joinable()) reader_.join();
    return screen_;
  }

 private:
  void close_stream() {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
  }
  int master_ = -1;
  std::FILE *stream_ = nullptr;
  std::thread reader_;
  std::string screen_;
};

// Where a command's standard input comes from and its output goes.
enum class Input { kText, kFolder };
enum class Output { kMemory, kTerminal };

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

Ran run_cli(std::vector<std::string> args, Input input, const std::string &text, Output output,
            const std::string &folder) {
  args.insert(args.begin(), "webrelay-whitelist");
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string input_text = text;
  static char empty[1];
  std::FILE *in =
      input == Input::kFolder
          ? std::fopen(folder.c_str(), "r")  // opens; every read fails with EISDIR
          : fmemopen(input_text.empty() ? empty : input_text.data(), input_text.size(), "r");
  Ran ran;
  if (in == nullptr) {
    ADD_FAILURE() << "no standard input for the command";
    return ran;
  }
  if (output == Output::kTerminal) {
    Terminal out, err;
    if (out.stream() == nullptr || err.stream() == nullptr) {
      ADD_FAILURE() << "no pseudo-terminal";
      std::fclose(in);
      return ran;
    }
    ran.status = webrelay::whitelist_tool::run(static_cast<int>(args.size()), argv.data(), in,
                                               out.stream(), err.stream());
    ran.out = out.screen();
    ran.err = err.screen();
  } else {
    char *out_text = nullptr, *err_text = nullptr;
    std::size_t out_size = 0, err_size = 0;
    std::FILE *out = open_memstream(&out_text, &out_size);
    std::FILE *err = open_memstream(&err_text, &err_size);
    ran.status =
        webrelay::whitelist_tool::run(static_cast<int>(args.size()), argv.data(), in, out, err);
    std::fclose(out);
    std::fclose(err);
    ran.out.assign(out_text, out_size);
    ran.err.assign(err_text, err_size);
    std::free(out_text);
    std::free(err_text);
  }
  std::fclose(in);
  return ran;
}

std::string with_dir(std::string text, const std::string &dir) {
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

// A control byte that reached a terminal: C0 but the line feed, DEL, C1 in
// its UTF-8 form, or a byte 0x80 to 0x9f outside a UTF-8 sequence.
bool holds_raw_control(const std::string &text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7f) return true;
    if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f)
      return true;
    if (byte >= 0x80 && byte <= 0x9f && (i == 0 || static_cast<unsigned char>(text[i - 1]) < 0xc0))
      return true;
  }
  return false;
}

const std::string kUtf16Bom = "\xff\xfe";

// "a.org\nb.org\n" as a Windows editor saves it as "Unicode": UTF-16, little
// end first.
std::string utf16le(const std::string &text, bool with_bom = true) {
  std::string saved = with_bom ? kUtf16Bom : "";
  for (const char c : text) {
    saved += c;
    saved += '\0';
  }
  return saved;
}

// One way in which the tool failed quietly, or let an address drive the
// terminal: the command, what it reads, and what it must do instead.
struct FailureCase {
  const char *name;
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  std::vector<std::string> args;                           // {dir}: the scratch folder
  Input input;
  std::string input_text;
  Output output;
  int status;
  std::vector<std::string> out_has;  // parts of standard output, {dir} as above
  std::vector<std::string> err_has;  // parts of standard error
};

void PrintTo(const FailureCase &c, std::ostream *out) { *out << c.name; }

// The bytes stand inside the path: at the end the browser drops them.
const std::string kTitle = "https://www.example.com/\x1b]0;PWNED\x07/";
const std::string kList = "www.example.com/*\nexam\x01ple.com\n";

const FailureCase kFailureCases[] = {
    // A broken input reads as no input at all.
    {"DiffOfAFolderOnStandardInput",
     {{"old.txt", "a.org\n"}, {"new.txt", "b.org\n"}},
     {"diff", "{dir}/old.txt", "{dir}/new.txt"},
     Input::kFolder,
     "",
     Output::kMemory,
     2,
     {},
     {"webrelay-whitelist: standard input: cannot read: Is a directory\n"}},
    {"ExplainOfAFolderOnStandardInput",
     {{"list.txt", "a.org\n"}},
     {"explain", "--whitelist", "{dir}/list.txt"},
     Input::kFolder,
     "",
     Output::kMemory,
     2,
     {},
     {"webrelay-whitelist: standard input: cannot read: Is a directory\n"}},
    {"ExplainStatsOfAFolderOnStandardInput",
     {{"list.txt", "a.org\n"}},
     {"explain", "--whitelist", "{dir}/list.txt", "--stats", "--format", "tsv"},
     Input::kFolder,
     "",
     Output::kMemory,
     2,
     {},
     {"webrelay-whitelist: standard input: cannot read: Is a directory\n"}},
    // What webrelay never reads of a line.
    {"LintOfANulInsideAnEntry",
     {{"list.txt", std::string("a.org\nexample.com\0evil.net\n", 27)}},
     {"lint", "{dir}/list.txt"},
     Input::kText,
     "",
     Output::kMemory,
     1,
     {"{dir}/list.txt:2: error: 'example.com\\x00evil.net' holds the control byte \\x00"},
     {}},
    {"LintOfACarriageReturnInsideAnEntry",
     {{"list.txt", "example.com\revil.net\r\n"}},
     {"lint", "{dir}/list.txt"},
     Input::kText,
     "",
     Output::kMemory,
     1,
     {"{dir}/list.txt:1: error: 'example.com\\x0devil.net' holds the control byte \\x0d"},
     {}},
    // A terminal sees every control byte escaped.
    {"ExplainOnATerminal",
     {{"list.txt", kList}},
     {"explain", "--whitelist", "{dir}/list.txt", kTitle},
     Input::kText,
     "",
     Output::kTerminal,
     0,
     {"URL: https://www.example.com/\\x1b]0;PWNED\\x07/\n", "'*' took \"\\x1b]0;pwned\\x07/\"\n"},
     {}},
    {"ExplainBatchOnATerminal",
     {{"list.txt", kList}},
     {"explain", "--whitelist", "{dir}/list.txt", "--stats"},
     Input::kText,
     kTitle + "\nhttps://a.org/\xc2\x9b" + "2J\x9b\n",
     Output::kTerminal,
     0,
     {"local {dir}/list.txt:1 https://www.example.com/\\x1b]0;PWNED\\x07/\n",
      "remote - https://a.org/\\xc2\\x9b2J\\x9b\n", "{dir}/list.txt:2: exam\\x01ple.com\n"},
     {}},
    {"DiffOnATerminal",
     {{"old.txt", kList}, {"new.txt", "exam\x01ple.com\n"}},
     {"diff", "{dir}/old.txt", "{dir}/new.txt"},
     Input::kText,
     kTitle + "\n",
     Output::kTerminal,
     1,
     {"https://www.example.com/\\x1b]0;PWNED\\x07/: local"},
     {}},
    {"LintOnATerminal",
     {{"li\x1b[2Jst.txt", "example.com*\n"}},
     {"lint", "{dir}/li\x1b[2Jst.txt"},
     Input::kText,
     "",
     Output::kTerminal,
     0,
     {"{dir}/li\\x1b[2Jst.txt:1: warning:"},
     {}},
    {"ErrorsOnATerminal",
     {},
     {"explain", "--whitelist", "{dir}/missing\x1b]0;x\x07.txt", "https://a.org"},
     Input::kText,
     "",
     Output::kTerminal,
     2,
     {},
     {"webrelay-whitelist: {dir}/missing\\x1b]0;x\\x07.txt: cannot open"}},
    // One record is one line for any reader.
    {"ExplainRecordsOfLineBreaks",
     {{"list.txt", "*\n"}},
     {"explain", "--whitelist", "{dir}/list.txt", "--format", "tsv"},
     Input::kText,
     "https://a.org/\va\fb\x1c"
     "c\x1d"
     "d\x1e"
     "e\xc2\x85"
     "f\xe2\x80\xa8g\xe2\x80\xa9h\x7f\n",
     Output::kMemory,
     0,
     {"local\t{dir}/list.txt\t1\t*\thttps://a.org/"
      "\\x0ba\\x0cb\\x1cc\\x1dd\\x1ee\\xc2\\x85f\\xe2\\x80\\xa8g\\xe2\\x80\\xa9h\\x7f\n"},
     {}},
    {"DiffRecordsOfLineBreaks",
     {{"old.txt", "*\n"}, {"new.txt", "# \xe2\x80\xa8\nb.org\n"}},
     {"diff", "--format", "tsv", "{dir}/old.txt", "{dir}/new.txt"},
     Input::kText,
     "https://a.org/\va\n",
     Output::kMemory,
     1,
     {"https://a.org/\\x0ba\tlocal\t{dir}/old.txt\t1\t*\tremote\t\t\t\n"},
     {}},
    // A list in another encoding than UTF-8 matches nothing as written.
    {"LintOfAListSavedAsUtf16",
     {{"list.txt", utf16le("a.org\r\nb.org\r\n")}},
     {"lint", "{dir}/list.txt"},
     Input::kText,
     "",
     Output::kMemory,
     1,
     {"{dir}/list.txt:1: error: ", "save it as UTF-8"},
     {}},
    {"ExplainOfAListSavedAsUtf16WithoutAByteOrderMark",
     {{"list.txt", utf16le("*\n", false)}},
     {"explain", "--whitelist", "{dir}/list.txt", "https://a.org"},
     Input::kText,
     "",
     Output::kMemory,
     0,
     {"takes no part", "save it as UTF-8", "Verdict: remote"},
     {}},
    {"DiffWithANewListSavedAsUtf16",
     {{"old.txt", "*\n"}, {"new.txt", utf16le("*\r\n")}},
     {"diff", "{dir}/old.txt", "{dir}/new.txt"},
     Input::kText,
     "https://a.org\nhttps://b.org\n",
     Output::kMemory,
     1,
     {"https://a.org: local ({dir}/old.txt:1: *) -> remote (no entry)\n"},
     {"webrelay-whitelist: the whitelist {dir}/new.txt takes no part: {dir}/new.txt is saved as "
      "UTF-16, in which no entry matches as written; save it as UTF-8\n"}},
    // Entries that can never match as written.
    {"LintOfACommaInTheHost",
     {{"list.txt", "wiki,acme-corp.example/*\n"}},
     {"lint", "{dir}/list.txt"},
     Input::kText,
     "",
     Output::kMemory,
     1,
     {"{dir}/list.txt:1: error: 'wiki,acme-corp.example/*'", "write wiki.acme-corp.example/*"},
     {}},
    {"LintOfAMalformedScheme",
     {{"list.txt",
       "http:/intranet.example/*\nhttps//intranet.example/*\nhtp://intranet.example\n"}},
     {"lint", "{dir}/list.txt"},
     Input::kText,
     "",
     Output::kMemory,
     1,
     {"{dir}/list.txt:1: error: 'http:/intranet.example/*'", "write intranet.example/*",
      "{dir}/list.txt:2: error: 'https//intranet.example/*'",
      "{dir}/list.txt:3: error: 'htp://intranet.example'", "write intranet.example\n"},
     {}},
};

class QuietFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(QuietFailureTest, FailsLoudlyAndShowsNoControlByte) {
  const FailureCase &c = GetParam();
  TempDir dir;
  for (const auto &[name, content] : c.files) {
    ASSERT_NO_FATAL_FAILURE(write_file(dir.file(name), content));
  }
  std::vector<std::string> args;
  for (const std::string &arg : c.args) args.push_back(with_dir(arg, dir.path()));
  const Ran r = run_cli(args, c.input, c.input_text, c.output, dir.path());
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  for (const std::string &part : c.out_has)
    EXPECT_NE(r.out.find(with_dir(part, dir.path())), std::string::npos)
        << "expected " << testing::PrintToString(with_dir(part, dir.path())) << " in\n"
        << testing::PrintToString(r.out);
  for (const std::string &part : c.err_has)
    EXPECT_NE(r.err.find(with_dir(part, dir.path())), std::string::npos)
        << "expected " << testing::PrintToString(with_dir(part, dir.path())) << " in\n"
        << testing::PrintToString(r.err);
  if (c.output == Output::kTerminal) {
    EXPECT_FALSE(holds_raw_control(r.out)) << testing::PrintToString(r.out);
    EXPECT_FALSE(holds_raw_control(r.err)) << testing::PrintToString(r.err);
  }
}

INSTANTIATE_TEST_SUITE_P(All, QuietFailureTest, testing::ValuesIn(kFailureCases),
                         [](const auto &info) { return std::string(info.param.name); });

// status on a terminal: the path and the reason escaped.
TEST(Terminal, StatusShowsNoControlByte) {
  TempDir dir;
  const std::string path = dir.file("li\x1b]0;x\x07st.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(path, utf16le("a.org\n")));
  const fwhub::whitelist::List list{fwhub::whitelist::ListRole::kOnly, path};
  const webrelay::whitelist_tool::ListState state = webrelay::whitelist_tool::list_state(list);
  Terminal terminal;
  ASSERT_NE(terminal.stream(), nullptr) << "no pseudo-terminal";
  EXPECT_EQ(webrelay::whitelist_tool::print_status({state}, terminal.stream()), 1);
  const std::string screen = terminal.screen();
  EXPECT_FALSE(holds_raw_control(screen)) << testing::PrintToString(screen);
  EXPECT_NE(screen.find(dir.path() + "/li\\x1b]0;x\\x07st.txt is saved as UTF-16"),
            std::string::npos)
      << screen;
}

// A list named to the tool that cannot be read, met in the middle of a
// batch, fails it; one that takes no part is told once, as webrelay tells it.
TEST(ListProblems, TellsEachListOnceAndFailsOnAReadError) {
  const auto decision = [](fwhub::whitelist::ListStatus status, const char *path) {
    fwhub::whitelist::Decision d;
    fwhub::whitelist::ConsultedList &list = d.lists.emplace_back();
    list.path = path;
    list.status = status;
    list.error = EIO;
    list.refusal = std::string(path) + " is saved as UTF-16";
    return d;
  };
  webrelay::whitelist_tool::ListProblems problems;
  problems.note(decision(fwhub::whitelist::ListStatus::kReadToEnd, "a.txt"));
  problems.note(decision(fwhub::whitelist::ListStatus::kRefused, "b.txt"));
  problems.note(decision(fwhub::whitelist::ListStatus::kRefused, "b.txt"));
  EXPECT_FALSE(problems.unreadable());
  problems.note(decision(fwhub::whitelist::ListStatus::kReadError, "c.txt"));
  EXPECT_TRUE(problems.unreadable());
  webrelay::whitelist_tool::ListProblems vanished;
  vanished.note(decision(fwhub::whitelist::ListStatus::kNotReadable, "d.txt"));
  EXPECT_TRUE(vanished.unreadable());
  problems.note(decision(fwhub::whitelist::ListStatus::kNotReadable, "d.txt"));
  EXPECT_EQ(problems.messages(),
            (std::vector<std::string>{"the whitelist b.txt takes no part: b.txt is saved as UTF-16",
                                      "c.txt: cannot read: Input/output error",
                                      "d.txt: cannot open: Input/output error"}));
}

// Addresses whose reading removes a list after the first: the list that
// was read a moment ago can no longer be opened.
struct VanishingInput {
  std::string path;  // removed when the second address is read
  int reads = 0;
};

ssize_t read_vanishing(void *cookie, char *buffer, std::size_t size) {
  auto *input = static_cast<VanishingInput *>(cookie);
  const std::string line = ++input->reads == 1 ? "https://a.org\n"
                           : input->reads == 2 ? "https://b.org\n"
                                               : "";
  if (input->reads == 2) unlink(input->path.c_str());
  if (line.size() > size) return -1;
  line.copy(buffer, line.size());
  return static_cast<ssize_t>(line.size());
}

// Read afresh for each address (--no-index), a named list that cannot be
// read in the middle of a batch fails the run there: no verdict is given
// without it, and no summary. (Indexed, the list is read once, before the
// first address.)
TEST(ListProblems, AListThatVanishesFailsTheBatch) {
  {
    TempDir dir;
    const std::string list = dir.file("list.txt");
    ASSERT_NO_FATAL_FAILURE(write_file(list, "*\n"));
    VanishingInput input{list};
    std::FILE *in = fopencookie(&input, "r", {read_vanishing, nullptr, nullptr, nullptr});
    ASSERT_NE(in, nullptr);
    std::setvbuf(in, nullptr, _IOLBF, 0);
    const testutil::CliResult r =
        testutil::run_tool({"explain", "--no-index", "--whitelist", list}, in);
    std::fclose(in);
    const int status = r.status;
    const std::string &printed = r.out, &errors = r.err;
    EXPECT_EQ(status, 2);
    EXPECT_EQ(printed.find("b.org"), std::string::npos) << printed;
    // Behind the digest of the list as first read: the failure, and no summary.
    EXPECT_TRUE(errors.ends_with(": sha256:cdbcae15105d6b78\nwebrelay-whitelist: " + list +
                                 ": cannot open: No such file or directory\n"))
        << errors;
  }
}

// What Python's str.splitlines takes for a line end, as code points; some
// spreadsheet and log readers split where it does.
const std::vector<unsigned> kLineEnds = {0x0a, 0x0b, 0x0c, 0x0d,   0x1c,
                                         0x1d, 0x1e, 0x85, 0x2028, 0x2029};

std::string utf8(unsigned code_point) {
  std::string text;
  if (code_point < 0x80) {
    text += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    text += static_cast<char>(0xc0 | (code_point >> 6));
    text += static_cast<char>(0x80 | (code_point & 0x3f));
  } else {
    text += static_cast<char>(0xe0 | (code_point >> 12));
    text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
    text += static_cast<char>(0x80 | (code_point & 0x3f));
  }
  return text;
}

bool has_python() { return std::system("command -v python3 >/dev/null 2>&1") == 0; }

// The table is Python's own.
TEST(Records, LineEndsAreThoseOfPython) {
  if (!has_python()) GTEST_SKIP() << "python3 is not installed";
  std::FILE *python = popen(
      "python3 -c 'print(\" \".join(str(c) for c in range(0x110000) "
      "if len((\"a\" + chr(c) + \"b\").splitlines()) > 1))'",
      "r");
  ASSERT_NE(python, nullptr);
  char line[512] = "";
  ASSERT_NE(std::fgets(line, sizeof line, python), nullptr);
  ASSERT_EQ(pclose(python), 0);
  std::string expected;
  for (const unsigned c : kLineEnds) expected += (expected.empty() ? "" : " ") + std::to_string(c);
  EXPECT_EQ(line, expected + "\n");
}

// Each address that holds a line end of the table, or any other byte, is
// one record: Python's splitlines, reading the records as UTF-8 or as
// Latin-1, finds one line per address.
TEST(Records, OneRecordIsOneLineForAnyReader) {
  if (!has_python()) GTEST_SKIP() << "python3 is not installed";
  std::string input;
  int addresses = 0;
  const auto add = [&](const std::string &inside) {
    input += "https://a.org/x" + inside + "y\n";
    ++addresses;
  };
  for (const unsigned c : kLineEnds)
    if (c != '\n') add(utf8(c));
  for (int byte = 1; byte < 256; ++byte)
    if (byte != '\n') add(std::string(1, static_cast<char>(byte)));
  TempDir dir;
  const std::string list = dir.file("list.txt");
  ASSERT_NO_FATAL_FAILURE(write_file(list, "*\n"));
  const Ran r = run_cli({"explain", "--whitelist", list, "--format", "tsv"}, Input::kText, input,
                        Output::kMemory, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string records = dir.file("records.tsv");
  ASSERT_NO_FATAL_FAILURE(write_file(records, r.out));
  for (const char *reading : {"\"utf-8\", \"surrogateescape\"", "\"latin-1\""}) {
    SCOPED_TRACE(reading);
    const std::string command = std::string(
                                    "python3 -c 'import sys; print(len(open(sys.argv[1], "
                                    "\"rb\").read().decode(") +
                                reading + ").splitlines()))' '" + records + "'";
    std::FILE *python = popen(command.c_str(), "r");
    ASSERT_NE(python, nullptr);
    char line[64] = "";
    ASSERT_NE(std::fgets(line, sizeof line, python), nullptr);
    ASSERT_EQ(pclose(python), 0);
    EXPECT_EQ(std::atoi(line), addresses);
  }
}

}  // namespace
