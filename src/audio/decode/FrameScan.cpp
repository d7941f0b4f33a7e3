#include "audio/decode/FrameScan.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace bvx::audio::scan {

namespace {

// kbps by [MPEG-1?][layer 1..3][index]
constexpr short kBitrates[2][3][16] = {
    {// MPEG-2 and 2.5
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    {// MPEG-1
     {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}}};

constexpr int kMpegRates[3] = {44100, 48000, 32000};
constexpr int kAdtsRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};

std::uint32_t be32(const unsigned char* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

bool parseMpegHeader(const unsigned char* p, int available, FrameHeader* h) {
  if (available < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  const int version = (p[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
  const int layerBits = (p[1] >> 1) & 3;
  const int bitrateIndex = p[2] >> 4;
  const int rateIndex = (p[2] >> 2) & 3;
  if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
    return false;  // free-format streams are left to the generic demuxer
  const int layer = 4 - layerBits;
  const bool mpeg1 = version == 3;
  int rate = kMpegRates[rateIndex];
  if (version == 2) rate /= 2;
  if (version == 0) rate /= 4;
  const int bitrate = kBitrates[mpeg1 ? 1 : 0][layer - 1][bitrateIndex] * 1000;
  const int padding = (p[2] >> 1) & 1;
  const bool mono = (p[3] >> 6) == 3;
  if (layer == 1) {
    h->frameBytes = (12 * bitrate / rate + padding) * 4;
    h->samples = 384;
  } else if (layer == 2 || mpeg1) {
    h->frameBytes = 144 * bitrate / rate + padding;
    h->samples = 1152;
  } else {
    h->frameBytes = 72 * bitrate / rate + padding;
    h->samples = 576;
  }
  h->sampleRate = rate;
  h->channels = mono ? 1 : 2;
  h->streamKey = (static_cast<std::uint32_t>(p[1]) & 0x1E) << 8 | (rateIndex << 2) | (mono ? 1 : 0);
  const bool crc = (p[1] & 1) == 0;
  h->sideInfoBytes = layer == 3 ? (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17)) + (crc ? 2 : 0) : 0;
  return h->frameBytes >= 4;
}

bool parseAdtsHeader(const unsigned char* p, int available, FrameHeader* h) {
  if (available < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return false;
  const int profile = p[2] >> 6;
  const int rateIndex = (p[2] >> 2) & 0xF;
  if (rateIndex > 12) return false;
  const int channelConfig = ((p[2] & 1) << 2) | (p[3] >> 6);
  const int frameBytes = ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5);
  const int headerBytes = (p[1] & 1) ? 7 : 9;
  if (frameBytes < headerBytes) return false;
  h->frameBytes = frameBytes;
  h->samples = ((p[6] & 3) + 1) * 1024;
  h->sampleRate = kAdtsRates[rateIndex];
  h->channels = channelConfig == 7 ? 8 : channelConfig;
  h->streamKey = static_cast<std::uint32_t>((profile << 8) | (rateIndex << 3) | channelConfig);
  h->sideInfoBytes = 0;
  return true;
}

bool parseHeader(FrameKind kind, const unsigned char* p, int available, FrameHeader* header) {
  return kind == FrameKind::Mpeg ? parseMpegHeader(p, available, header)
                                 : parseAdtsHeader(p, available, header);
}

XingInfo parseXing(const unsigned char* frame, int available, const FrameHeader& header) {
  XingInfo info;
  const int at = 4 + header.sideInfoBytes;
  if (header.sideInfoBytes == 0 || available < at + 8) return info;
  // Fraunhofer's VBRI header sits at a fixed place; its frame holds no audio either.
  if (available >= 36 + 18 && std::memcmp(frame + 36, "VBRI", 4) == 0) {
    info.present = true;
    info.bytes = be32(frame + 36 + 10);
    info.frames = be32(frame + 36 + 14);
    return info;
  }
  const unsigned char* x = frame + at;
  if (std::memcmp(x, "Xing", 4) != 0 && std::memcmp(x, "Info", 4) != 0) return info;
  info.present = true;
  const std::uint32_t flags = be32(x + 4);
  int pos = at + 8;
  if (flags & 1) {
    if (available < pos + 4) return info;
    info.frames = be32(frame + pos);
    pos += 4;
  }
  if (flags & 2) {
    if (available < pos + 4) return info;
    info.bytes = be32(frame + pos);
    pos += 4;
  }
  if (flags & 4) pos += 100;  // seek table
  if (flags & 8) pos += 4;    // quality
  // The LAME tag: 9 bytes of encoder name, then fixed fields; delay and padding are two 12-bit
  // numbers 21 bytes in. Only encoders known to write it (LAME and FFmpeg's libraries) count.
  if (available < pos + 24) return info;
  const unsigned char* lame = frame + pos;
  if (std::memcmp(lame, "LAME", 4) == 0 || std::memcmp(lame, "Lavf", 4) == 0 ||
      std::memcmp(lame, "Lavc", 4) == 0) {
    info.hasLameTag = true;
    info.encoderDelay = (lame[21] << 4) | (lame[22] >> 4);
    info.encoderPadding = ((lame[22] & 0x0F) << 8) | lame[23];
  }
  return info;
}

std::int64_t skipId3v2(const unsigned char* head, int available, std::int64_t fileBytes) {
  std::int64_t at = 0;
  // Several tags may follow one another.
  while (at + 10 <= available && std::memcmp(head + at, "ID3", 3) == 0) {
    const unsigned char* t = head + at;
    if ((t[6] | t[7] | t[8] | t[9]) & 0x80) break;
    const std::int64_t size = (t[6] << 21) | (t[7] << 14) | (t[8] << 7) | t[9];
    at += 10 + size + ((t[5] & 0x10) ? 10 : 0);
    if (at >= fileBytes) return fileBytes;
    if (at + 10 > available) break;  // beyond what was read: frames are searched from here
  }
  return at;
}

std::int64_t audioEndBeforeTags(const unsigned char* tail, int available, std::int64_t fileBytes) {
  // `tail` ends at the end of the file.
  std::int64_t end = fileBytes;
  const auto at = [&](std::int64_t fileOffset) { return tail + (fileOffset - (fileBytes - available)); };
  const auto inTail = [&](std::int64_t fileOffset, int bytes) {
    return fileOffset >= fileBytes - available && fileOffset + bytes <= fileBytes && fileOffset >= 0;
  };
  if (inTail(end - 128, 3) && std::memcmp(at(end - 128), "TAG", 3) == 0) end -= 128;
  if (inTail(end - 32, 32) && std::memcmp(at(end - 32), "APETAGEX", 8) == 0) {
    const unsigned char* footer = at(end - 32);
    const std::int64_t tagBytes = le32(footer + 12);  // items and footer
    const bool hasHeader = (le32(footer + 20) & 0x80000000u) != 0;
    const std::int64_t begin = end - tagBytes - (hasHeader ? 32 : 0);
    if (begin >= 0 && begin < end) end = begin;
  }
  return end;
}

FrameIndex::FrameIndex(int fd, FrameKind kind, AudioRange range, int blockBytes)
    : fd_(fd),
      kind_(kind),
      range_(range),
      blockCapacity_(std::max(blockBytes, 16)),
      block_(new unsigned char[static_cast<size_t>(blockCapacity_)]) {}

const unsigned char* FrameIndex::window(std::int64_t offset, int bytes) {
  if (offset < range_.begin || offset + bytes > range_.end) return nullptr;
  if (offset < blockOffset_ || offset + bytes > blockOffset_ + blockBytes_) {
    const std::int64_t want = std::min<std::int64_t>(blockCapacity_, range_.end - offset);
    std::int64_t got = 0;
    while (got < want) {
      const ssize_t n = ::pread(fd_, block_.get() + got, static_cast<size_t>(want - got), offset + got);
      if (n <= 0) break;
      got += n;
    }
    blockOffset_ = offset;
    blockBytes_ = static_cast<int>(got);
    if (got < bytes) return nullptr;
  }
  return block_.get() + (offset - blockOffset_);
}

bool FrameIndex::headerAt(std::int64_t offset, FrameHeader* header) {
  const int need = kind_ == FrameKind::Mpeg ? 4 : 7;
  const unsigned char* p = window(offset, need);
  return p && parseHeader(kind_, p, need, header);
}

bool FrameIndex::consistent(const FrameHeader& h) const {
  if (firstOffset_ < 0) return true;
  if (kind_ == FrameKind::Mpeg) return (h.streamKey & ~1u) == (first_.streamKey & ~1u);
  return h.streamKey == first_.streamKey;
}

// A header counts when the frame after it starts with a matching header too (or the audio ends
// right there): a lone 0xFFF pattern inside data is not taken for a frame.
bool FrameIndex::validRunAt(std::int64_t offset, FrameHeader* header) {
  if (!headerAt(offset, header) || !consistent(*header)) return false;
  const std::int64_t after = offset + header->frameBytes;
  if (after > range_.end) return false;
  if (after == range_.end) return true;
  FrameHeader next;
  if (!headerAt(after, &next)) return false;
  if (firstOffset_ < 0) {
    return kind_ == FrameKind::Mpeg ? (next.streamKey & ~1u) == (header->streamKey & ~1u)
                                    : next.streamKey == header->streamKey;
  }
  return consistent(next);
}

std::int64_t FrameIndex::resync(std::int64_t from) {
  FrameHeader h;
  for (std::int64_t at = from; at + 4 <= range_.end; ++at) {
    const unsigned char* p = window(at, 1);
    if (!p) return -1;
    if (*p == 0xFF && validRunAt(at, &h)) return at;
  }
  return -1;
}

bool FrameIndex::start() {
  // Junk before the first frame is searched for at most 1 MiB.
  const std::int64_t limit = std::min(range_.end, range_.begin + (1 << 20));
  FrameHeader h;
  for (std::int64_t at = range_.begin; at + 4 <= limit; ++at) {
    const unsigned char* p = window(at, 1);
    if (!p) return false;
    if (*p == 0xFF && validRunAt(at, &h)) {
      first_ = h;
      firstOffset_ = at;
      next_ = at;
      return true;
    }
  }
  return false;
}

std::int64_t FrameIndex::scanTo(std::int64_t count) {
  if (firstOffset_ < 0) return 0;
  FrameHeader h;
  while (!complete_ && knownFrames() < count) {
    if (next_ >= range_.end) {
      complete_ = true;
      break;
    }
    std::int64_t at = next_;
    if (!headerAt(at, &h) || !consistent(h)) {
      // Damage between frames: continue at the next place where frames run again, as a
      // decoder reading the stream would.
      at = resync(at + 1);
      if (at < 0 || !headerAt(at, &h)) {
        complete_ = true;
        break;
      }
    }
    if (at + h.frameBytes > range_.end) {  // a cut-off last frame is not played
      complete_ = true;
      break;
    }
    offsets_.push_back(at);
    bytes_.push_back(h.frameBytes);
    samples_.push_back(knownSamples_);
    knownSamples_ += h.samples;
    next_ = at + h.frameBytes;
  }
  return knownFrames();
}

std::int64_t FrameIndex::frameAtSample(std::int64_t sample) const {
  if (samples_.empty()) return 0;
  const auto it = std::upper_bound(samples_.begin(), samples_.end(), sample);
  return std::max<std::int64_t>(0, (it - samples_.begin()) - 1);
}

void FrameIndex::skipFirstFrame() {
  if (firstOffset_ >= 0 && offsets_.empty()) next_ = firstOffset_ + first_.frameBytes;
}

}  // namespace bvx::audio::scan
