/*
 * Runs a program to its end with QProcess and gathers how it ended and what it printed;
 * WithoutDisplay gives an environment to run it in.
 */
#include "window_child.h"

#include <QProcess>

namespace tolvane::test {

ChildOutcome RunChild(const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& environment) {
  QProcess child;
  child.setProcessEnvironment(environment);
  child.start(program, arguments);
  ChildOutcome outcome;
  if (!child.waitForStarted(10000)) {
    // Nothing ran, so exit_code stays -1 and err holds Qt's reason.
    outcome.err = child.errorString();
    return outcome;
  }
  outcome.finished = child.waitForFinished(60000);
  if (!outcome.finished) {
    child.kill();
    // The kill only takes effect later; this wait lets the exit status, then CrashExit, settle
    // before it is read.
    child.waitForFinished(10000);
  }
  outcome.crashed = child.exitStatus() == QProcess::CrashExit;
  outcome.exit_code = child.exitCode();
  outcome.out = QString::fromLocal8Bit(child.readAllStandardOutput());
  outcome.err = QString::fromLocal8Bit(child.readAllStandardError());
  return outcome;
}

QProcessEnvironment WithoutDisplay() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Removed from a copy, so this process keeps its own.
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    environment.remove(QString::fromLatin1(name));
  }
  return environment;
}

}  // namespace tolvane::test
