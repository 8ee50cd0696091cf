// The Internet Settings as the registry keeps them, read from a key of the test's own.

#include <gtest/gtest.h>

#include "platform/proxy_settings.h"
#include "registry_key.h"

namespace vekagent::platform {
namespace {

using testing::ScopedRegistryKey;

TEST(ProxySettings, TheThreeValuesAsTheRegistryKeepsThem) {
  {
    const ScopedRegistryKey key;
    key.set_number("ProxyEnable", 1);
    key.set_text("ProxyServer", "http=web.lan:8080;https=secure.lan:8443");
    key.set_text("ProxyOverride", "*.corp;<local>");
    EXPECT_EQ(read_proxy_settings(key.path()),
              (ProxySettings{true, "http=web.lan:8080;https=secure.lan:8443", "*.corp;<local>"}));
  }
  {
    // Any number but 0 turns them on.
    const ScopedRegistryKey key;
    key.set_number("ProxyEnable", 2);
    key.set_text("ProxyServer", "proxy.lan:3128");
    EXPECT_EQ(read_proxy_settings(key.path()), (ProxySettings{true, "proxy.lan:3128", ""}));
  }
  {
    const ScopedRegistryKey key;
    key.set_number("ProxyEnable", 0);
    key.set_text("ProxyServer", "proxy.lan:3128");
    EXPECT_EQ(read_proxy_settings(key.path()), (ProxySettings{false, "proxy.lan:3128", ""}));
  }
  {
    // Values of another type count as not set.
    const ScopedRegistryKey key;
    key.set_text("ProxyEnable", "1");
    key.set_number("ProxyServer", 3128);
    key.set_number("ProxyOverride", 1);
    EXPECT_EQ(read_proxy_settings(key.path()), ProxySettings{});
  }
  {
    const ScopedRegistryKey key;
    EXPECT_EQ(read_proxy_settings(key.path()), ProxySettings{});
  }
  EXPECT_EQ(read_proxy_settings("Software\\VekTests\\no such key"), ProxySettings{});
}

}  // namespace
}  // namespace vekagent::platform
