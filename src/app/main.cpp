#include <QApplication>
#include <csignal>
#include <cstdio>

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
  // A file-size limit or a pipe whose reader has gone should fail the save
  // with "Stream write error" in the error box, not end the window.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  QApplication application(argc, argv);
  tolvane::ConfigureApplication(application);
  return tolvane::RunApplication(application);
}
