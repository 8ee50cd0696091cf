/*
 * Checks that known_folders takes the profile from HOME and the two app-data folders from
 * XDG_CONFIG_HOME and XDG_DATA_HOME. When those are unset or empty, it falls back to HOME/.config
 * and HOME/.local/share, and it fails when any of these values is relative. Also checks that
 * current_executable_path names the running test binary.
 */
#include "platform/folders.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "scoped_env.h"

namespace vekagent::platform {
namespace {

using testing::ScopedEnv;

TEST(KnownFolders, FollowHomeAndXdgVariables) {
  ScopedEnv env;
  env.set("HOME", "/home/agent");
  // Passing nullptr unsets the variable, so the roaming folder falls back to HOME's .config.
  env.set("XDG_CONFIG_HOME", nullptr);
  env.set("XDG_DATA_HOME", "/data");
  const auto folders = known_folders();
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->profile, "/home/agent");
  EXPECT_EQ(folders->roaming_app_data, "/home/agent/.config");
  EXPECT_EQ(folders->local_app_data, "/data");
}

TEST(KnownFolders, EmptyXdgVariablesCountAsUnset) {
  ScopedEnv env;
  env.set("HOME", "/home/agent");
  env.set("XDG_CONFIG_HOME", "");
  env.set("XDG_DATA_HOME", "");
  const auto folders = known_folders();
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->roaming_app_data, "/home/agent/.config");
  EXPECT_EQ(folders->local_app_data, "/home/agent/.local/share");
}

TEST(KnownFolders, RelativeLocationsCannotBeObtained) {
  ScopedEnv env;
  env.set("HOME", "/home/agent");
  env.set("XDG_DATA_HOME", "relative");
  EXPECT_FALSE(known_folders());
  // XDG_DATA_HOME is unset here so that only the relative HOME can cause the second failure.
  env.set("XDG_DATA_HOME", nullptr);
  env.set("HOME", "relative-home");
  EXPECT_FALSE(known_folders());
}

TEST(CurrentExecutablePath, NamesThisTestBinary) {
  const auto path = current_executable_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(), "test_platform");
}

}  // namespace
}  // namespace vekagent::platform
