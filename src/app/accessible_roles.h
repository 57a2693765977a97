#pragma once

namespace tolvane {

// Tells screen readers what the program's own widgets are, where Qt's
// guess from their base classes would mislead: the main window is a frame,
// the picture area a graphic, and the error box's message static text (as
// a message box's own label is), not an editable field.
void InstallAccessibleRoles();

}  // namespace tolvane
