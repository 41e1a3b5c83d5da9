// get_config_value_from_file on a whole file against the format's rules
// written out plainly. Input: the key, a line feed, then the file's bytes
// (NULs, CRs and long lines included).
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "fuzz_util.h"
#include "support.h"

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// Reads of at most 4094 bytes, each ending after a line feed; each piece a
// line of its own, as C sees it (up to a NUL). The first line whose key
// matches and whose value is not empty decides.
std::optional<std::string> expected_value(std::string_view key, std::string_view file) {
  constexpr std::size_t kPiece = 4094;
  std::size_t position = 0;
  while (position < file.size()) {
    std::size_t length = std::min(kPiece, file.size() - position);
    const std::size_t line_feed = file.substr(position, length).find('\n');
    if (line_feed != std::string_view::npos) length = line_feed + 1;
    const std::string line = fuzz::c_string(file.substr(position, length));
    position += length;

    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::size_t start = equals + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    std::size_t end = line.find_first_of("\r\n", start);
    if (end == std::string::npos) end = line.size();
    while (end > start && line[end - 1] == ' ') --end;
    if (end == start) continue;
    std::size_t key_end = equals;
    while (key_end > 0 && line[key_end - 1] == ' ') --key_end;
    std::size_t key_start = 0;
    while (key_start < key_end && line[key_start] == ' ') ++key_start;
    if (key_end == key_start) continue;
    if (!equal_nocase(std::string_view(line).substr(key_start, key_end - key_start), key)) continue;
    return line.substr(start, end - start);
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto [key_bytes, content] = fuzz::split_first_line(fuzz::as_text(data, size));
  const std::string key = fuzz::c_string(key_bytes);

  // The file lives in memory; the library opens it by a path.
  const int fd = memfd_create("config", MFD_CLOEXEC);
  if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
    std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  char *value = get_config_value_from_file(key.c_str(), path.c_str());
  close(fd);

  const std::optional<std::string> expected = expected_value(key, content);
  if (expected.has_value() != (value != nullptr) || (value != nullptr && *expected != value))
    fuzz::fail(value != nullptr ? "found a value, the rules say otherwise"
                                : "found no value, the rules find one",
               key, content);
  std::free(value);
  return 0;
}
