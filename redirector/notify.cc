#include "notify.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "address.h"
#include "audit.h"
#include "site_settings.h"

namespace webrelay {
namespace {

constexpr const char *kService = "org.freedesktop.Notifications";
constexpr const char *kObject = "/org/freedesktop/Notifications";

constexpr char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Appends text with every byte outside printable ASCII, the backslash and
// the characters of markup written as \xHH: a server that reads the body as
// markup shows it as it is, and a D-Bus string must be valid UTF-8.
void append_shown(std::string &out, std::string_view text, bool fold = false,
                  bool escape_blank = false) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f || c == '\\' || c == '<' || c == '>' || c == '&' ||
        (escape_blank && c == ' ')) {
      out += {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xf]};
    } else {
      out += fold ? to_lower(c) : c;
    }
  }
}

// The origin as the decision record names it (the browser's origin, from
// the library's one reading of the address), shown safely.
std::string shown_origin(std::string_view url) {
  std::string text;
  append_shown(text, fwhub::origin_of(url), false, true);
  return text;
}

void add_line(std::string &body, std::string_view line) {
  body += '\n';
  body += line;
}

// ---- The session bus ----------------------------------------------------

// sd-bus, loaded when a notification is due. Linked at start-up,
// libsystemd and what it needs (libgcrypt, libcap, three compressors) would
// be loaded and set up by every run, milliseconds each time, while a run
// that opens its link has nothing to tell. Without the library (or with one
// that lacks a function) nothing is sent.
struct SdBus {
  decltype(&::sd_bus_new) bus_new;
  decltype(&::sd_bus_set_address) set_address;
  decltype(&::sd_bus_set_bus_client) set_bus_client;
  decltype(&::sd_bus_negotiate_fds) negotiate_fds;
  decltype(&::sd_bus_start) start;
  decltype(&::sd_bus_get_fd) get_fd;
  decltype(&::sd_bus_close_unref) close_unref;
  decltype(&::sd_bus_message_new_method_call) new_method_call;
  decltype(&::sd_bus_message_append) append;
  decltype(&::sd_bus_message_unref) message_unref;
  decltype(&::sd_bus_message_is_method_error) is_method_error;
  decltype(&::sd_bus_call_async) call_async;
  decltype(&::sd_bus_process) process;
  decltype(&::sd_bus_wait) wait;
};

std::optional<SdBus> load_sd_bus() {
  // Never closed: the process ends soon after, and a pending callback must
  // not outlive its code.
  void *library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  SdBus sd{};
  bool complete = true;
  const auto find = [&](auto &function, const char *name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
    complete = complete && function != nullptr;
  };
  find(sd.bus_new, "sd_bus_new");
  find(sd.set_address, "sd_bus_set_address");
  find(sd.set_bus_client, "sd_bus_set_bus_client");
  find(sd.negotiate_fds, "sd_bus_negotiate_fds");
  find(sd.start, "sd_bus_start");
  find(sd.get_fd, "sd_bus_get_fd");
  find(sd.close_unref, "sd_bus_close_unref");
  find(sd.new_method_call, "sd_bus_message_new_method_call");
  find(sd.append, "sd_bus_message_append");
  find(sd.message_unref, "sd_bus_message_unref");
  find(sd.is_method_error, "sd_bus_message_is_method_error");
  find(sd.call_async, "sd_bus_call_async");
  find(sd.process, "sd_bus_process");
  find(sd.wait, "sd_bus_wait");
  if (!complete) return std::nullopt;
  return sd;
}

struct BusCloser {
  decltype(&::sd_bus_close_unref) close_unref;
  void operator()(sd_bus *bus) const noexcept { close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

struct MessageUnref {
  decltype(&::sd_bus_message_unref) unref;
  void operator()(sd_bus_message *message) const noexcept { unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

std::uint64_t now_microseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1'000;
}

// A D-Bus address value: every byte but [-0-9A-Za-z_/.*] as %XX.
std::string address_value(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string value;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        std::strchr("-_/.*", c) != nullptr) {
      value += c;
    } else {
      value += {'%', kDigits[byte >> 4], kDigits[byte & 0xf]};
    }
  }
  return value;
}

// The user's session bus: DBUS_SESSION_BUS_ADDRESS, else the socket "bus"
// in XDG_RUNTIME_DIR. Only local sockets, whose other end can be asked who
// it runs as: a tcp address cannot say, and unixexec or x-machine addresses
// would start a process or enter a container.
std::optional<std::string> session_bus_address() {
  const char *given = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (given != nullptr && *given != '\0') {
    for (std::string_view rest = given;;) {
      const std::size_t semicolon = rest.find(';');
      if (!rest.substr(0, semicolon).starts_with("unix:")) return std::nullopt;
      if (semicolon == std::string_view::npos) break;
      rest.remove_prefix(semicolon + 1);
    }
    return std::string(given);
  }
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return std::nullopt;
  return "unix:path=" + address_value(std::string(runtime) + "/bus");
}

// True when the process at the other end of the socket runs as this user. A
// socket that outlived its session, in /tmp or the abstract namespace, may
// have been taken over by another user since; that user learns nothing.
bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer &&
         peer.pid > 0 && peer.uid == geteuid();
}

