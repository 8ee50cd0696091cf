#pragma once

// The display and debug forms of an error made of variants, from one description per variant.
//
// An error type describes each variant once, in a visitor that returns a VariantText:
//
//   struct Describe {
//     VariantText operator()(const MyError::Io& e) const { return wrapping("Io", "I/O Error", e.error); }
//     VariantText operator()(const MyError::Closed&) const { return bare("Closed", "Connection Closed"); }
//   };
//   std::string MyError::display() const { return variant_display(variant_, Describe{}); }
//   std::string MyError::debug() const { return variant_debug(variant_, Describe{}); }
//
// The debug form is the variant's name alone, or `Name(carried)` when the variant carries data.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/debug.h"

namespace vekagent {

struct VariantText {
  std::string_view name;
  std::string display;
  std::optional<std::string> carried_debug;  // absent for a variant that carries nothing
};

// A variant that carries nothing.
inline VariantText bare(std::string_view name, std::string display) { return {name, std::move(display), std::nullopt}; }

// A variant that holds another error: "prefix: inner display" and `Name(inner debug)`.
template <class Inner>
VariantText wrapping(std::string_view name, std::string_view prefix, const Inner& inner) {
  std::string display(prefix);
  display += ": ";
  display += inner.display();
  return {name, std::move(display), inner.debug()};
}

// A variant that holds a text of its own: "prefix: text" and `Name("text")`.
inline VariantText with_text(std::string_view name, std::string_view prefix, std::string_view text) {
  std::string display(prefix);
  display += ": ";
  display += text;
  return {name, std::move(display), debug_str(text)};
}

template <class Variant, class Describe>
std::string variant_display(const Variant& variant, Describe describe) {
  return std::visit(describe, variant).display;
}

template <class Variant, class Describe>
std::string variant_debug(const Variant& variant, Describe describe) {
  VariantText text = std::visit(describe, variant);
  if (!text.carried_debug) return std::string(text.name);
  return debug_tuple(text.name, *text.carried_debug);
}

}  // namespace vekagent
