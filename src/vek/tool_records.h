/*
 * Declares the records read from the tool's JSON output. Each record is paired with a json_shape
 * overload on std::type_identity, which gives the record's name and binds each JSON key to its
 * field. Sessions reuse the shape and member rules of session.h.
 */
#pragma once

// Records the display server's tool prints as JSON: its version, its endpoints, its session
// list and a screenshot. Each is read from the whole text the tool printed with
// json::parse<T>(text).

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "support/json_record.h"
#include "vek/session.h"

namespace vekagent::vek {

struct Version {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint32_t revision = 0;

  // "2021.0.11123"
  std::string display() const;

  friend bool operator==(const Version&, const Version&) = default;
};
// The first argument is the record's name, and each member binds a JSON key to a field; here the
// keys match the field names.
constexpr auto json_shape(std::type_identity<Version>) {
  return json::shape<Version>("Version", json::member("major", &Version::major),
                              json::member("minor", &Version::minor), json::member("revision", &Version::revision));
}

struct Endpoint {
  std::optional<uint16_t> port;
  std::optional<uint16_t> port_udp;
  std::optional<std::string> web_url_path;
  std::optional<std::string> protocol;
  std::optional<std::string> address;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};
constexpr auto json_shape(std::type_identity<Endpoint>) {
  using R = Endpoint;
  // The JSON keys are hyphenated where the fields use underscores: "port-udp" fills port_udp.
  return json::shape<R>("Endpoint", json::member("port", &R::port), json::member("port-udp", &R::port_udp),
                        json::member("web-url-path", &R::web_url_path), json::member("protocol", &R::protocol),
                        json::member("address", &R::address));
}

struct EndpointList {
  std::vector<Endpoint> endpoints;
  friend bool operator==(const EndpointList&, const EndpointList&) = default;
};
constexpr auto json_shape(std::type_identity<EndpointList>) {
  // The array sits under the key "endpoints", so the expected output is an object rather than a
  // bare list.
  return json::shape<EndpointList>("EndpointList", json::member("endpoints", &EndpointList::endpoints));
}

struct SessionList {
  std::vector<Session> sessions;
  friend bool operator==(const SessionList&, const SessionList&) = default;
};
constexpr auto json_shape(std::type_identity<SessionList>) {
  return json::shape<SessionList>("SessionList", json::member("sessions", &SessionList::sessions));
}

// Width and height are unsigned 32-bit here, while DisplayLayout in session.h holds its sizes as
// signed 64-bit.
struct SessionScreenshot {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string format;
  std::string base64;  // the image, passed on as received
  friend bool operator==(const SessionScreenshot&, const SessionScreenshot&) = default;
};
constexpr auto json_shape(std::type_identity<SessionScreenshot>) {
  using R = SessionScreenshot;
  return json::shape<R>("SessionScreenshot", json::member("width", &R::width), json::member("height", &R::height),
                        json::member("format", &R::format), json::member("base64", &R::base64));
}

}  // namespace vekagent::vek
