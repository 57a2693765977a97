#include <QApplication>

#include "app/application.h"
#include "io/signal_cleanup.h"

int main(int argc, char** argv) {
  tolvane::RemoveTemporariesAndFoldersOnSignals();
  // A failed save is shown in the error box, not the end of the window.
  tolvane::IgnoreSignalsThatStopWrites();
  QApplication application(argc, argv);
  tolvane::ConfigureApplication(application);
  return tolvane::RunApplication(application);
}
