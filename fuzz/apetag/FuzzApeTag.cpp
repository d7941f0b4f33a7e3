// libFuzzer target for the APEv2 tag reader: any bytes as the end of a file. The reader must never
// read outside them, and what it accepts must survive being coded again and saved again.

#include "apetag/APEv2Format.h"

#include <cstdlib>
#include <cstring>

using namespace bvx::apetag;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The file after every step of the plan and the final cut.
std::string applyPlan(std::string file, const SavePlan& plan) {
  for (const SaveStep& step : plan.steps) {
    const auto offset = static_cast<std::size_t>(step.offsetBytes);
    if (file.size() < offset + step.bytes.size()) file.resize(offset + step.bytes.size(), '\0');
    file.replace(offset, step.bytes.size(), step.bytes);
  }
  if (static_cast<std::int64_t>(file.size()) > plan.finalBytes)
    file.resize(static_cast<std::size_t>(plan.finalBytes));
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that AddressSanitizer sees any read past the end.
  auto* bytes = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(bytes, data, size);
  const std::string file(reinterpret_cast<const char*>(bytes), size);
  MemorySource source(bytes, size);

  TagLocation location;
  std::vector<Item> items;
  const FindResult result = FindTag(source, location, items);
  check(result != FindResult::ReadError);
  check(location.audioEndBytes >= 0 && location.audioEndBytes <= static_cast<std::int64_t>(size));

  // Saving a tag keeps every byte before the audio's end and reads back as written.
  std::vector<Item> wanted = items;
  if (result != FindResult::Found || wanted.empty())
    wanted = {{"SPONIT", "1.22", 0}, {"EPONIT", "197.53", 0}, {"LENGTH", "200", 0}};
  SavePlan plan;
  check(PlanSave(source, wanted, plan));
  const std::string saved = plan.unchanged ? file : applyPlan(file, plan);
  check(saved.compare(0, static_cast<std::size_t>(plan.audioEndBytes), file, 0,
                      static_cast<std::size_t>(plan.audioEndBytes)) == 0);
  MemorySource again(saved.data(), saved.size());
  TagLocation savedLocation;
  std::vector<Item> back;
  check(FindTag(again, savedLocation, back) == FindResult::Found);
  check(back == wanted);
  check(savedLocation.audioEndBytes == plan.audioEndBytes);

  std::free(bytes);
  return 0;
}
