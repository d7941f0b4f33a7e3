#pragma once
// Our audio layer: output devices, streams from files that decode ahead and play through a
// mixer, decoding-only streams for measuring, position marks, volume and pan with per-sample
// slides, DSP hooks and effects on a stream.
//
// Handles are small non-zero numbers; 0 means none or failure. Every call that fails sets the
// calling thread's last error code (LastError(), the numbers of audio/Decoder.h's AudioError);
// a call that succeeds sets it to AE_OK.
//
// Threads: every call may come from any thread (the control side is serialised by one lock).
// Mark procedures are called on the thread that runs the Qt event loop of the application
// (the UI thread), never on the output thread; DSP procedures are called on the output thread.
//
// Units: positions and lengths in bytes of the decoded 16-bit stream at the file's own rate and
// channel count; seconds as doubles; durations in milliseconds.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "audio/Decoder.h"
#include "audio/dsp/Echo.h"
#include "audio/dsp/ParamEq.h"
#include "audio/dsp/Reverb.h"

class VirtualClock;

namespace bvx::audio {

using StreamId = std::uint32_t;
using SyncId = std::uint32_t;
using DspId = std::uint32_t;
using EffectId = std::uint32_t;

// ---- the output the devices stand for (process-wide) ----

enum class OutputKind {
  Device,       // the desktop's sound server: device 0 "no sound", 1 the default output, 2.. the others
  Null,         // device 1 renders in real time without sound
  VirtualNull,  // device 1 renders as the virtual clock advances, without sound
  WavFile,      // device 1 writes what it renders into a WAV file (by the virtual clock when given)
  Custom,       // device 1 is made by `makeOutput` (tests and simulations that look at the sound)
};

class AudioOutput;

struct OutputChoice {
  OutputKind kind = OutputKind::Device;
  QString wavPath;                // WavFile
  VirtualClock* clock = nullptr;  // VirtualNull (required), WavFile and Custom (when it renders by it)
  std::function<std::unique_ptr<AudioOutput>()> makeOutput;  // Custom
};

// Chooses what the devices stand for. Takes effect at the next InitDevice. Any thread.
void SetOutputChoice(const OutputChoice& choice);
OutputChoice CurrentOutputChoice();
// Reads "device", "null" or "wav:FILE". False with a message for anything else.
bool ParseOutputChoice(const QString& text, OutputChoice* choice, QString* error);

// ---- the layer ----

// The revision of this interface in the high 16 bits; the engine checks it.
constexpr std::uint32_t kAudioLayerApiRevision = 0x0204;
std::uint32_t AudioLayerVersion();
// The four parts of the layer's version for display: the interface revision (2, 4), then the
// FFmpeg decoding library's major and minor version.
void AudioLayerVersionParts(int parts[4]);

// This thread's last error code.
int LastError();

// Decoder families the layer decodes (all built in); used for the ready flags.
enum class CodecFamily { Wma, Ape, Flac, Aac, Alac };
bool CodecAvailable(CodecFamily family);

// ---- devices ----

struct DeviceInfo {
  QString name;
  bool isDefault = false;
  bool initialised = false;
};

// Information on a device; false (AE_DEVICE) past the last device.
bool GetDeviceInfo(int device, DeviceInfo* info);
// Devices counted from 1 upward until the first that does not exist.
int CountDevices();
// Opens the output of a device and makes it this thread's current device. AE_ALREADY when it
// is already initialised (it is still made current), AE_DEVICE when there is no such device,
// AE_DRIVER when its output cannot be opened.
bool InitDevice(int device, int sampleRate);
// Frees the current device: stops its output and frees every stream on it.
bool FreeDevice();
// This thread's current device for new streams and device calls; AE_DEVICE / AE_INIT.
bool SetCurrentDevice(int device);
int CurrentDevice();  // -1 (AE_INIT) when none is set
// Starts / stops the current device's output as a whole (streams keep their state).
bool StartOutput();
bool StopOutput();
// Master volume of the current device's mix, 0..1; -1 on failure.
float GetOutputVolume();
bool SetOutputVolume(float volume);
// Share of the block time the mixers spent rendering, in percent.
float CpuPercent();
// How many threads decode ahead for the playing streams (1..8).
bool SetDecodeThreads(int count);

struct OutputInfo {
  int sampleRate = 0;
  int framesPerBlock = 0;
  bool effectsAvailable = false;
};
bool GetOutputInfo(OutputInfo* info);

// ---- streams ----

enum StreamFlag : unsigned {
  StreamDecodeOnly = 1u << 0,  // for measuring: read by the caller, never played; needs no device
};

// Creates a stream from a file on the current device (a decoding-only stream needs none).
// AE_INIT without an initialised device, AE_FILEOPEN, AE_FILEFORM, AE_CODEC as the decoder says.
StreamId CreateFileStream(const QString& path, unsigned flags);
bool FreeStream(StreamId stream);

// Starts playing (restart: from byte 0), resumes a paused stream. AE_DECODE on a decoding-only
// stream, AE_START when the device's output is stopped.
bool StreamPlay(StreamId stream, bool restart);
// AE_NOPLAY when the stream is not playing, AE_ALREADY when it is paused already.
bool StreamPause(StreamId stream);
bool StreamStop(StreamId stream);
// Decodes ahead so that at least `lengthMs` are ready (0: the stream's whole buffer).
bool StreamUpdate(StreamId stream, int lengthMs);

enum StreamActivity : int { ActivityStopped = 0, ActivityPlaying = 1, ActivityStalled = 2, ActivityPaused = 3 };
int GetStreamActivity(StreamId stream);

// Moves a stream to another initialised device.
bool SetStreamDevice(StreamId stream, int device);
int GetStreamDevice(StreamId stream);

struct StreamInfo {
  int sampleRate = 0;
  int channels = 0;
  unsigned flags = 0;
  QString path;
};
bool GetStreamInfo(StreamId stream, StreamInfo* info);

// Length and position in bytes; -1 on failure.
std::int64_t GetStreamLength(StreamId stream);
std::int64_t GetStreamPosition(StreamId stream);
// Jumps to a byte position (taken down to a whole frame); AE_POSITION outside 0..length.
bool SetStreamPosition(StreamId stream, std::int64_t positionBytes);
// Conversions of the stream's format; -1 on failure.
double StreamBytesToSeconds(StreamId stream, std::int64_t bytes);
std::int64_t StreamSecondsToBytes(StreamId stream, double seconds);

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
// Null when the stream has none. Valid until the stream is freed.
const Id3v1Tag* GetStreamId3v1(StreamId stream);

// Makes two streams start, pause and stop together; removes that link.
bool LinkStreams(StreamId stream, StreamId other);
bool UnlinkStreams(StreamId stream, StreamId other);

// ---- marks ----

// Called on the UI thread after playback passed the mark; not called for a mark removed or a
// stream freed before the call was due.
using SyncProc = void (*)(SyncId sync, StreamId stream, void* user);
// A mark that fires each time playback passes `positionBytes`.
SyncId SetPositionSync(StreamId stream, std::int64_t positionBytes, SyncProc proc, void* user);
bool RemoveSync(StreamId stream, SyncId sync);
// Why a playing stream stopped by itself before its end.
enum class StreamFailure {
  EndedEarly,  // decoding stopped before the file's length (a truncated or damaged file)
  DeviceLost,  // the stream's output device went away
};
// Called on the UI thread with the error code that stands for the failure.
using FailureProc = void (*)(StreamId stream, StreamFailure failure, int errorCode, void* user);
bool SetStreamFailureProc(StreamId stream, FailureProc proc, void* user);

// Raises the mark and failure procedures that are due now. The UI thread does this by itself
// from its event loop; on the virtual clock it happens as time advances. UI thread only.
void DeliverPendingEvents();

// Holds the mixer commands this thread issues until the scope ends, so that they all take
// effect at the start of the same output block (a restart and a jump, say).
class CommandBatch {
 public:
  CommandBatch();
  ~CommandBatch();
  CommandBatch(const CommandBatch&) = delete;
  CommandBatch& operator=(const CommandBatch&) = delete;
};

// ---- volume and pan ----

enum class StreamAttribute { Volume, Pan };  // volume 0..2, pan -1 (left) .. 1 (right)
bool SetStreamAttribute(StreamId stream, StreamAttribute attribute, float value);
bool GetStreamAttribute(StreamId stream, StreamAttribute attribute, float* value);
// Slides linearly from the present value to `value` over `durationMs` of output, frame by frame.
bool SlideStreamAttribute(StreamId stream, StreamAttribute attribute, float value, int durationMs);
bool IsStreamSliding(StreamId stream, StreamAttribute attribute);

// Peak level of a playing stream over its last 20 ms, or of the next 20 ms of a decoding-only
// stream (which consumes them): left in the low 16 bits, right in the high 16 bits, 0..32768;
// 0xFFFFFFFF on failure.
std::uint32_t GetStreamLevel(StreamId stream);
// Reads frames from a decoding-only stream (16-bit, the file's channel count); -1 on failure.
int ReadStreamFrames(StreamId stream, std::int16_t* out, int maxFrames);

// ---- DSP and effects ----

// Edits a block of 16-bit stereo frames in place, on the output thread; never locks or allocates.
using DspProc = void (*)(std::int16_t* stereoFrames, int frameCount, void* user) noexcept;
// Higher priorities run first; effects and DSPs share one chain.
DspId SetStreamDsp(StreamId stream, DspProc proc, void* user, int priority);
bool RemoveStreamDsp(StreamId stream, DspId dsp);

enum class EffectType { Echo, ParamEq, Reverb };

// Effect parameters are the effects' own records (audio/dsp/): equaliser band (centre Hz,
// bandwidth in semitones, gain dB), echo (wet/dry %, feedback %, delays ms, pan delay) and reverb
// (input gain dB, mix dB, time ms, high-frequency ratio), with their ranges and defaults.
using ParamEqParams = ParamEqParameters;
using EchoParams = EchoParameters;
using ReverbParams = ReverbParameters;

EffectId AddStreamEffect(StreamId stream, EffectType type, int priority);
bool RemoveStreamEffect(StreamId stream, EffectId effect);
// Reads / writes an effect's parameters; AE_ILLTYPE when the record does not fit its type.
bool GetEffectParams(EffectId effect, ParamEqParams* params);
bool GetEffectParams(EffectId effect, EchoParams* params);
bool GetEffectParams(EffectId effect, ReverbParams* params);
bool SetEffectParams(EffectId effect, const ParamEqParams& params);
bool SetEffectParams(EffectId effect, const EchoParams& params);
bool SetEffectParams(EffectId effect, const ReverbParams& params);

// ---- figures for tests and diagnostics ----

// Error code: no free place for another stream on the device.
constexpr int kErrorNoChannel = 18;

struct StreamCounters {
  std::int64_t underrunFrames = 0;  // output frames of silence played while the stream starved
  std::int64_t framesMixed = 0;     // output frames the stream has been mixed into
};
bool GetStreamCounters(StreamId stream, StreamCounters* counters);

}  // namespace bvx::audio
