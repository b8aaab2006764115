#pragma once

#include <stdexcept>

// Raised when the tag base file exists but cannot be read.
class TagBaseError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
