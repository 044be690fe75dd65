#pragma once
// ovra-render's own errors: a usage or input error with the message for the
// user and the tool's exit status.

#include <string>

namespace ovra::render {

// A usage or input error: message for the user, non-zero exit.
struct Failure {
  std::string message;
  int exitCode = 1;
};

}  // namespace ovra::render
