#pragma once
// Frame headers of MPEG audio (mp1/mp2/mp3) and ADTS AAC, read without decoding.
//
// These streams carry no sample-exact timestamps, and a VBR mp3 without a Xing header says
// nothing about its length. Walking the frame headers (each names its own size) counts the
// frames exactly and finds the byte offset of every frame, which gives an exact length and
// sample-exact seeking at the cost of reading the file once, at disk speed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace bvx::audio::scan {

enum class FrameKind { Mpeg, Adts };

struct FrameHeader {
  int frameBytes = 0;        // whole frame, header included
  int samples = 0;           // decoded frames (per channel) the frame gives
  int sampleRate = 0;
  int channels = 0;          // 0 for ADTS channel configuration 0 (given in the payload)
  // What must stay the same from frame to frame (version, layer, rate; profile for ADTS).
  std::uint32_t streamKey = 0;
  int sideInfoBytes = 0;     // MPEG layer III: side information after the header (and CRC)
};

// Reads the header at `p` (at least 7 bytes for ADTS, 4 for MPEG); false when it is none.
bool parseMpegHeader(const unsigned char* p, int available, FrameHeader* header);
bool parseAdtsHeader(const unsigned char* p, int available, FrameHeader* header);
bool parseHeader(FrameKind kind, const unsigned char* p, int available, FrameHeader* header);

// The Xing/Info header of an MPEG audio file's first frame and the LAME tag behind it.
struct XingInfo {
  bool present = false;
  std::int64_t frames = -1;      // audio frames after this one, -1 when not given
  std::int64_t bytes = -1;       // bytes of the whole stream, this frame included, -1 when not given
  bool hasLameTag = false;       // delay and padding below are valid
  int encoderDelay = 0;          // samples the encoder put before the signal
  int encoderPadding = 0;        // samples it put after
};
// Looks for a Xing/Info header in the frame at `frame` (its header already parsed).
XingInfo parseXing(const unsigned char* frame, int available, const FrameHeader& header);

// Where the audio of a file lies: after ID3v2 tags at the start, before an APEv2 tag and an
// ID3v1 tag at the end. `head` holds the file's first bytes, `tail` its last bytes.
struct AudioRange {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};
std::int64_t skipId3v2(const unsigned char* head, int available, std::int64_t fileBytes);
std::int64_t audioEndBeforeTags(const unsigned char* tail, int available, std::int64_t fileBytes);

// The frames of one file, found by walking the headers. Scanning runs on demand (only as far
// as a caller needs), reading the file in large blocks. Owned by one thread at a time.
class FrameIndex {
 public:
  // Small enough to come from the heap rather than a fresh mapping on every open.
  static constexpr int kDefaultBlockBytes = 64 * 1024;

  // Takes a readable file descriptor (not owned) and the range holding the audio. `blockBytes`
  // (at least 16) is how much is read at a time; small blocks only for tests.
  FrameIndex(int fd, FrameKind kind, AudioRange range, int blockBytes = kDefaultBlockBytes);

  // Finds the first frame (skipping junk before it) and reads its header; false when the file
  // holds no run of valid frames.
  bool start();
  const FrameHeader& firstHeader() const { return first_; }
  std::int64_t firstFrameOffset() const { return firstOffset_; }

  // Scans until at least `count` frames are known or the audio ends. Returns the frames known.
  std::int64_t scanTo(std::int64_t count);
  // Scans to the end; returns the number of whole frames.
  std::int64_t scanAll() { return scanTo(INT64_MAX); }
  bool complete() const { return complete_; }
  std::int64_t knownFrames() const { return static_cast<std::int64_t>(offsets_.size()); }
  // Byte offset and size of a known frame, and the sample it starts at.
  std::int64_t offset(std::int64_t index) const { return offsets_[static_cast<size_t>(index)]; }
  int bytes(std::int64_t index) const { return bytes_[static_cast<size_t>(index)]; }
  std::int64_t startSample(std::int64_t index) const { return samples_[static_cast<size_t>(index)]; }
  // Samples of all known frames together.
  std::int64_t knownSamples() const { return knownSamples_; }
  // The frame holding `sample`, among the known ones (the last when past them).
  std::int64_t frameAtSample(std::int64_t sample) const;

  // Leaves the first frame out of the index (a Xing/Info frame carries no audio). Only before
  // the first scanTo().
  void skipFirstFrame();

 private:
  bool headerAt(std::int64_t offset, FrameHeader* header);
  bool consistent(const FrameHeader& h) const;
  bool validRunAt(std::int64_t offset, FrameHeader* header);
  std::int64_t resync(std::int64_t from);
  const unsigned char* window(std::int64_t offset, int bytes);

  int fd_;
  FrameKind kind_;
  AudioRange range_;
  FrameHeader first_;
  std::int64_t firstOffset_ = -1;
  std::int64_t next_ = 0;  // where the next frame header is expected
  bool complete_ = false;
  std::vector<std::int64_t> offsets_;
  std::vector<int> bytes_;
  std::vector<std::int64_t> samples_;
  std::int64_t knownSamples_ = 0;
  // Read-ahead block (left uninitialised: it is always read into before use).
  int blockCapacity_;
  std::unique_ptr<unsigned char[]> block_;
  std::int64_t blockOffset_ = 0;
  int blockBytes_ = 0;
};

}  // namespace bvx::audio::scan
