/*
 * Plain string conversions that give QFileDialog its name filters and default suffix.
 */
#include "app/file_filter.h"

namespace tolvane {

QStringList QtNameFilters(const QString& filter) {
  const QStringList parts = filter.split(u'|');
  QStringList filters;
  // Takes the parts in pairs: a last part without patterns is dropped, and an empty filter yields
  // an empty list.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(u';', u' ');
    filters.append(parts[i] + QStringLiteral(" (") + patterns + u')');
  }
  return filters;
}

QString QtDefaultSuffix(const QString& default_ext) {
  QString suffix = default_ext;
  while (suffix.startsWith(u'*') || suffix.startsWith(u'.')) {
    suffix.remove(0, 1);
  }
  return suffix;
}

}  // namespace tolvane
