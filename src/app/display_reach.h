#pragma once

#include <string>

namespace tolvane {

// The parts of the environment that say where the window can be shown.
// Null where the variable is not set.
struct DisplayEnvironment {
  const char* platform = nullptr;         // QT_QPA_PLATFORM
  const char* x_display = nullptr;        // DISPLAY
  const char* wayland_display = nullptr;  // WAYLAND_DISPLAY
  const char* runtime_dir = nullptr;      // XDG_RUNTIME_DIR, where Wayland's sockets are

  static DisplayEnvironment OfThisProcess();
};

// What keeps the window from being shown, in a few words for a line of its
// own; empty where a display answers, or where a platform is named and the
// choice is left to Qt. Without a display Qt would end the program with an
// abort and a screen of text about its plugins.
std::string MissingDisplay(const DisplayEnvironment& environment);

}  // namespace tolvane
