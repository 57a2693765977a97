#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace tolvane::test {

// How a program run by a test ended.
struct ChildOutcome {
  bool finished = false;  // false: it did not end within the time allowed, and was killed
  bool crashed = false;   // ended by a signal
  int exit_code = -1;
  QString out, err;
};

// Runs `program` with `arguments` in `environment` and waits for its end,
// killing it after 60 s.
ChildOutcome RunChild(const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& environment);

// This test's environment without the variables that choose a display.
QProcessEnvironment WithoutDisplay();

}  // namespace tolvane::test
