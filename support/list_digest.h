// Internal to the support library and the programs built with it: the bytes
// of a whitelist shown to a digest as they are read, so that a decision can
// name the very list it was taken from. The library brings no digest of its
// own (webrelay and its tool bring SHA-256). Not installed.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace fwhub::whitelist {

// A digest over the bytes of one list at a time.
class ListDigester {
 public:
  virtual ~ListDigester() = default;
  // Forgets what it was shown: a new list begins.
  virtual void restart() = 0;
  virtual void update(const char *bytes, std::size_t size) = 0;
  // The digest of every byte shown since restart(), as text.
  virtual std::string finish() = 0;
};

// A stream that reads the file open on fd from its current offset, showing
// each byte it reads to the digester (restarted first). The descriptor stays
// open; the stream is the only reader of it while it lives.
class DigestingStream {
 public:
  DigestingStream(int fd, ListDigester &digester);
  ~DigestingStream();
  DigestingStream(const DigestingStream &) = delete;
  DigestingStream &operator=(const DigestingStream &) = delete;

  // Null when no stream could be made (no memory).
  std::FILE *get() const { return stream_; }
  // Reads on to the end of the file, behind what the stream has read, so that
  // the digest covers the whole list; false on a read error.
  bool read_rest();
  // The digest of the whole file: empty unless the stream (or read_rest)
  // reached its end without a read error.
  std::string digest();

 private:
  struct State {
    int fd;
    ListDigester *digester;
    bool at_end = false;
    bool failed = false;
  };
  static long read_some(State &state, char *buffer, std::size_t size);

  State state_;
  std::FILE *stream_ = nullptr;
};

}  // namespace fwhub::whitelist
