/*
 * Opens without blocking, waits for a pipe's writer in short polls, then restores blocking reads,
 * so a stop signal is acted on during the wait.
 */
#include "base/input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/interrupts.h"

int open_to_read(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
    // poll gives 0 after 250 ms and -1 when a signal breaks in; both lead to the safe point.
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 250) <= 0) interrupts::safe_point();
  }
  // Reads then block as with a plain open.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool read_whole(const std::string& path, std::string& text) {
  text.clear();
  const int fd = open_to_read(path);
  if (fd < 0) return false;
  char chunk[1 << 14];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // close may change errno, which the caller reads.
      const int e = errno;
      ::close(fd);
      errno = e;
      return false;
    }
  }
  ::close(fd);
  return true;
}
