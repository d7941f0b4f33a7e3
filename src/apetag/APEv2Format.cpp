#include "apetag/APEv2Format.h"

#include <algorithm>
#include <cstring>

namespace bvx::apetag {

namespace {

constexpr char kPreamble[8] = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};

std::uint32_t readU32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) |
         (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void appendU32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The fields of a 32-byte header or footer.
struct Block {
  std::uint32_t version = 0;
  std::uint32_t sizeBytes = 0;
  std::uint32_t itemCount = 0;
  std::uint32_t flags = 0;
};

// Reads the block at `offset`; false when the bytes are not there or lack the preamble.
bool readBlock(const ByteSource& source, std::int64_t offset, Block& block, bool& readFailed) {
  unsigned char bytes[kHeaderBytes];
  if (offset < 0 || offset + static_cast<std::int64_t>(kHeaderBytes) > source.size()) return false;
  if (!source.readAt(offset, bytes, sizeof bytes)) {
    readFailed = true;
    return false;
  }
  if (std::memcmp(bytes, kPreamble, sizeof kPreamble) != 0) return false;
  block.version = readU32(bytes + 8);
  block.sizeBytes = readU32(bytes + 12);
  block.itemCount = readU32(bytes + 16);
  block.flags = readU32(bytes + 20);
  return true;
}

bool isHeaderOf(const Block& header, const Block& footer) {
  return (header.flags & kTagIsHeader) != 0 && header.version == footer.version &&
         header.sizeBytes == footer.sizeBytes && header.itemCount == footer.itemCount;
}

// Reads `count` items from the bytes between header and footer. Bytes left over after the last
// item are allowed (some writers pad); an item that runs past the end is not.
bool parseItems(const std::string& bytes, std::uint32_t count, std::uint32_t version,
                std::vector<Item>& items) {
  const std::size_t end = bytes.size();
  std::size_t pos = 0;
  items.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (end - pos < 8) return false;
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
    const std::uint32_t valueBytes = readU32(raw);
    std::uint32_t flags = readU32(raw + 4);
    pos += 8;
    const std::size_t keyLimit = std::min(end, pos + 256);
    const auto nul = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                               bytes.begin() + static_cast<std::ptrdiff_t>(keyLimit), '\0');
    if (nul == bytes.begin() + static_cast<std::ptrdiff_t>(keyLimit)) return false;
    const std::size_t nulPos = static_cast<std::size_t>(nul - bytes.begin());
    std::string key = bytes.substr(pos, nulPos - pos);
    if (key.size() < 2 || key.size() > 255) return false;
    for (const char c : key)
      if (c < 0x20 || c > 0x7E) return false;
    pos = nulPos + 1;
    if (valueBytes > end - pos) return false;
    if (version == kVersion1) {
      flags = 0;  // APEv1 items are text and carry no meaningful flags
    } else if ((flags & 0x6u) == 0x6u) {
      return false;  // the fourth value kind is reserved
    }
    items.push_back(Item{std::move(key), bytes.substr(pos, valueBytes), flags});
    pos += valueBytes;
  }
  return true;
}

}  // namespace

bool MemorySource::readAt(std::int64_t offset, void* buffer, std::size_t length) const {
  if (offset < 0 || static_cast<std::uint64_t>(offset) > FLength ||
      length > FLength - static_cast<std::size_t>(offset))
    return false;
  if (length > 0) std::memcpy(buffer, FData + offset, length);
  return true;
}

