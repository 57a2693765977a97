#include <QApplication>
#include <csignal>

#include "app/application.h"
#include "io/signal_cleanup.h"

int main(int argc, char** argv) {
  tolvane::RemoveTemporariesAndFoldersOnSignals();
  // A file-size limit or a pipe whose reader has gone should fail the save
  // with "Stream write error" in the error box, not end the window.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  QApplication application(argc, argv);
  tolvane::ConfigureApplication(application);
  return tolvane::RunApplication(application);
}
