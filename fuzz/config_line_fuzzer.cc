// config_line_value, then config_line_key on the same buffer, against the
// rules of the configuration format written out plainly. Input: one line.
#include <cstring>

#include "fuzz_util.h"
#include "support.h"

namespace {

struct Setting {
  bool has_equals = false;
  std::size_t key_start = 0;
  std::string key;
  std::size_t value_start = 0;
  std::string value;
};

// Key: the text before the first '=', spaces (only) removed at both ends.
// Value: behind the first '=', spaces removed at its start, ending before
// the first CR or LF, spaces removed at its end.
Setting expected_setting(const std::string &line) {
  Setting setting;
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return setting;
  setting.has_equals = true;
  std::size_t start = equals + 1;
  while (start < line.size() && line[start] == ' ') ++start;
  std::size_t end = line.find_first_of("\r\n", start);
  if (end == std::string::npos) end = line.size();
  while (end > start && line[end - 1] == ' ') --end;
  setting.value_start = start;
  setting.value = line.substr(start, end - start);

  std::size_t key_end = equals;
  while (key_end > 0 && line[key_end - 1] == ' ') --key_end;
  std::size_t key_start = 0;
  while (key_start < key_end && line[key_start] == ' ') ++key_start;
  setting.key_start = key_start;
  setting.key = line.substr(key_start, key_end - key_start);
  return setting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string original = fuzz::c_string(fuzz::as_text(data, size));
  const Setting expected = expected_setting(original);
  // Exactly the line and its terminator, so that AddressSanitizer sees any
  // step outside it.
  char *line = static_cast<char *>(std::malloc(original.size() + 1));
  std::memcpy(line, original.c_str(), original.size() + 1);

  const char *value = config_line_value(line);
  if (!expected.has_equals) {
    if (value != nullptr) fuzz::fail("a value without '='", original, value);
  } else {
    if (value != line + expected.value_start)
      fuzz::fail("the value starts elsewhere", original, value);
    if (expected.value != value) fuzz::fail("another value", original, value);
  }
  const char *key = config_line_key(line);
  if (!expected.has_equals) {
    if (key != nullptr) fuzz::fail("a key without '='", original, key);
  } else {
    if (key != line + expected.key_start) fuzz::fail("the key starts elsewhere", original, key);
    if (expected.key != key) fuzz::fail("another key", original, key);
    // Cutting the key leaves the value as it was.
    if (expected.value != value) fuzz::fail("the key step changed the value", original, value);
  }
  std::free(line);
  return 0;
}
