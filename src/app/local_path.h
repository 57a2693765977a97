#pragma once

#include <QString>
#include <string>

namespace tolvane {

// The file name in the bytes that Linux knows it by. Qt holds names as text,
// and a name whose bytes are not valid in the locale's encoding comes back
// from a dialog with replacement characters; each such part of the path is
// matched against the names its folder really holds. Raises an Error when
// more than one of them matches, rather than pick one.
std::string LocalPath(const QString& file_name);

}  // namespace tolvane
