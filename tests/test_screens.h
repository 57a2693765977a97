#pragma once

#include <QRect>
#include <QScreen>
#include <vector>

#include "file_bytes.h"

namespace tolvane::test {

// The screens the window tests run on, side by side: the first, where every
// window starts, as large as the offscreen platform's own, and three more
// of the sizes that the window must also fit (small, large and narrow). The platform adds screens
// in the order of their names, and the first one added is the primary screen.
struct TestScreen {
  const char* name;
  QRect geometry;
};
inline constexpr TestScreen kUsualScreen{"1-usual", {0, 0, 800, 800}};
inline constexpr TestScreen kSmallScreen{"2-small", {800, 0, 640, 480}};
inline constexpr TestScreen kLargeScreen{"3-large", {1440, 0, 1280, 1024}};
// Upright, narrower than the error box would like to be.
inline constexpr TestScreen kNarrowScreen{"4-narrow", {2720, 0, 480, 640}};

// The offscreen platform's configuration file that makes those screens, or
// the screens given.
Bytes OffscreenScreensConfig();
Bytes OffscreenScreensConfig(const std::vector<TestScreen>& screens);

// The screen of that name, or nullptr.
QScreen* ScreenNamed(const char* name);

}  // namespace tolvane::test
