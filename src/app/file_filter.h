#pragma once

#include <QString>
#include <QStringList>

namespace tolvane {

// Turns "Description|*.a;*.b|Other|*.c" into Qt name filters. Each becomes
// "Description (*.a *.b)"; with QFileDialog::HideNameFilterDetails the dialog
// shows just the description, exactly as written.
QStringList QtNameFilters(const QString& filter);

// ".ras", "*.bmp" -> "ras", "bmp": the form QFileDialog::setDefaultSuffix takes.
QString QtDefaultSuffix(const QString& default_ext);

}  // namespace tolvane
