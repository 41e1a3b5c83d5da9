// Helpers shared by the test programs: output capture, child processes and
// private mount namespaces.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace testutil {

// Runs body with the process's standard output (descriptor 1 and stdout)
// sent to a file, and returns what was written.
std::string capture_stdout(const std::function<void()> &body);

struct ChildResult {
  bool exited = false;  // ended through exit()
  int status = -1;      // the exit status when exited
  int signal = 0;       // the terminating signal otherwise
  std::string output;   // everything the child wrote to standard output
};

// A user and group for a child to act as.
struct Credentials {
  uid_t uid;
  gid_t gid;
};

// The unprivileged user tests act as ("nobody").
constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNobodyGid = 65534;
constexpr Credentials kNobody{kNobodyUid, kNobodyGid};

// Runs body in a forked child with standard output captured; the child ends
// with status 0 when body returns. For code that ends the process (fatal
// errors) or must run with other credentials: given credentials, the child
// drops all groups and becomes that user and group before body runs (it
// ends with status 125 when it cannot).
ChildResult run_in_child(const std::function<void()> &body,
                         std::optional<Credentials> as = std::nullopt);

// True when the process may make private mount namespaces (it runs as root).
bool can_use_mount_namespace();

// Moves this process into a private mount namespace with a fresh tmpfs on
// /tmp. The machine's real /tmp is never touched. A checkout that lies below
// /tmp (its entry there) stays reachable at its own path, so the programs and
// scratch folders of the tests do not vanish. Returns false when that is not
// possible; callers skip then.
bool enter_private_tmp();

// As enter_private_tmp(), and also gives the namespace a writable, empty
// /etc/webrelay (on a tmpfs) by
// laying a private overlay over /etc; the machine's real /etc is untouched.
bool enter_private_etc_webrelay();

// Mounts a fresh tmpfs on /tmp again (inside the private namespace), empty
// but for the checkout's entry as above.
bool remount_private_tmp();

// Bind-mounts source over target inside the private namespace.
bool bind_mount(const std::string &source, const std::string &target);

// A fresh directory, removed with its contents when the object goes.
//
// For the test's own user it lies below $TMPDIR (which ctest points into the
// build tree). A test whose child acts as another user (kNobody) asks for
// Reach::other_users: the checkout may lie in a folder that no one else can
// pass through, so such a directory is made below /var/tmp instead, of mode
// 0711 (others may pass, not list; the test's files keep their own modes).
// unavailable() says why it could not be made or reached; the test skips
// with that reason.
class TempDir {
 public:
  enum class Reach { owner, other_users };
  explicit TempDir(Reach reach = Reach::owner);
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  // Empty when the directory was made; otherwise the reason it was not.
  const std::string &unavailable() const { return unavailable_; }

 private:
  std::string path_;
  std::string unavailable_;
};

// Writes content to path, replacing it; fails the test on error.
void write_file(const std::string &path, const std::string &content);
// The whole content of path; empty when it cannot be read.
std::string read_file(const std::string &path);

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value);  // null value unsets
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  std::string name_;
  bool had_value_ = false;
  std::string old_value_;
};

}  // namespace testutil
