/*
 * Formats a FileIoError as a one-line message or as a debug record, built from the path and the OS
 * error's own formats.
 */
#include "support/file_io_error.h"

#include "base/debug.h"

namespace vekagent {

std::string FileIoError::display() const { return display_path(filename) + ": " + error.display(); }

std::string FileIoError::debug() const {
  return DebugRecord("FileIoError").field("filename", debug_path(filename)).field("error", error.debug()).finish();
}

}  // namespace vekagent
