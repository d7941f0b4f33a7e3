// libFuzzer target for the ID3v1 record reader: any bytes as the end of a file. The reader must
// never read outside them, must find the record exactly when the last 128 bytes begin "TAG", and
// must copy every field from its own offset; a record it does not find leaves the tag untouched.

#include "audio/Id3v1.h"

#include <cstdlib>
#include <cstring>

using bvx::audio::Id3v1Tag;

namespace {

constexpr std::size_t kRecordBytes = 128;

void check(bool condition) {
  if (!condition) std::abort();
}

bool sameBytes(const char* field, const unsigned char* bytes, std::size_t count) {
  return std::memcmp(field, bytes, count) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that AddressSanitizer sees any read past the end.
  auto* bytes = static_cast<unsigned char*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(bytes, data, size);

  Id3v1Tag tag;
  std::memset(&tag, 0xA5, sizeof tag);
  Id3v1Tag untouched;
  std::memset(&untouched, 0xA5, sizeof untouched);

  const bool found = bvx::audio::ParseId3v1(bytes, size, &tag);
  const unsigned char* record = size >= kRecordBytes ? bytes + size - kRecordBytes : nullptr;
  check(found == (record != nullptr && std::memcmp(record, "TAG", 3) == 0));
  if (found) {
    check(sameBytes(tag.id, record, 3));
    check(sameBytes(tag.title, record + 3, 30));
    check(sameBytes(tag.artist, record + 33, 30));
    check(sameBytes(tag.album, record + 63, 30));
    check(sameBytes(tag.year, record + 93, 4));
    check(sameBytes(tag.comment, record + 97, 30));
    check(tag.genre == record[127]);
  } else {
    check(std::memcmp(&tag, &untouched, sizeof tag) == 0);
  }

  std::free(bytes);
  return 0;
}
