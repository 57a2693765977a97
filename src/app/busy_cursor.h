#pragma once

#include <QGuiApplication>

namespace tolvane {

// Shows the wait cursor over every window of the program for as long as it
// lives, however the scope that holds it is left.
class BusyCursor {
 public:
  BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace tolvane
