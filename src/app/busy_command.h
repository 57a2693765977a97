#pragma once

#include <QObject>

namespace tolvane {

// The time from a dialog's OK to the end of its command, however the scope
// that holds it is left. The wait cursor shows over every window of the
// program, and the mouse, key and wheel input made to them meanwhile is
// dropped: the window system queues it while the command works, and it
// would otherwise act once the command ends (a double click made during a
// long load would open a Save dialog nobody asked for). Everything else,
// a close request and repaints too, is handled as ever.
class BusyCommand final : public QObject {
 public:
  BusyCommand();
  ~BusyCommand() override;
  BusyCommand(const BusyCommand&) = delete;
  BusyCommand& operator=(const BusyCommand&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace tolvane
