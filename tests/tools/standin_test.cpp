// The demo's stand-ins for the display server's tool and the Windows programs: what they
// print is read with the agent's own readers, as the agent would read it.

#include <signal.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "cli/vek_cli.h"
#include "own_children.h"
#include "support/base64.h"
#include "support/json_reader.h"
#include "temp_dir.h"
#include "vek/tool_records.h"

namespace vekagent::testing {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;

const std::string kStandIns = VEK_STANDINS_DIR;

class StandIns : public ::testing::Test {
 protected:
  Finished run(std::vector<std::string> argv, EnvironmentChanges changes = {}) {
    argv.front() = kStandIns + "/" + argv.front();
    changes["VEK_STANDIN_STATE"] = state_.path().string();
    return run_to_end(argv, changes);
  }

  // The output as a record, after the preparation the agent gives session output.
  template <class Record>
  Record read(const Finished& finished, bool session_output = false) {
    // A failed run is reported with its stderr, but the parse below still runs and throws on the
    // output.
    EXPECT_EQ(finished.status, 0) << finished.err;
    std::string text = finished.out;
    if (session_output) text = cli::rename_type_members(text);
    // Session lists go through one more step, wrap_session_list, after the member renaming, before
    // they are parsed.
    if constexpr (std::is_same_v<Record, vek::SessionList>) text = cli::wrap_session_list(text);
    auto record = json::parse<Record>(text);
    // Parse errors are thrown with the whole text, so a failing test shows what the tool printed.
    if (!record) throw std::runtime_error(record.error().display() + " in " + text);
    return *record;
  }

  // A fresh folder for each test, so tests never see each other's sessions.
  TempDir state_;
};

// Reads four bytes as one unsigned number, most significant first: bytes 00 00 01 00 give 256.
uint32_t big_endian(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string pixels;  // the decompressed scan lines
};

// Reads an 8-bit RGB PNG whole: signature, chunk checksums, header and image data.
Image decode_png(const std::string& png) {
  // Eight bytes are compared against the PNG signature. Anything shorter or different is rejected
  // before any chunk is read.
  if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) throw std::runtime_error("no PNG signature");
  Image image;
  std::string compressed;
  for (size_t at = 8; at < png.size();) {
    const uint32_t size = big_endian(png, at);
    const std::string kind = png.substr(at + 4, 4);
    const std::string data = png.substr(at + 8, size);
    const auto* checked = reinterpret_cast<const Bytef*>(png.data() + at + 4);
    // The checksum covers the 4-byte kind and the data, size + 4 bytes starting at at + 4. It is
    // compared with the 4 bytes that follow the data.
    if (crc32(0, checked, size + 4) != big_endian(png, at + 8 + size)) throw std::runtime_error("bad checksum");
    if (kind == "IHDR") {
      image.width = big_endian(data, 0);
      image.height = big_endian(data, 4);
      // Bytes 8 and 9 of the header are bit depth and colour type, and only 8 and 2 are accepted,
      // so three bytes per pixel holds below.
      if (data.substr(8, 2) != std::string("\x08\x02", 2)) throw std::runtime_error("not 8-bit RGB");
    }
    // Image data may be split over several chunks, and they are joined in order before inflating.
    if (kind == "IDAT") compressed += data;
    // Each chunk takes 12 bytes beyond its data: length, kind and checksum, four bytes each.
    at += 12 + size;
  }
  // Each scan line is one filter byte plus three bytes per pixel. A 64 by 48 image needs 48 * (1 +
  // 192) = 9264 bytes.
  image.pixels.resize(static_cast<size_t>(image.height) * (1 + 3 * image.width));
  uLongf size = image.pixels.size();
  // Inflating must both succeed and fill the buffer exactly, so data that is too short or too long
  // is rejected.
  if (uncompress(reinterpret_cast<Bytef*>(image.pixels.data()), &size,
                 reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) != Z_OK ||
      size != image.pixels.size()) {
    throw std::runtime_error("the image data does not inflate to the image's size");
  }
  return image;
}

