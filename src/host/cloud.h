#pragma once

// The host's cloud identity and DNS name, as far as they can be read from texts: the product
// record of the management query, the metadata service's identity document and the output of
// `nslookup`.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "support/json_reader.h"
#include "support/json_record.h"

namespace vekagent::host {

// The cloud instance identity; read under the document's own keys too.
struct KivInfo {
  std::optional<std::string> kd4_instance_type;
  std::optional<std::string> kd4_instance_id;
  std::optional<std::string> kiv_region;
  std::optional<std::string> kd4_image_id;
  friend bool operator==(const KivInfo&, const KivInfo&) = default;
};
constexpr auto json_shape(std::type_identity<KivInfo>) {
  using R = KivInfo;
  return json::shape<R>("KivInfo", json::member("kd4_instance_type", &R::kd4_instance_type).also_read_as("instanceType"),
                        json::member("kd4_instance_id", &R::kd4_instance_id).also_read_as("instanceId"),
                        json::member("kiv_region", &R::kiv_region).also_read_as("region"),
                        json::member("kd4_image_id", &R::kd4_image_id).also_read_as("imageId"));
}

Result<KivInfo, json::JsonError> parse_kiv_info(std::string_view document);

// Whether the product record that the management query printed ({"UUID": "…"}) names an
// instance of the cloud's compute service: its UUID, lower-cased, holds "kd4".
bool names_kd4_product(std::string_view output);

// The operating system's version from the management query's record ({"Version": "…"}).
std::optional<std::string> read_os_version(std::string_view output);

// The host's name from `nslookup` output: the line "Name:" followed by the name. Output
// without such a line is logged at WARN and gives nothing.
std::optional<std::string> dns_name_from_nslookup(std::string_view output);

}  // namespace vekagent::host
