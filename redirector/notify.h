// The desktop notification: the one sign a person at the desktop sees when a
// click went nowhere (webrelay runs unseen; nobody reads its standard error),
// or when a whitelist of theirs was passed over.
//
// One notification per run at most, through org.freedesktop.Notifications
// on the user's session bus. A run that opened its link with every existing
// list taking part sends none and opens no bus connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webrelay {

// How long a run waits for the whole exchange with the bus (connection,
// authentication, the Notify call and its answer): a dead or stopped
// service must not hold a desktop; an answering one takes milliseconds, and
// one started on demand has the time to start.
inline constexpr std::uint64_t kNotifyTimeoutMicroseconds = 1'000'000;

// The environment variable that switches notifications off for a user
// ("off", any case); "Notify=off" in the site's settings does so for all.
inline constexpr const char *kNotifyVariable = "WEBRELAY_NOTIFY";

// What a run did with its link, as far as the person at the desktop cares.
struct RunOutcome {
  std::string_view url;  // as webrelay holds it
  bool local = false;    // the link was for the local browser
  // Set when the link is lost: the program that should have taken it, and
  // why it could not be started (an errno).
  std::string lost_program;
  int lost_error = 0;
  bool viewer_refused = false;  // a running viewer was found but did not take it
  struct RefusedList {
    std::string path;
    std::string reason;  // as standard error gives it
  };
  std::vector<RefusedList> refused_lists;

  bool lost() const { return !lost_program.empty(); }
};

enum class Urgency : std::uint8_t { kLow = 0, kNormal = 1, kCritical = 2 };

struct Notification {
  std::string summary;
  std::string body;  // the origin, then the reason, one sentence a line
  std::string icon;  // a standard freedesktop icon name
  Urgency urgency = Urgency::kNormal;
};

// The notification a run deserves, or none. A lost link is told as such
// (critical), with any list that took no part as a further line of its body;
// a list that took no part alone is told at normal urgency. The body holds
// of the address its origin only, never user information, path, query or
// fragment; every byte outside printable ASCII, and '\', '<', '>' and '&'
// (markup to some servers), is written as \xHH.
std::optional<Notification> notification_for(const RunOutcome &outcome);

// False when WEBRELAY_NOTIFY is "off" in the environment or the site's
// settings (settings_path) say "Notify=off", read as the Audit setting is.
bool is_notify_enabled(const char *settings_path = nullptr);

// Sends the notification over the user's session bus, waiting at most
// kNotifyTimeoutMicroseconds in all. Only a bus at a local socket whose
// other end runs as this user receives it. Prints nothing; false when it was
// not delivered (no bus, no service, no answer in time).
bool send_notification(const Notification &notification);

// The run's last step: tells the desktop what went wrong, if anything and if
// not switched off. Prints nothing and changes nothing of the run's output
// or status.
void tell_the_desktop(const RunOutcome &outcome);

}  // namespace webrelay
