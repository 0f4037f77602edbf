#pragma once

#include <stdexcept>

// The file cannot be tagged: callers count it as skipped and never retry or repair it.
class HopelessCorrupt : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