TEST_F(StandIns, ToolCreatesListsDescribesScreenshotsAndClosesASession) {
  EXPECT_EQ(read<vek::Version>(run({"vek", "version", "--json"})), (vek::Version{2021, 0, 11123}));
  const auto endpoints = read<vek::EndpointList>(run({"vek", "list-endpoints", "--json"}));
  ASSERT_FALSE(endpoints.endpoints.empty());
  EXPECT_EQ(endpoints.endpoints.front().protocol, "http");

  TempDir files;
  write_file(files / "permissions", "bob: full\n");
  const Finished created = run({"vek", "create-session", "--owner", "bob", "--user", "bob", "--name", "Demo desk",
                                "--type", "virtual", "--permissions-file", (files / "permissions").string(),
                                "--max-concurrent-clients", "2", "--gl", "on", "--sm-version", "0.0.0", "s1"});
  ASSERT_EQ(created.status, 0) << created.err;

  // Created until the tool has shown it once, running from then on.
  const auto listed = read<vek::SessionList>(run({"vek", "list-sessions", "--json"}), true);
  ASSERT_EQ(listed.sessions.size(), 1u);
  const vek::Session& first = listed.sessions.front();
  EXPECT_EQ(first.id, "s1");
  EXPECT_EQ(first.owner, "bob");
  EXPECT_EQ(first.name, "Demo desk");
  EXPECT_EQ(first.session_type, "VIRTUAL");
  // The first listing still shows Created. The describe call after it sees Running, and both show
  // the same creation time.
  EXPECT_EQ(first.status, vek::SessionState::Created);
  EXPECT_TRUE(first.creation_time);
  const auto described = read<vek::Session>(run({"vek", "describe-session", "--json", "s1"}), true);
  EXPECT_EQ(described.status, vek::SessionState::Running);
  EXPECT_EQ(described.creation_time, first.creation_time);

  // The screenshot only has to fit within the asked bounds. Its real size is taken from the reply
  // and then checked against the PNG header.
  const auto screenshot = read<vek::SessionScreenshot>(
      run({"vek", "get-screenshot", "s1", "--max-width", "64", "--max-height", "48", "--format", "png", "--json"}));
  EXPECT_EQ(screenshot.format, "PNG");
  EXPECT_LE(screenshot.width, 64u);
  EXPECT_LE(screenshot.height, 48u);
  const auto png = base64_decode(screenshot.base64);
  ASSERT_TRUE(png);
  // Decoding checks every chunk's checksum and that the pixels inflate to exactly the declared
  // size.
  const Image image = decode_png(*png);
  EXPECT_EQ(image.width, screenshot.width);
  EXPECT_EQ(image.height, screenshot.height);

  // The permissions file is rewritten before set-permissions, so the tool reads the new contents,
  // not ones cached at creation.
  write_file(files / "permissions", "bob: view\n");
  EXPECT_EQ(run({"vek", "set-permissions", "--session", "s1", "--file", (files / "permissions").string()}).status, 0);
  EXPECT_EQ(run({"vek", "close-session", "s1", "--logout-user"}).status, 0);
  // Closing with --logout-user removes the session from the listing entirely.
  EXPECT_TRUE(read<vek::SessionList>(run({"vek", "list-sessions", "--json"}), true).sessions.empty());
}

TEST_F(StandIns, ToolFailsAsTheDisplayServerWould) {
  // Every subcommand that names a session fails the same way on an unknown one, with the same
  // stderr line, byte for byte.
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {"vek", "describe-session", "--json", "s9"},
           {"vek", "close-session", "s9"},
           {"vek", "get-screenshot", "s9", "--max-width", "64", "--max-height", "48", "--format", "png", "--json"},
           {"vek", "set-permissions", "--session", "s9", "--file", "/dev/null"}}) {
    const Finished failed = run(argv);
    EXPECT_NE(failed.status, 0) << argv[1];
    EXPECT_EQ(failed.err, "Error: session 's9' does not exist\n") << argv[1];
  }

  // Options that came with 2021 are unknown to an older tool; the rest stays the same.
  const EnvironmentChanges older = {{"VEK_STANDIN_VERSION", "2020.2.0"}};
  EXPECT_EQ(read<vek::Version>(run({"vek", "version", "--json"}, older)), (vek::Version{2020, 2, 0}));
  // The older tool's list-endpoints output, given without --json, still parses here as a list of
  // two endpoints, while passing --json makes it fail.
  EXPECT_EQ(read<vek::EndpointList>(run({"vek", "list-endpoints"}, older)).endpoints.size(), 2u);
  EXPECT_NE(run({"vek", "list-endpoints", "--json"}, older).status, 0);
  // --sm-version and --logout-user are rejected by the older tool, while the same create without
  // --sm-version succeeds.
  EXPECT_NE(run({"vek", "create-session", "--owner", "a", "--user", "a", "--sm-version", "0.0.0", "s2"}, older).status,
            0);
  ASSERT_EQ(run({"vek", "create-session", "--owner", "a", "--user", "a", "s2"}, older).status, 0);
  EXPECT_NE(run({"vek", "close-session", "s2", "--logout-user"}, older).status, 0);

  // An empty server-stopped file in the state folder makes every command fail with status 1, as
  // when the service is down.
  write_file(state_ / "server-stopped", "");
  const Finished stopped = run({"vek", "list-sessions", "--json"});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_THAT(stopped.err, HasSubstr("vekserver service is not running"));
}

