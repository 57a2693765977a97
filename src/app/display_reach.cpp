/*
 * Tests whether the X server or Wayland compositor named in the environment accepts a connection,
 * and words the failure when none does. MissingDisplay() turns the variables that OfThisProcess()
 * gathers into a socket path or a host and port, connects there and closes the connection at once.
 * No protocol is spoken, so an answer proves only that something listens. A malformed name, a
 * failed lookup and a refused connection all count as no answer.
 */
#include "app/display_reach.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace tolvane {
namespace {

bool Set(const char* value) {
  return value != nullptr && *value != '\0';
}

// Whether something listens on the Unix socket at `path`; a leading '\0'
// names one in the abstract namespace.
bool UnixSocketAnswers(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return false;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  // Counts just the bytes of the name: in the abstract namespace the zeros after it would become
  // part of it, and no server would match.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  const bool answers = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  close(fd);
  return answers;
}

bool TcpPortAnswers(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return false;
  }
  bool answers = false;
  // A host can resolve to several addresses, such as IPv6 and IPv4; the first that accepts ends
  // the search.
  for (const addrinfo* at = found; at != nullptr && !answers; at = at->ai_next) {
    const int fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd >= 0) {
      answers = connect(fd, at->ai_addr, at->ai_addrlen) == 0;
      close(fd);
    }
  }
  freeaddrinfo(found);
  return answers;
}

// "[protocol/][host]:number[.screen]", as X clients read DISPLAY: without a
// host (or with "unix") the server listens on a local socket, otherwise on
// TCP port 6000 + number of the host.
bool XServerAnswers(const std::string& display) {
  // The last colon, since an IPv6 host has colons of its own: "::1:0" gives host "::1" and number
  // 0.
  const std::size_t colon = display.rfind(':');
  if (colon == std::string::npos) {
    return false;
  }
  std::string host = display.substr(0, colon);
  std::string protocol;
  if (const std::size_t slash = host.rfind('/'); slash != std::string::npos) {
    protocol = host.substr(0, slash);
    host = host.substr(slash + 1);
  }
  const char* digits = display.c_str() + colon + 1;
  char* end = nullptr;
  const long number = std::strtol(digits, &end, 10);
  // 59535 is the highest number whose port, 6000 + 59535 = 65535, still exists. ":0.1" stops at
  // the "." and gives 0.
  if (end == digits || number < 0 || number > 59535 || (*end != '\0' && *end != '.')) {
    return false;
  }
  if (host.empty() || host == "unix" || protocol == "unix") {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    return UnixSocketAnswers(std::string(1, '\0') + socket) || UnixSocketAnswers(socket);
  }
  return TcpPortAnswers(host, 6000 + static_cast<int>(number));
}

bool WaylandAnswers(const DisplayEnvironment& environment) {
  const std::string name = environment.wayland_display;
  // front() needs a name that is not empty; MissingDisplay() checks this before it calls.
  if (name.front() == '/') {
    return UnixSocketAnswers(name);
  }
  return Set(environment.runtime_dir) &&
         UnixSocketAnswers(std::string(environment.runtime_dir) + "/" + name);
}

}  // namespace

DisplayEnvironment DisplayEnvironment::OfThisProcess() {
  // In the order of the struct's fields. The pointers lead into the environment itself, so
  // changing a variable later can leave them dangling.
  return {std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
          std::getenv("XDG_RUNTIME_DIR")};
}

std::string MissingDisplay(const DisplayEnvironment& environment) {
  if (Set(environment.platform)) {
    return std::string();
  }
  const bool x = Set(environment.x_display);
  const bool wayland = Set(environment.wayland_display);
  if (!x && !wayland) {
    return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
  }
  // One answer is enough, and X is tried only when Wayland gives none.
  if ((wayland && WaylandAnswers(environment)) || (x && XServerAnswers(environment.x_display))) {
    return std::string();
  }
  std::string missing = "no display: ";
  if (x) {
    missing += std::string("no X server answers at DISPLAY ") + environment.x_display;
  }
  if (wayland) {
    missing += std::string(x ? ", and no" : "no") +
               " Wayland compositor answers at WAYLAND_DISPLAY " + environment.wayland_display;
  }
  return missing;
}

}  // namespace tolvane