FindResult FindTag(const ByteSource& source, TagLocation& location, std::vector<Item>& items) {
  items.clear();
  location = TagLocation{};
  const std::int64_t fileBytes = source.size();
  if (fileBytes < 0) return FindResult::ReadError;
  location.fileBytes = fileBytes;
  location.audioEndBytes = fileBytes;
  location.tagEndBytes = fileBytes;

  bool readFailed = false;
  Block footer;
  std::int64_t footerAt = fileBytes - static_cast<std::int64_t>(kHeaderBytes);
  bool haveFooter = readBlock(source, footerAt, footer, readFailed);
  if (!haveFooter && !readFailed && fileBytes >= static_cast<std::int64_t>(kId3v1Bytes)) {
    char marker[3];
    const std::int64_t id3At = fileBytes - static_cast<std::int64_t>(kId3v1Bytes);
    if (!source.readAt(id3At, marker, sizeof marker)) return FindResult::ReadError;
    if (std::memcmp(marker, "TAG", 3) == 0) {
      location.id3v1StartBytes = id3At;
      location.audioEndBytes = id3At;
      location.tagEndBytes = id3At;
      footerAt = id3At - static_cast<std::int64_t>(kHeaderBytes);
      haveFooter = readBlock(source, footerAt, footer, readFailed);
    }
  }
  if (readFailed) return FindResult::ReadError;
  if (!haveFooter) return FindResult::NoTag;

  const std::int64_t footerEnd = footerAt + static_cast<std::int64_t>(kHeaderBytes);
  if (footer.version != kVersion1 && footer.version != kVersion2) return FindResult::Broken;
  if ((footer.flags & kTagIsHeader) != 0) return FindResult::Broken;
  if (footer.sizeBytes < kHeaderBytes || footer.sizeBytes > kMaxTagBytes ||
      static_cast<std::int64_t>(footer.sizeBytes) > footerEnd)
    return FindResult::Broken;
  const std::uint32_t itemBytes = footer.sizeBytes - static_cast<std::uint32_t>(kHeaderBytes);
  if (footer.itemCount > itemBytes / kMinItemBytes) return FindResult::Broken;
  const std::int64_t itemsAt = footerEnd - footer.sizeBytes;

  bool hasHeader = false;
  if (footer.version == kVersion2) {
    Block header;
    const bool headerThere =
        readBlock(source, itemsAt - static_cast<std::int64_t>(kHeaderBytes), header, readFailed);
    if (readFailed) return FindResult::ReadError;
    if ((footer.flags & kTagHasHeader) != 0) {
      // The footer promises a header: a tag without it, or with one that disagrees, is not
      // trusted (it is what a save cut off half-way leaves behind).
      if (!headerThere || !isHeaderOf(header, footer)) return FindResult::Broken;
      hasHeader = true;
    } else {
      // Some writers leave the flag unset; a matching header right before the items is still
      // part of the tag and is replaced with it.
      hasHeader = headerThere && isHeaderOf(header, footer);
    }
  }

  std::string bytes(itemBytes, '\0');
  if (itemBytes > 0 && !source.readAt(itemsAt, bytes.data(), itemBytes)) return FindResult::ReadError;
  if (!parseItems(bytes, footer.itemCount, footer.version, items)) {
    items.clear();
    return FindResult::Broken;
  }

  location.audioEndBytes = itemsAt - (hasHeader ? static_cast<std::int64_t>(kHeaderBytes) : 0);
  location.tagEndBytes = footerEnd;
  location.version = footer.version;
  location.itemCount = footer.itemCount;
  location.hasHeader = hasHeader;
  return FindResult::Found;
}

bool IsValidKey(std::string_view key) {
  if (key.size() < 2 || key.size() > 255) return false;
  for (const char c : key)
    if (c < 0x20 || c > 0x7E) return false;
  std::string upper(key);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper != "ID3" && upper != "TAG" && upper != "OGGS" && upper != "MP+";
}

namespace {

void appendBlock(std::string& out, std::uint32_t sizeBytes, std::uint32_t count,
                 std::uint32_t flags) {
  out.append(kPreamble, sizeof kPreamble);
  appendU32(out, kVersion2);
  appendU32(out, sizeBytes);
  appendU32(out, count);
  appendU32(out, flags);
  out.append(8, '\0');
}

}  // namespace