// The agent runs a report's list-sessions while requests create and close sessions.
TEST_F(StandIns, ToolLosesNoSessionToCommandsRunAtTheSameTime) {
  // Ten creates and ten listings are all started before any is waited for, so they run against the
  // one state folder at once.
  std::vector<std::unique_ptr<ChildProcess>> running;
  for (int i = 0; i < 10; ++i) {
    running.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{kStandIns + "/vek", "create-session", "--owner", "bob", "--user", "bob",
                                 "s" + std::to_string(i)},
        EnvironmentChanges{{"VEK_STANDIN_STATE", state_.path().string()}}));
    running.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{kStandIns + "/vek", "list-sessions",
                                                                              "--json"},
                                                     EnvironmentChanges{{"VEK_STANDIN_STATE", state_.path().string()}}));
  }
  // Any child that fails, for instance on a state file being written at that moment, shows its
  // stderr here.
  for (auto& child : running) EXPECT_EQ(child->wait(), 0) << child->err();
  // All ten sessions must survive. A listing that rewrote the state from an old read would lose
  // some of them.
  EXPECT_EQ(read<vek::SessionList>(run({"vek", "list-sessions", "--json"}), true).sessions.size(), 10u);
}

// A subcommand the delays table names as hanging runs until it is killed; the others answer.
TEST_F(StandIns, ToolHangsWhereTheDelaysTableSays) {
  // Only get-screenshot hangs, and list-sessions has a zero delay, so it must still answer while
  // the other process hangs.
  write_file(state_.path() / "delays.json", R"({"get-screenshot": "hang", "list-sessions": 0})");
  ChildProcess hanging({kStandIns + "/vek", "get-screenshot", "s1", "--max-width", "8", "--max-height", "8",
                        "--format", "png", "--json"},
                       {{"VEK_STANDIN_STATE", state_.path().string()}});
  EXPECT_EQ(run({"vek", "list-sessions", "--json"}).status, 0);
  // The message on stderr is the sign that the tool has reached its hang, so the checks below
  // don't race its start.
  ASSERT_TRUE(eventually([&] { return !hanging.err().empty(); }));
  EXPECT_EQ(hanging.err(), "vek (stand-in): get-screenshot hangs, as delays.json in the state folder asks\n");
  EXPECT_TRUE(hanging.running());
  hanging.send_signal(SIGKILL);
  // The expected status for a child killed by SIGKILL is 128 plus the signal number.
  EXPECT_EQ(hanging.wait(), 128 + SIGKILL);
  // A hanging tool writes nothing to stdout, so a killed call gives the agent no partial output.
  EXPECT_EQ(hanging.out(), "");
}

