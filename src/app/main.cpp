#include <QApplication>

#include "app/application.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  tolvane::ConfigureApplication(application);
  return tolvane::RunApplication(application);
}
