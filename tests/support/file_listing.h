#pragma once

#include <QString>
#include <QStringList>

namespace fixtures {

// Every file below dir (hidden ones too), relative to it, sorted.
QStringList files_below(const QString& dir);

} // namespace fixtures
