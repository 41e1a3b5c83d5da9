// A notification service for the tests: owns org.freedesktop.Notifications
// on the bus that DBUS_SESSION_BUS_ADDRESS names and records each Notify
// call into RECORDS/call-N, one field a line:
//
//   app NAME / replaces ID / icon NAME / summary TEXT / body TEXT /
//   actions N / hint KEY TYPE VALUE (each hint) / expire N
//
// with '\' and line feeds in texts written as \\ and \n. Usage:
//
//   notification_server RECORDS answer|hold
//
// "answer" replies to each call with its number; "hold" keeps every call
// and never replies, as a hung service would. RECORDS/ready appears once
// the name is owned.
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Server {
  std::string records;
  bool hold = false;
  std::uint32_t calls = 0;
  std::vector<sd_bus_message *> held;
};

std::string escaped(const char *text) {
  std::string out;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '\\') {
      out += "\\\\";
    } else if (*p == '\n') {
      out += "\\n";
    } else {
      out += *p;
    }
  }
  return out;
}

// Written whole under a temporary name, then renamed: a reader never sees
// half a record.
bool write_record(const std::string &path, const std::string &text) {
  const std::string part = path + ".part";
  std::FILE *file = std::fopen(part.c_str(), "w");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written && std::rename(part.c_str(), path.c_str()) == 0;
}

int read_hints(sd_bus_message *m, std::string &record) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char *key = nullptr;
    const char *contents = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    if ((r = sd_bus_message_peek_type(m, nullptr, &contents)) < 0) return r;
    std::string value;
    if ((r = sd_bus_message_enter_container(m, 'v', contents)) < 0) return r;
    if (std::strcmp(contents, "y") == 0) {
      std::uint8_t byte = 0;
      if ((r = sd_bus_message_read(m, "y", &byte)) < 0) return r;
      value = std::to_string(byte);
    } else if (std::strcmp(contents, "s") == 0) {
      const char *text = nullptr;
      if ((r = sd_bus_message_read(m, "s", &text)) < 0) return r;
      value = escaped(text);
    } else {
      if ((r = sd_bus_message_skip(m, contents)) < 0) return r;
      value += '?';
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    record += "hint " + std::string(key) + " " + contents + " " + value + "\n";
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

int on_notify(sd_bus_message *m, void *userdata, sd_bus_error * /*error*/) {
  auto *server = static_cast<Server *>(userdata);
  const char *app = nullptr;
  const char *icon = nullptr;
  const char *summary = nullptr;
  const char *body = nullptr;
  std::uint32_t replaces = 0;
  int r = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
  if (r < 0) return r;
  std::string record = "app " + escaped(app) + "\nreplaces " + std::to_string(replaces) +
                       "\nicon " + escaped(icon) + "\nsummary " + escaped(summary) + "\nbody " +
                       escaped(body) + "\n";
  if ((r = sd_bus_message_enter_container(m, 'a', "s")) < 0) return r;
  int actions = 0;
  const char *action = nullptr;
  while ((r = sd_bus_message_read(m, "s", &action)) > 0) ++actions;
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  record += "actions " + std::to_string(actions) + "\n";
  if ((r = read_hints(m, record)) < 0) return r;
  std::int32_t expire = 0;
  if ((r = sd_bus_message_read(m, "i", &expire)) < 0) return r;
  record += "expire " + std::to_string(expire) + "\n";
  const std::uint32_t id = ++server->calls;
  if (!write_record(server->records + "/call-" + std::to_string(id), record)) return -EIO;
  if (server->hold) {
    server->held.push_back(sd_bus_message_ref(m));
    return 1;
  }
  return sd_bus_reply_method_return(m, "u", id);
}

int on_capabilities(sd_bus_message *m, void *, sd_bus_error *) {
  return sd_bus_reply_method_return(m, "as", 1, "body");
}

int on_information(sd_bus_message *m, void *, sd_bus_error *) {
  return sd_bus_reply_method_return(m, "ssss", "test-notifications", "webrelay tests", "1", "1.2");
}

int on_close(sd_bus_message *m, void *, sd_bus_error *) {
  return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", on_notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetCapabilities", "", "as", on_capabilities, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", on_information, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CloseNotification", "u", "", on_close, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

int fail(const char *what, int r) {
  std::fprintf(stderr, "notification_server: %s: %s\n", what, std::strerror(-r));
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 || (std::strcmp(argv[2], "answer") != 0 && std::strcmp(argv[2], "hold") != 0)) {
    std::fputs("usage: notification_server RECORDS answer|hold\n", stderr);
    return 2;
  }
  Server server;
  server.records = argv[1];
  server.hold = std::strcmp(argv[2], "hold") == 0;
  sd_bus *bus = nullptr;
  int r = sd_bus_open_user(&bus);
  if (r < 0) return fail("cannot connect to the session bus", r);
  r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications", kVtable, &server);
  if (r < 0) return fail("cannot add the object", r);
  r = sd_bus_request_name(bus, "org.freedesktop.Notifications", 0);
  if (r < 0) return fail("cannot own org.freedesktop.Notifications", r);
  if (!write_record(server.records + "/ready", "")) return fail("cannot write ready", -errno);
  for (;;) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) return fail("bus", r);
    if (r > 0) continue;
    r = sd_bus_wait(bus, UINT64_MAX);
    if (r < 0 && r != -EINTR) return fail("wait", r);
  }
}
