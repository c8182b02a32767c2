#pragma once
// Exception types that event handlers may raise; the default error handler shows their text.

#include <stdexcept>
#include <string>

namespace veltor {

// Base of every error the console shows in the error box. The message is UTF-8.
class EVeltorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failed conversion of operator text.
class EConvertError : public EVeltorError {
 public:
  using EVeltorError::EVeltorError;
};

}  // namespace veltor
