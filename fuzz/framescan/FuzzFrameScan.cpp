// libFuzzer target for the MPEG audio and ADTS frame scanner: any bytes as a music file. The
// header readers must never read outside what they are given, the tag ranges must stay inside
// the file, and the frame index must hold only whole, consistent, non-overlapping frames inside
// the audio range, whether it is scanned at once or a little at a time as a playing stream does.
//
// The first input byte sets how much the index reads at a time: below 0x80 a small block of 16 to
// 1032 bytes, so that frames and headers straddle the blocks' edges in small inputs as they
// straddle the 64 KiB blocks of a real file; else the real size.

#include "audio/decode/FrameScan.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace bvx::audio::scan;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// An exact-size heap copy, so that AddressSanitizer sees any read past the end.
struct Bytes {
  explicit Bytes(const unsigned char* data, std::size_t size)
      : size_(size), data_(static_cast<unsigned char*>(std::malloc(size ? size : 1))) {
    if (size) std::memcpy(data_, data, size);
  }
  ~Bytes() { std::free(data_); }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  const unsigned char* data() const { return data_; }
  int size() const { return static_cast<int>(size_); }

 private:
  std::size_t size_;
  unsigned char* data_;
};

void checkHeader(FrameKind kind, const unsigned char* p, int available) {
  FrameHeader h;
  if (!parseHeader(kind, p, available, &h)) return;
  check(h.sampleRate > 0);
  if (kind == FrameKind::Mpeg) {
    check(h.frameBytes >= 4);
    check(h.samples == 384 || h.samples == 576 || h.samples == 1152);
    check(h.channels == 1 || h.channels == 2);
    const XingInfo xing = parseXing(p, available, h);
    check(xing.frames >= -1 && xing.bytes >= -1);
    check(xing.encoderDelay >= 0 && xing.encoderDelay < 4096);
    check(xing.encoderPadding >= 0 && xing.encoderPadding < 4096);
    check(!xing.hasLameTag || xing.present);
  } else {
    check(h.frameBytes >= 7);
    check(h.samples >= 1024 && h.samples <= 4096);
    check(h.channels >= 0 && h.channels <= 8);
  }
}

struct Frame {
  std::int64_t offset;
  int bytes;
  std::int64_t startSample;
};

std::vector<Frame> framesOf(const FrameIndex& index) {
  std::vector<Frame> frames;
  for (std::int64_t i = 0; i < index.knownFrames(); ++i) {
    frames.push_back({index.offset(i), index.bytes(i), index.startSample(i)});
  }
  return frames;
}

bool sameFrames(const std::vector<Frame>& a, const std::vector<Frame>& b, std::size_t skip) {
  if (a.size() != b.size() + skip) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (a[i + skip].offset != b[i].offset || a[i + skip].bytes != b[i].bytes) return false;
  }
  return true;
}

void checkIndex(int fd, FrameKind kind, AudioRange range, int blockBytes) {
  FrameIndex whole(fd, kind, range, blockBytes);
  if (!whole.start()) return;
  check(whole.firstFrameOffset() >= range.begin && whole.firstFrameOffset() < range.end);
  const FrameHeader first = whole.firstHeader();
  whole.scanAll();
  check(whole.complete());
  const std::vector<Frame> frames = framesOf(whole);

  std::int64_t samples = 0;
  std::int64_t previousEnd = range.begin;
  std::vector<unsigned char> header(7);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    check(f.offset >= previousEnd && f.bytes > 0 && f.offset + f.bytes <= range.end);
    check(f.startSample == samples);
    // The frame's own header, read from the file, names its size.
    const int need = kind == FrameKind::Mpeg ? 4 : 7;
    check(::pread(fd, header.data(), static_cast<std::size_t>(need), f.offset) == need);
    FrameHeader h;
    check(parseHeader(kind, header.data(), need, &h));
    check(h.frameBytes == f.bytes);
    check(h.sampleRate == first.sampleRate);
    samples += h.samples;
    previousEnd = f.offset + f.bytes;
    check(whole.frameAtSample(f.startSample) == static_cast<std::int64_t>(i));
  }
  check(whole.knownSamples() == samples);
  if (!frames.empty()) check(whole.frameAtSample(samples + 5) == static_cast<std::int64_t>(frames.size()) - 1);

  // A little at a time, as a playing stream scans: the same frames.
  FrameIndex stepped(fd, kind, range, blockBytes);
  check(stepped.start());
  for (const std::int64_t count : {1, 2, 7, 100}) check(stepped.scanTo(count) <= static_cast<std::int64_t>(frames.size()));
  stepped.scanAll();
  check(sameFrames(frames, framesOf(stepped), 0));

  // Without the first frame (a Xing frame): the same frames after it.
  FrameIndex skipped(fd, kind, range, blockBytes);
  check(skipped.start());
  skipped.skipFirstFrame();
  skipped.scanAll();
  if (!frames.empty()) check(sameFrames(frames, framesOf(skipped), 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int blockBytes = data[0] < 0x80 ? 16 + data[0] * 8 : FrameIndex::kDefaultBlockBytes;
  ++data;
  --size;
  const Bytes body(data, size);
  checkHeader(FrameKind::Mpeg, body.data(), body.size());
  checkHeader(FrameKind::Adts, body.data(), body.size());

  const auto fileBytes = static_cast<std::int64_t>(size);
  const int fd = ::memfd_create("framescan", MFD_CLOEXEC);
  check(fd >= 0);
  check(size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size));

  // The audio between the tags, found as the decoder finds it: from the file's first and last
  // 4096 bytes.
  const int headBytes = static_cast<int>(std::min<std::int64_t>(4096, fileBytes));
  const Bytes head(data, static_cast<std::size_t>(headBytes));
  const Bytes tail(data + (fileBytes - headBytes), static_cast<std::size_t>(headBytes));
  AudioRange range;
  range.begin = skipId3v2(head.data(), head.size(), fileBytes);
  check(range.begin >= 0 && range.begin <= fileBytes);
  range.end = audioEndBeforeTags(tail.data(), tail.size(), fileBytes);
  check(range.end >= 0 && range.end <= fileBytes);
  if (range.end <= range.begin) range.end = fileBytes;

  checkIndex(fd, FrameKind::Mpeg, range, blockBytes);
  checkIndex(fd, FrameKind::Adts, range, blockBytes);
  ::close(fd);
  return 0;
}
