#pragma once

#include <QString>

namespace tolvane {

// The message as the error box shows it: a "." is added unless the text is
// empty or already ends in "." or a character that sorts before it.
QString WithFinalPeriod(const QString& message);

// "/usr/bin/TOLVANE.bin" -> "Tolvane": the file name up to its first ".",
// its first character as it is and every other letter lower case.
QString ApplicationTitle(const QString& program_path);

// Shows the failure in a modal box with the application's title, the stop
// icon and one OK button, and waits until the user closes it.
void ShowErrorBox(const QString& message);

}  // namespace tolvane
