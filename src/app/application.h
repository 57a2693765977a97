#pragma once

class QApplication;

namespace tolvane {

// Sets the application up as the window expects: Qt's own dialogs, hints
// after the design's delay, the program's icon.
void ConfigureApplication(QApplication& application);

// Shows the main window and runs the event loop until it is closed. Any
// failure is shown in the error box; the result is always 0.
int RunApplication(QApplication& application);

}  // namespace tolvane
