#include "state.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <system_error>

#include "platform/files.h"
#include "platform/random.h"

namespace vekagent::standins {
namespace {

std::filesystem::path table_file(const std::filesystem::path& folder, std::string_view name) {
  return folder / (std::string(name) + ".json");
}

// A new file of the folder for the table's next content, open for writing, readable and
// writable by its owner alone: ".NAME" and eight random letters, digits or underscores.
std::pair<std::filesystem::path, std::FILE*> new_file_for(const std::filesystem::path& folder, std::string_view name) {
  // There are 37 characters; each random byte picks one by its remainder.
  constexpr std::string_view kCharacters = "abcdefghijklmnopqrstuvwxyz0123456789_";
  for (int attempt = 0;; ++attempt) {
    std::array<std::byte, 8> random{};
    platform::fill_random(random);
    std::string file_name = "." + std::string(name);
    for (const std::byte b : random) file_name += kCharacters[std::to_integer<size_t>(b) % kCharacters.size()];
    const auto path = folder / file_name;
    auto file = platform::create_new_file(path, /*owner_only=*/true);
    if (file) return {path, *file};
    // Allows up to 101 tries while names collide; any other failure ends at once.
    if (file.error().kind() != ErrorKind::AlreadyExists || attempt == 100) {
      throw std::runtime_error("cannot create " + path.string() + ": " + file.error().display());
    }
  }
}

}  // namespace

std::filesystem::path state_folder() {
  const auto variable = system::environment("VEK_STANDIN_STATE");
  // An empty variable counts as unset.
  const auto folder =
      variable && !variable->empty() ? system::file_path(*variable) : system::program_folder() / "vek-state";
  // Creating the folder is no error when it already exists.
  std::filesystem::create_directories(folder);
  return folder;
}

LockedTable::LockedTable(std::string_view name)
    : folder_(state_folder()), name_(name), lock_(folder_ / "lock"), table_(Json::Object()) {
  try {
    // A table with no file yet starts as the empty object set above; other read errors and
    // malformed JSON pass on to the caller.
    table_ = Json::parse(read_file(table_file(folder_, name_)));
  } catch (const std::system_error& error) {
    if (error.code() != std::errc::no_such_file_or_directory) throw;
  }
  if (!table_.is<Json::Object>()) throw JsonTypeError(name_ + ".json holds no JSON object");
  // The dump is compact with sorted keys, so that reordered keys alone do not count as a change.
  before_ = table_.dump(-1, /*sort_keys=*/true);
}

void LockedTable::save() {
  // Nothing is written for an unchanged table, as when a caller only reads.
  if (table_.dump(-1, /*sort_keys=*/true) == before_) return;
  const auto [path, file] = new_file_for(folder_, name_);
  const std::string text = table_.dump(2);
  // A short write or a failing close is reported with errno, after the file has been closed either
  // way.
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written)
    throw std::system_error(errno, std::generic_category(), "writing " + path.string());
  // The new content reaches NAME.json only through this rename, so any failure before it leaves
  // the old file as it was.
  if (auto renamed = platform::rename_over(path, table_file(folder_, name_)); !renamed) {
    throw std::runtime_error("cannot replace " + name_ + ".json: " + renamed.error().display());
  }
}

bool server_stopped() {
  std::error_code error;
  // The error_code form makes a folder that cannot be checked count as a running server instead of
  // throwing.
  return std::filesystem::exists(state_folder() / "server-stopped", error);
}

void append_line(std::string_view file_name, std::string_view line) {
  const auto path = state_folder() / file_name;
  // Opened for appending, so each call's line goes at the file's end.
  std::FILE* file = system::open_file(path, "ab");
  if (file == nullptr) throw std::system_error(errno, std::generic_category(), "opening " + path.string());
  const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
  if (std::fclose(file) != 0 || !written)
    throw std::system_error(errno, std::generic_category(), "writing " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::FILE* file = system::open_file(path, "rb");
  if (file == nullptr) {
    // Windows refuses to open a folder as a file; Linux opens it, and reading fails with EISDIR.
    const int error = errno;
    std::error_code ignored;
    throw std::system_error(std::filesystem::is_directory(path, ignored) ? EISDIR : error, std::generic_category());
  }
  // Closes the file on every return and throw below.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
  std::string bytes;
  std::array<char, 65536> buffer{};
  for (;;) {
    const size_t count = std::fread(buffer.data(), 1, buffer.size(), file);
    bytes.append(buffer.data(), count);
    // A short read means end of file or an error; ferror below tells which.
    if (count < buffer.size()) break;
  }
  if (std::ferror(file)) throw std::system_error(errno, std::generic_category());
  return bytes;
}

}  // namespace vekagent::standins
