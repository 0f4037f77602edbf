#pragma once

#include <QString>
#include <QtGlobal>

// A length or position as a clock shows it: 1:23, or 1:02:03 from an hour on.
QString clock_text(qint64 ms);