// A tool that hangs with a helper leaves the helper's pid beside its own: the helper is its
// child, in its process group, and holds its output.
TEST_F(StandIns, ToolHangsWithAHelperWhereTheDelaysTableSays) {
  write_file(state_.path() / "delays.json", R"({"get-screenshot": "hang-with-helper"})");
  ChildProcess hanging({kStandIns + "/vek", "get-screenshot", "s1", "--max-width", "8", "--max-height", "8",
                        "--format", "png", "--json"},
                       {{"VEK_STANDIN_STATE", state_.path().string()}});
  ASSERT_TRUE(eventually([&] { return !hanging.err().empty(); }));
  EXPECT_EQ(hanging.err(), "vek (stand-in): get-screenshot hangs, as delays.json in the state folder asks\n");
  int tool = 0;
  int helper = 0;
  // The helpers file holds two pids, the tool's first and then the helper's.
  std::istringstream(read_file(state_.path() / "helpers")) >> tool >> helper;
  EXPECT_EQ(tool, hanging.pid());
  const auto status = process_status(helper);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->parent, hanging.pid());
  // Same process group, so signalling the group reaches the helper as well.
  EXPECT_EQ(status->process_group, process_status(hanging.pid())->process_group);
  // The helper's stdout and stderr point at the same files as the tool's, so the streams stay open
  // while the helper lives.
  for (const char* stream : {"1", "2"}) {
    EXPECT_EQ(std::filesystem::read_symlink(fmt::format("/proc/{}/fd/{}", helper, stream)),
              std::filesystem::read_symlink(fmt::format("/proc/{}/fd/{}", hanging.pid(), stream)));
  }
  ::kill(helper, SIGKILL);
  // The helper is killed first, then the tool, so no process is left behind.
  hanging.send_signal(SIGKILL);
  EXPECT_EQ(hanging.wait(), 128 + SIGKILL);
}

TEST_F(StandIns, WindowsProgramsAnswerTheAgentsQueries) {
  // The listing after the create is the step that turns the session into Running.
  ASSERT_EQ(run({"vek", "create-session", "--owner", "carol", "--user", "carol", "s1"}).status, 0);
  ASSERT_EQ(run({"vek", "list-sessions", "--json"}).status, 0);
  const Finished users = run({"powershell", "/C", "quser"});
  EXPECT_EQ(users.status, 0);
  EXPECT_THAT(users.out, HasSubstr("\r\n>administrator "));
  EXPECT_THAT(users.out, HasSubstr("\r\n carol "));

  const Finished version =
      run({"powershell", "/C", "Get-CimInstance -ClassName win32_OperatingSystem | select Version | ConvertTo-JSON"});
  EXPECT_THAT(version.out, HasSubstr("\"Version\": \"10.0.20348\""));
  const Finished product = run(
      {"powershell", "/C", "Get-CimInstance -ClassName win32_ComputerSystemProduct | select UUID | ConvertTo-JSON"});
  EXPECT_THAT(product.out, HasSubstr("\"UUID\""));
  const Finished adapters = run({"powershell", "/C",
                                 "Get-CimInstance -ClassName win32_VideoController | select AdapterCompatibility, Name "
                                 "| ConvertTo-JSON"});
  EXPECT_THAT(adapters.out, HasSubstr("\"AdapterCompatibility\": \"(Standard display types)\""));

  const Finished lookup = run({"cmd", "/C", "nslookup 10.0.0.5"});
  EXPECT_EQ(lookup.status, 0);
  // The reverse lookup must give a host name under the demo's internal domain and echo the asked
  // address, each line ending in CRLF.
  EXPECT_THAT(lookup.out, ContainsRegex("\r\nName: +[^ \r]+\\.vek-demo\\.internal\r\nAddress: +10\\.0\\.0\\.5\r\n"));
  EXPECT_EQ(run({"cmd", "/C", "logoff console"}).status, 0);

  // Deleting a task that was never created fails with status 1 and the system's "cannot find the
  // file" text.
  const Finished missing = run({"schtasks.exe", "/Delete", "/TN", "VEKSM_Autorun", "/F"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("The system cannot find the file specified"));
  // A task that has been created can then be deleted, with status 0.
  EXPECT_EQ(run({"schtasks.exe", "/Create", "/SC", "ONLOGON", "/TN", "VEKSM_Cleanup", "/TR",
                 "powershell -WindowStyle Hidden -File \"C:\\\\scripts\\\\cleanup.ps1\"", "/RU", "SYSTEM", "/F"})
                .status,
            0);
  EXPECT_EQ(run({"schtasks.exe", "/Delete", "/TN", "VEKSM_Cleanup", "/F"}).status, 0);
}

}  // namespace
}  // namespace vekagent::testing
