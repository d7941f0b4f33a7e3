#pragma once
// The APEv2 tag format without files or Qt: finding and checking a tag at the end of a byte
// source, coding a tag, and planning the writes that replace one. TAPEv2Tag (APEv2Tag.h) runs these
// over real files; the fuzz target runs them over memory.
//
// Threads: plain functions over the objects they are given; any thread.
//
// Layout of a tag (all numbers 32-bit little-endian):
//   header (32 bytes, APEv2 only, optional): "APETAGEX", version, size, item count, flags, 8 zeros
//   items: value size, item flags, key (printable ASCII, 2-255 bytes), NUL, value bytes
//   footer (32 bytes): as the header; "size" counts the items and the footer, not the header
// The tag ends the file, or stands right before a 128-byte ID3v1 tag ("TAG") that ends it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bvx::apetag {

constexpr std::size_t kHeaderBytes = 32;
constexpr std::size_t kId3v1Bytes = 128;
constexpr std::uint32_t kVersion1 = 1000;
constexpr std::uint32_t kVersion2 = 2000;
// Header/footer flags.
constexpr std::uint32_t kTagHasHeader = 0x80000000u;
constexpr std::uint32_t kTagHasNoFooter = 0x40000000u;
constexpr std::uint32_t kTagIsHeader = 0x20000000u;
// A bigger tag is refused as broken rather than read into memory; real tags with cover art stay
// far below it.
constexpr std::uint32_t kMaxTagBytes = 64u * 1024u * 1024u;
// The smallest item: value size, flags, a 2-byte key and its NUL.
constexpr std::uint32_t kMinItemBytes = 4 + 4 + 2 + 1;

struct Item {
  std::string key;
  std::string value;
  std::uint32_t flags = 0;

  bool operator==(const Item&) const = default;
};

// Random access to the bytes of a file or a buffer.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::int64_t size() const = 0;
  // Reads exactly `length` bytes at `offset`; false when they are not all there.
  virtual bool readAt(std::int64_t offset, void* buffer, std::size_t length) const = 0;
};

class MemorySource final : public ByteSource {
 public:
  MemorySource(const void* data, std::size_t length)
      : FData(static_cast<const unsigned char*>(data)), FLength(length) {}
  std::int64_t size() const override { return static_cast<std::int64_t>(FLength); }
  bool readAt(std::int64_t offset, void* buffer, std::size_t length) const override;

 private:
  const unsigned char* FData;
  std::size_t FLength;
};

enum class FindResult { Found, NoTag, Broken, ReadError };

// Where the tag and the ID3v1 tag lie in the source.
struct TagLocation {
  std::int64_t fileBytes = 0;
  // Where the audio ends: the tag's first byte (its header when it has one); without a valid tag,
  // the ID3v1 tag's first byte or the end of the source.
  std::int64_t audioEndBytes = 0;
  std::int64_t tagEndBytes = 0;       // one past the footer (= audioEndBytes without a tag)
  std::int64_t id3v1StartBytes = -1;  // -1 without an ID3v1 tag
  std::uint32_t version = 0;
  std::uint32_t itemCount = 0;
  bool hasHeader = false;
};

// Finds the tag at the end of the source and reads its items. Found: `items` holds them, in tag
// order; items of an APEv1 tag come with flags 0 (text). Broken: a footer is there but the tag does
// not add up (sizes past the start of the source or its own end, a count the bytes cannot hold, a
// header that does not match the footer, a key or value without its end); nothing past the
// source's bytes is ever read. `location` is filled in every case but ReadError.
FindResult FindTag(const ByteSource& source, TagLocation& location, std::vector<Item>& items);

// True for a key the format allows: 2 to 255 bytes of 0x20..0x7E, and not "ID3", "TAG", "OggS" or
// "MP+" (in any case).
bool IsValidKey(std::string_view key);

// Codes a version 2000 tag with header and footer; empty for no items.
std::string BuildTag(const std::vector<Item>& items);

// One write of a save: `bytes` at `offsetBytes`, then, when `syncAfter`, a flush to the disk
// before the next write.
struct SaveStep {
  std::int64_t offsetBytes = 0;
  std::string bytes;
  bool syncAfter = false;
};

// The writes that replace the tag at the end of a file, in the order they must reach the disk,
// then a cut of the file to `finalBytes` once every step is on the disk. Nothing before
// `audioEndBytes` is ever written. The order is chosen so that a save cut off after any byte
// leaves the old tag, or no valid tag, to be found, never a mix: the new footer is written last,
// after the ID3v1 copy, with its preamble last of all, and when the new footer lands where the old
// one stands, the old footer is first made unreadable. An ID3v1 tag that has to move is first
// copied past the old end of the file and flushed, before any byte of its old place is
// overwritten, so one whole copy of it exists at every moment. `peakBytes`: the length the file
// reaches during the save (at least its old length), which the writer reserves before the first
// write. `unchanged`: the file already holds exactly this tag; nothing to do.
struct SavePlan {
  std::vector<SaveStep> steps;
  std::int64_t audioEndBytes = 0;
  std::int64_t oldBytes = 0;
  std::int64_t peakBytes = 0;
  std::int64_t finalBytes = 0;
  bool unchanged = false;
};

// Plans the save of `items` into the source's file. A broken tag is kept as part of the audio
// (it cannot be told from audio with certainty) and the new tag goes after it. False on a read
// error.
bool PlanSave(const ByteSource& source, const std::vector<Item>& items, SavePlan& plan);

}  // namespace bvx::apetag
