#include <QApplication>
#include <cstdio>
#include <string>

#include "app/application.h"
#include "app/display_reach.h"
#include "io/signal_cleanup.h"

int main(int argc, char** argv) {
  // No error box can show without a display: the one line says what is
  // missing instead.
  if (const std::string missing =
          tolvane::MissingDisplay(tolvane::DisplayEnvironment::OfThisProcess());
      !missing.empty()) {
    std::fprintf(stderr, "tolvane: %s\n", missing.c_str());
    return 1;
  }
  tolvane::RemoveTemporariesAndFoldersOnSignals();
  // A failed save is shown in the error box, not the end of the window.
  tolvane::IgnoreSignalsThatStopWrites();
  QApplication application(argc, argv);
  tolvane::ConfigureApplication(application);
  return tolvane::RunApplication(application);
}
