// Starting the window where no display can be reached.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <netinet/in.h>

#include <QProcessEnvironment>
#include <cstddef>
#include <cstring>
#include <string>

#include "app/display_reach.h"
#include "window_child.h"

namespace tolvane {
namespace {

// A socket listening where an X server of that number would, as long as it lives.
class Listener {
 public:
  // On 127.0.0.1, at a free port above 6000: the display "127.0.0.1:N".
  static Listener OnTcp() {
    Listener listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener.fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        listen(listener.fd_, 1) == 0 &&
        getsockname(listener.fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        ntohs(address.sin_port) > 6000) {
      listener.display_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port) - 6000);
    }
    return listener;
  }
  // In the abstract namespace, as X servers on Linux listen, for the first
  // display number from 3000 on that no one uses: the display ":N".
  static Listener Local() {
    for (int number = 3000; number < 3100; ++number) {
      Listener listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
      if (access(name.c_str(), F_OK) == 0) {
        continue;
      }
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path + 1, name.data(), name.size());
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (bind(listener.fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
          listen(listener.fd_, 1) == 0) {
        listener.display_ = std::string(":").append(std::to_string(number)).append(".0");
        return listener;
      }
    }
    return Listener(-1);
  }
  Listener(Listener&& other) noexcept : fd_(other.fd_), display_(std::move(other.display_)) {
    other.fd_ = -1;
  }
  ~Listener() { Close(); }
  void Close() {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  const std::string& Display() const { return display_; }

 private:
  explicit Listener(int fd) : fd_(fd) {}
  int fd_;
  std::string display_;  // empty where no socket could be set up
};

TEST(DisplayReachTest, DisplayThatAnswersOrAPlatformNamedLetsQtGoOn) {
  const auto check = [](Listener listener) {
    ASSERT_FALSE(listener.Display().empty());
    const std::string display = listener.Display();
    DisplayEnvironment environment;
    environment.x_display = display.c_str();
    EXPECT_EQ(MissingDisplay(environment), "") << display;
    listener.Close();
    EXPECT_EQ(MissingDisplay(environment), "no display: no X server answers at DISPLAY " + display);
    environment.platform = "xcb";
    EXPECT_EQ(MissingDisplay(environment), "") << "the choice is Qt's";
  };
  check(Listener::OnTcp());
  check(Listener::Local());
  DisplayEnvironment nothing;
  nothing.platform = "offscreen";
  EXPECT_EQ(MissingDisplay(nothing), "");
}

TEST(DisplayReachTest, WhatIsMissingIsNamed) {
  const Listener x = Listener::Local();
  ASSERT_FALSE(x.Display().empty());
  DisplayEnvironment environment;
  EXPECT_EQ(MissingDisplay(environment), "no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
  environment.platform = "";
  environment.x_display = "";
  EXPECT_EQ(MissingDisplay(environment), "no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
  for (const char* unreadable : {"nonsense", ":", ":x", "host:"}) {
    environment.x_display = unreadable;
    EXPECT_NE(MissingDisplay(environment), "") << unreadable;
  }
  // A Wayland compositor answers in the runtime folder; an X server that
  // answers does as well.
  environment.x_display = "127.0.0.1:1";  // nothing listens on port 6001 of a test machine, mostly
  environment.wayland_display = "wayland-nowhere";
  environment.runtime_dir = "/nonexistent";
  const std::string neither = MissingDisplay(environment);
  if (neither.empty()) {
    GTEST_SKIP() << "something listens on 127.0.0.1:6001";
  }
  EXPECT_EQ(neither,
            "no display: no X server answers at DISPLAY 127.0.0.1:1, and no Wayland compositor "
            "answers at WAYLAND_DISPLAY wayland-nowhere");
  environment.x_display = x.Display().c_str();
  EXPECT_EQ(MissingDisplay(environment), "");
}

TEST(DisplayReachTest, WindowWithoutADisplaySaysSoInOneLineAndEndsWithOne) {
  const QString tolvane = QStringLiteral(TOLVANE_PATH);
  QProcessEnvironment environment = test::WithoutDisplay();
  test::ChildOutcome outcome = test::RunChild(tolvane, {}, environment);
  ASSERT_TRUE(outcome.finished);
  EXPECT_FALSE(outcome.crashed);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "tolvane: no display: neither DISPLAY nor WAYLAND_DISPLAY is set\n");
  EXPECT_EQ(outcome.out, "");

  Listener gone = Listener::Local();
  const std::string display = gone.Display();
  ASSERT_FALSE(display.empty());
  gone.Close();
  environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
  outcome = test::RunChild(tolvane, {}, environment);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err.toStdString(),
            "tolvane: no display: no X server answers at DISPLAY " + display + "\n");

  // A platform that is named is Qt's to find, or to fail to.
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
  outcome = test::RunChild(tolvane, {}, environment);
  ASSERT_TRUE(outcome.finished);
  EXPECT_TRUE(outcome.crashed);
  EXPECT_NE(outcome.err.indexOf(QStringLiteral("no-such-platform")), -1)
      << outcome.err.toStdString();
}

}  // namespace
}  // namespace tolvane