std::string BuildTag(const std::vector<Item>& items) {
  if (items.empty()) return {};
  std::string body;
  for (const Item& item : items) {
    appendU32(body, static_cast<std::uint32_t>(item.value.size()));
    appendU32(body, item.flags);
    body.append(item.key);
    body.push_back('\0');
    body.append(item.value);
  }
  const auto sizeBytes = static_cast<std::uint32_t>(body.size() + kHeaderBytes);
  const auto count = static_cast<std::uint32_t>(items.size());
  std::string tag;
  tag.reserve(body.size() + 2 * kHeaderBytes);
  appendBlock(tag, sizeBytes, count, kTagHasHeader | kTagIsHeader);
  tag.append(body);
  appendBlock(tag, sizeBytes, count, kTagHasHeader);
  return tag;
}

bool PlanSave(const ByteSource& source, const std::vector<Item>& items, SavePlan& plan) {
  plan = SavePlan{};
  TagLocation location;
  std::vector<Item> oldItems;
  const FindResult found = FindTag(source, location, oldItems);
  if (found == FindResult::ReadError) return false;

  std::string id3v1;
  if (location.id3v1StartBytes >= 0) {
    id3v1.resize(kId3v1Bytes);
    if (!source.readAt(location.id3v1StartBytes, id3v1.data(), kId3v1Bytes)) return false;
  }
  const std::string tag = BuildTag(items);
  const std::int64_t start = location.audioEndBytes;
  const auto tagBytes = static_cast<std::int64_t>(tag.size());
  plan.audioEndBytes = start;
  plan.oldBytes = location.fileBytes;
  plan.peakBytes = location.fileBytes;
  plan.finalBytes = start + tagBytes + static_cast<std::int64_t>(id3v1.size());

  const std::string wanted = tag + id3v1;
  if (plan.finalBytes == location.fileBytes) {
    std::string present(wanted.size(), '\0');
    if (!wanted.empty() && !source.readAt(start, present.data(), present.size())) return false;
    if (present == wanted) {
      plan.unchanged = true;
      return true;
    }
  }

  // Where the ID3v1 tag ends up, and whether it is there already.
  const std::int64_t id3At = start + tagBytes;
  bool id3InPlace = id3v1.empty() || id3At == location.id3v1StartBytes;
  if (!id3InPlace) {
    // It moves: a copy goes past the old end first and reaches the disk before the tag's writes
    // reach its old place. When its new place lies past the old end, that copy is the final one;
    // otherwise a spare copy stands clear of both its old and its new place until the final cut.
    if (id3At >= location.fileBytes) {
      plan.steps.push_back({id3At, id3v1, true});
      id3InPlace = true;
    } else {
      const std::int64_t spareAt = std::max(location.fileBytes, id3At + static_cast<std::int64_t>(kId3v1Bytes));
      plan.steps.push_back({spareAt, id3v1, true});
    }
  }

  if (!tag.empty()) {
    const std::int64_t footerAt = start + tagBytes - static_cast<std::int64_t>(kHeaderBytes);
    if (found == FindResult::Found && location.tagEndBytes == start + tagBytes) {
      // The old footer stands where the new one will: while the items are rewritten under it, it
      // would vouch for a mix of old and new bytes. Make it unreadable on the disk first.
      plan.steps.push_back({footerAt, std::string(sizeof kPreamble, '\0'), true});
    }
    plan.steps.push_back({start, tag.substr(0, tag.size() - kHeaderBytes), false});
    if (!id3InPlace) plan.steps.push_back({id3At, id3v1, false});
    // The footer's preamble goes last: a footer cut off half-way must not look like one, even where
    // the bytes it lands on happen to complete its fields.
    const std::string footer = tag.substr(tag.size() - kHeaderBytes);
    plan.steps.push_back({footerAt + static_cast<std::int64_t>(sizeof kPreamble),
                          footer.substr(sizeof kPreamble), false});
    plan.steps.push_back({footerAt, footer.substr(0, sizeof kPreamble), false});
  } else if (!id3InPlace) {
    plan.steps.push_back({id3At, id3v1, false});
  }
  for (const SaveStep& step : plan.steps) {
    plan.peakBytes = std::max(plan.peakBytes, step.offsetBytes + static_cast<std::int64_t>(step.bytes.size()));
  }
  return true;
}

}  // namespace bvx::apetag
