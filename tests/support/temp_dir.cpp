/*
 * Implements the self-removing temporary folder and the whole-file read and write helpers for
 * tests. The constructor claims a randomly named folder under the system's temporary folder, and
 * the destructor restores owner access to it and removes the tree.
 */
#include "temp_dir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vekagent::testing {

TempDir::TempDir() {
  // A fresh name until one is free: creating the folder is what claims it.
  std::random_device random;
  // create_directory returns false when the name is already taken, so a clash simply tries two
  // fresh random numbers; after 100 failed attempts the constructor throws.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate =
        std::filesystem::temp_directory_path() / ("vek-test-" + std::to_string(random()) + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Owner access is added back to the top folder first, so a test that made it read-only does not
  // stop remove_all; every error lands in `ignored`, so the destructor does not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // The stream's state is checked only after the write, so both a failed open and a failed write
  // end in the same exception.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace vekagent::testing