struct Answer {
  const SdBus &sd;
  bool arrived = false;
  bool accepted = false;
};

int on_answer(sd_bus_message *reply, void *userdata, sd_bus_error * /*error*/) {
  auto *answer = static_cast<Answer *>(userdata);
  answer->arrived = true;
  answer->accepted = answer->sd.is_method_error(reply, nullptr) == 0;
  return 0;
}

Message notify_call(const SdBus &sd, sd_bus *bus, const Notification &notification) {
  sd_bus_message *raw = nullptr;
  if (sd.new_method_call(bus, &raw, kService, kObject, kService, "Notify") < 0)
    return Message(nullptr, {sd.message_unref});
  Message call(raw, {sd.message_unref});
  // app_name, replaces_id, app_icon, summary, body, actions, hints,
  // expire_timeout (-1: the server's default).
  if (sd.append(call.get(), "susssasa{sv}i", "webrelay", 0u, notification.icon.c_str(),
                notification.summary.c_str(), notification.body.c_str(), 0, 2, "urgency", "y",
                static_cast<std::uint8_t>(notification.urgency), "desktop-entry", "s", "webrelay",
                -1) < 0)
    return nullptr;
  return call;
}

}  // namespace

std::optional<Notification> notification_for(const RunOutcome &outcome) {
  if (!outcome.lost() && outcome.refused_lists.empty()) return std::nullopt;
  Notification notification;
  notification.body = shown_origin(outcome.url);
  std::string line;
  if (outcome.lost()) {
    notification.summary = "Could not open a link";
    notification.icon = "dialog-error";
    notification.urgency = Urgency::kCritical;
    if (outcome.local) {
      line = "The local browser ";
    } else if (outcome.viewer_refused) {
      line = "The running viewer did not take it, and ";
    } else {
      line = "The remote-browser viewer ";
    }
    append_shown(line, outcome.lost_program);
    line += " could not be started: ";
    append_shown(line, std::strerror(outcome.lost_error));
    line += '.';
    add_line(notification.body, line);
  } else {
    notification.summary = "A whitelist was not used";
    notification.icon = "dialog-warning";
    notification.urgency = Urgency::kNormal;
  }
  for (const RunOutcome::RefusedList &list : outcome.refused_lists) {
    line = "The whitelist ";
    append_shown(line, list.path);
    line += " takes no part: ";
    append_shown(line, list.reason);
    line += '.';
    add_line(notification.body, line);
  }
  if (!outcome.lost()) {
    add_line(notification.body, outcome.local ? "The link opened in the local browser."
                                              : "The link went to the remote browser.");
  }
  return notification;
}

bool is_notify_enabled(const char *settings_path) {
  if (is_off(std::getenv(kNotifyVariable))) return false;
  return !is_turned_off("Notify", settings_path != nullptr ? settings_path : kSiteSettingsPath);
}

bool send_notification(const Notification &notification) {
  const std::optional<std::string> address = session_bus_address();
  if (!address) return false;
  const std::optional<SdBus> sd = load_sd_bus();
  if (!sd) return false;
  // From here on the time goes to the bus and the service.
  const std::uint64_t deadline = now_microseconds() + kNotifyTimeoutMicroseconds;
  // Outlives the bus, which holds a pointer to it while the call is pending.
  Answer answer{*sd};
  sd_bus *raw = nullptr;
  if (sd->bus_new(&raw) < 0) return false;
  const Bus bus(raw, {sd->close_unref});
  // A client of a bus daemon that takes no descriptors; the connection is
  // made here, the authentication runs in the loop below, under the
  // deadline.
  if (sd->set_address(bus.get(), address->c_str()) < 0 || sd->set_bus_client(bus.get(), 1) < 0 ||
      sd->negotiate_fds(bus.get(), 0) < 0 || sd->start(bus.get()) < 0)
    return false;
  const int fd = sd->get_fd(bus.get());
  if (fd < 0 || !peer_is_this_user(fd)) return false;

  const Message call = notify_call(*sd, bus.get(), notification);
  if (!call || sd->call_async(bus.get(), nullptr, call.get(), on_answer, &answer,
                              kNotifyTimeoutMicroseconds) < 0)
    return false;
  // The deadline is checked after every message: other clients of the bus
  // may send to us as fast as they like.
  for (std::uint64_t now = now_microseconds(); !answer.arrived && now < deadline;
       now = now_microseconds()) {
    const int processed = sd->process(bus.get(), nullptr);
    if (processed < 0) break;
    if (processed == 0 && sd->wait(bus.get(), deadline - now) < 0) break;
  }
  return answer.accepted;
}

void tell_the_desktop(const RunOutcome &outcome) {
  const std::optional<Notification> notification = notification_for(outcome);
  if (!notification || !is_notify_enabled()) return;
  // The progress is complete: a reader need not wait for the bus to see it.
  std::fflush(stdout);
  send_notification(*notification);
}

}  // namespace webrelay
