#include <QApplication>

#include "app/application.h"
#include "io/signal_cleanup.h"

int main(int argc, char** argv) {
  tolvane::RemoveTemporariesOnSignals();
  QApplication application(argc, argv);
  tolvane::ConfigureApplication(application);
  return tolvane::RunApplication(application);
}
