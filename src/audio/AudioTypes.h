#pragma once
// The small types the audio system, its mixer and the engine share: handles, the play state,
// results with their error codes, stream attributes, DSP procedures, effect types with their
// parameter records, and the notices a playing stream sends.
//
// Units: positions and lengths in bytes of the decoded 16-bit stream at the file's own rate and
// channel count; seconds as doubles; durations in milliseconds.

#include <cstdint>

#include "audio/Decoder.h"
#include "audio/dsp/Echo.h"
#include "audio/dsp/ParamEq.h"
#include "audio/dsp/Reverb.h"

// The play state of a stream, the same numbers everywhere: the mixer's voices, the system's
// streams and the player component's PlayState all count in it.
enum TPlayState : int { PS_STOPPED = 0, PS_PLAYING = 1, PS_STALLED = 2, PS_PAUSED = 3 };

namespace bvx::audio {

// Handles are small non-zero numbers; 0 means none.
using StreamId = std::uint32_t;
using SyncId = std::uint32_t;
using DspId = std::uint32_t;
using EffectId = std::uint32_t;

// Error code: no free place for another stream, mark or effect.
constexpr int kErrorNoChannel = 18;

// What an operation of the audio system answers: AE_OK, or the code of its failure (the
// numbers of AudioError, which the engine's error table is indexed by).
struct Status {
  int error = AE_OK;
  explicit operator bool() const { return error == AE_OK; }
};

// A value and the code of its failure; the value is its zero when the operation failed.
template <typename T>
struct Result {
  T value{};
  int error = AE_OK;
  explicit operator bool() const { return error == AE_OK; }
  static Result failed(int code) { return Result{T{}, code}; }
};

enum StreamFlag : unsigned {
  StreamDecodeOnly = 1u << 0,  // for measuring: read by the caller, never played; needs no device
};

enum class StreamAttribute { Volume, Pan };  // volume 0..2, pan -1 (left) .. 1 (right)

// Edits a block of 16-bit stereo frames in place, on the output thread; never locks or allocates.
using DspProc = void (*)(std::int16_t* stereoFrames, int frameCount, void* user) noexcept;
// Brings a DSP procedure's state back to its start, on the output thread at the start of a block
// (so never while the procedure runs); never locks or allocates.
using DspResetProc = void (*)(void* user) noexcept;

// Effects and their parameter records are the effects' own (audio/dsp/): equaliser band (centre
// Hz, bandwidth in semitones, gain dB), echo (wet/dry %, feedback %, delays ms, pan delay) and
// reverb (input gain dB, mix dB, time ms, high-frequency ratio), with their ranges and defaults.
enum class EffectType { Echo, ParamEq, Reverb };
using ParamEqParams = ParamEqParameters;
using EchoParams = EchoParameters;
using ReverbParams = ReverbParameters;

// A mark's procedure: called on the UI thread after playback passed the mark; not called for a
// mark removed or a stream freed before the call was due.
using SyncProc = void (*)(SyncId sync, StreamId stream, void* user);

// What a playing stream tells its owner besides its marks.
enum class StreamNotice {
  Ended,       // playback reached the stream's end and the stream stopped by itself
  EndedEarly,  // decoding stopped before the stream's length (a truncated or damaged file)
  DeviceLost,  // the stream's output device went away or froze; the stream was stopped
};
// Called on the UI thread with the notice and the error code that stands for it (AE_OK for
// Ended, AE_ENDED for EndedEarly, AE_DRIVER for DeviceLost).
using NoticeProc = void (*)(StreamId stream, StreamNotice notice, int errorCode, void* user);

// The file's ID3v1 record (the last 128 bytes of the file, when they begin "TAG").
struct Id3v1Tag {
  char id[3];
  char title[30];
  char artist[30];
  char album[30];
  char year[4];
  char comment[30];
  std::uint8_t genre;
};

// Figures of a playing stream, for tests and diagnostics.
struct StreamCounters {
  std::int64_t underrunFrames = 0;  // output frames of silence played while the stream starved
  std::int64_t framesMixed = 0;     // output frames the stream has been mixed into
};

// What a playing stream has put on the air since it was made or its meter was last reset: its
// samples after its volume, pan and slides and before the device's master volume, over both
// output channels. Frames it did not play (paused, stopped, starved) are not counted.
struct StreamMeter {
  float peak = 0;               // the largest |sample|, 1 = full scale (a volume above 1 may pass it)
  double sumSquares = 0;        // of every sample counted
  std::int64_t samples = 0;     // output samples counted: two per output frame
};

// The peak and the mean (RMS) level in dBFS (20·log10 of full scale); -infinity when nothing or
// only silence was measured. Any thread.
double MeterPeakDbfs(const StreamMeter& meter);
double MeterMeanDbfs(const StreamMeter& meter);

}  // namespace bvx::audio
