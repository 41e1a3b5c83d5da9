// The bytes of a whitelist shown to a digest as they are read.
#include "list_digest.h"

#include <cerrno>

#include <unistd.h>

namespace fwhub::whitelist {

// Both the stream's reads and read_rest() pass through here, so every byte taken from fd is shown
// to the digester once, in order.
long DigestingStream::read_some(State &state, char *buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(state.fd, buffer, size);
    // An interrupted read is retried; any other error marks the state failed.
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) state.digester->update(buffer, static_cast<std::size_t>(n));
    // End of file is the only way to at_end, which digest() needs.
    if (n == 0) state.at_end = true;
    if (n < 0) state.failed = true;
    return n;
  }
}

DigestingStream::DigestingStream(int fd, ListDigester &digester) : state_{fd, &digester} {
  digester.restart();
  cookie_io_functions_t functions{};
  functions.read = [](void *cookie, char *buffer, std::size_t size) -> ssize_t {
    return read_some(*static_cast<State *>(cookie), buffer, size);
  };
  // Closing the stream leaves the descriptor to its owner.
  functions.close = [](void *) { return 0; };
  // The cookie is state_'s address, so the stream reads through this object while it lives.
  stream_ = fopencookie(&state_, "r", functions);
}

DigestingStream::~DigestingStream() {
  if (stream_ != nullptr) std::fclose(stream_);
}

bool DigestingStream::read_rest() {
  char buffer[16 * 1024];
  while (!state_.at_end && !state_.failed) read_some(state_, buffer, sizeof buffer);
  return !state_.failed;
}

std::string DigestingStream::digest() {
  if (!state_.at_end || state_.failed) return {};
  return state_.digester->finish();
}

}  // namespace fwhub::whitelist
