// An output stream onto a file descriptor: buffered, written with write(2),
// and a write that fails (a closed pipe, a full disk, a file-size limit)
// sets the stream's badbit, as std::cout's would. boardsim writes through
// two of these instead of the standard streams, whose start-up (eight
// streams, the wide ones too) was a sixteenth of a `boardsim --help`.
#pragma once

#include <unistd.h>

#include <array>
#include <cerrno>
#include <ostream>
#include <streambuf>

namespace cli {

class FdStreamBuf : public std::streambuf {
 public:
  explicit FdStreamBuf(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
  FdStreamBuf(const FdStreamBuf&) = delete;
  FdStreamBuf& operator=(const FdStreamBuf&) = delete;
  ~FdStreamBuf() override { sync(); }

 protected:
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }
  // Writes what is buffered; 0, or -1 once a write has failed.
  int sync() override {
    const char* at = pbase();
    while (!failed_ && at < pptr()) {
      const ssize_t n = ::write(fd_, at, static_cast<size_t>(pptr() - at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) failed_ = true;
      at += n > 0 ? n : 0;
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return failed_ ? -1 : 0;
  }

 private:
  int fd_;
  bool failed_ = false;
  std::array<char, 4096> buffer_;
};

class FdOStream : public std::ostream {
 public:
  explicit FdOStream(int fd) : std::ostream(nullptr), buf_(fd) { rdbuf(&buf_); }
  ~FdOStream() override { flush(); }

 private:
  FdStreamBuf buf_;
};

}  // namespace cli
