// A tag file in the tags folder, read as at every tags refresh.

#include "harness.h"
#include "tags/tags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vekagent;
  static const std::filesystem::path folder = fuzz::scratch_folder();
  fuzz::write_scratch_file("site.toml", fuzz::as_text(data, size));
  const tags::TagSet tag_set = tags::read_tags(folder, 0, 1);
  // The built-in tags come last, whatever the file says.
  if (tag_set.tags.at("vek:os-family") != "windows") fuzz::property_broken("a tag file replaced a built-in tag");
  return 0;
}
