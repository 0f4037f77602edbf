#pragma once

#include "audio/hopeless_corrupt.h"

#include <stdexcept>

// The tag writer process cannot be started (missing, not executable): no file can be tagged,
// through no fault of any file. An error for every file that was to be written, which is left
// as it was; never taken for a file that cannot be tagged, never retried at once.
class TagWriterUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The tag writer ended, hung or gave nonsense while it wrote this file: the file could not be
// tagged safely and is left as it was. It may be the file (a fault inside TagLib) or not (the
// process was killed), so the operation that wanted the tags is not done either.
class TagWriterDied : public HopelessCorrupt {
public:
    using HopelessCorrupt::HopelessCorrupt;
};
