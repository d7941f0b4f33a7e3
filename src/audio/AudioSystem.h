#pragma once
// The audio system: one object that owns everything below the player component. Output
// devices and their mixers, streams from files (or from bytes in memory) that decode ahead and
// play through a mixer, decoding-only streams for measuring, position marks, volume and pan with
// per-sample slides, DSP procedures and effects, the threads that decode ahead, the dispatch of
// the mixers' events to the UI thread, the output choice and the clock.
//
// The program, the command-line tool and each test make one and hand it to every engine; two
// systems side by side share nothing (a test can run one on a virtual clock beside another in
// real time). The system outlives every engine made on it.
//
// Threads: make and destroy it on the UI thread (the thread that runs the event loop). Every
// other call may come from any thread; the control side is serialised by the system's lock,
// which the output threads never take. Mark and notice procedures are called on the UI thread,
// DSP procedures on an output thread.
//
// Errors are return values: Status / Result carry AE_OK or the failure's code (AudioTypes.h).

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "audio/AudioTypes.h"

class ClockService;

namespace bvx::audio {

class AudioOutput;
struct SystemState;

// What the devices stand for.
enum class OutputKind {
  Device,   // the desktop's sound server: device 0 "no sound", 1 the default output, 2.. the others
  Null,     // device 1 renders without sound
  WavFile,  // device 1 writes what it renders into a WAV file
  Custom,   // device 1 is made by `makeOutput` (tests and simulations that look at the sound)
};

struct OutputChoice {
  OutputKind kind = OutputKind::Device;
  QString wavPath;                                           // WavFile
  std::function<std::unique_ptr<AudioOutput>()> makeOutput;  // Custom
};

// Reads "device", "null" or "wav:FILE". False with a message for anything else.
bool ParseOutputChoice(const QString& text, OutputChoice* choice, QString* error);

// The revision of the system's interface in the high 16 bits; the engine checks it.
constexpr std::uint32_t kAudioApiRevision = 0x0204;
std::uint32_t AudioApiVersion();
// The four parts of the version for display: the interface revision (2, 4), then the FFmpeg
// decoding library's major and minor version.
void AudioApiVersionParts(int parts[4]);

// Decoder families the system decodes (all built in); used for the ready flags.
enum class CodecFamily { Wma, Ape, Flac, Aac, Alac };
bool CodecAvailable(CodecFamily family);

struct DeviceInfo {
  QString name;
  bool isDefault = false;
  bool initialised = false;
};

struct OutputInfo {
  int sampleRate = 0;
  int framesPerBlock = 0;
  bool effectsAvailable = false;
};

struct StreamInfo {
  int sampleRate = 0;
  int channels = 0;
  unsigned flags = 0;
  QString path;  // empty for a stream from memory
};

class AudioSystem {
 public:
  // Time comes from `clock`: with a VirtualClock every output renders as that clock advances
  // (the sound server is never used then: the Device choice renders without sound) and the
  // mixers' events are raised as it advances; with the real clock outputs render in real time.
  explicit AudioSystem(ClockService& clock, OutputChoice output = {});
  // Frees every device and stream that is left.
  ~AudioSystem();
  AudioSystem(const AudioSystem&) = delete;
  AudioSystem& operator=(const AudioSystem&) = delete;

  ClockService& clock() const;
  // True when the clock is virtual.
  bool rendersByClock() const;
  const OutputChoice& outputChoice() const;

  // ---- devices ----

  // Information on a device; AE_DEVICE past the last device.
  Result<DeviceInfo> deviceInfo(int device);
  // Devices counted from 1 upward until the first that does not exist.
  int deviceCount();
  // Opens and starts the output of a device. AE_ALREADY when it is already initialised,
  // AE_DEVICE when there is no such device, AE_DRIVER when its output cannot be opened (the
  // output's own reason is in lastDriverError()).
  Status initDevice(int device, int sampleRate);
  // Why the last output that could not be opened failed (for messages to the operator).
  QString lastDriverError() const;
  // Counts the engines that use a device, so that the last one to go frees it.
  void holdDevice(int device);
  // True when the caller was the last holder.
  bool releaseDeviceHold(int device);
  // Stops a device's output and frees every stream on it.
  Status freeDevice(int device);
  bool deviceInitialised(int device);
  // Starts / stops a device's output as a whole (streams keep their state).
  Status startOutput(int device);
  Status stopOutput(int device);
  // Master volume of a device's mix, 0..1; -1 on failure.
  float outputVolume(int device);
  Status setOutputVolume(int device, float volume);
  Result<OutputInfo> outputInfo(int device);
  // Share of the block time the mixers spent rendering, in percent.
  float cpuPercent();
  // How many threads decode ahead for the playing streams (1..8).
  Status setDecodeThreads(int count);

  // ---- streams ----

  // Creates a stream from a file on a device (a decoding-only stream needs none). AE_INIT
  // without an initialised device; AE_FILEOPEN, AE_FILEFORM, AE_CODEC as the decoder says.
  Result<StreamId> createFileStream(const QString& path, unsigned flags, int device);
  // The same over bytes in memory (a WAV synthesized a moment ago, say).
  Result<StreamId> createMemoryStream(const QByteArray& bytes, unsigned flags, int device);
  Status freeStream(StreamId stream);

  // Starts playing (restart: from byte 0), resumes a paused stream. AE_DECODE on a
  // decoding-only stream, AE_START when the device's output is stopped, AE_DRIVER when it is
  // lost and cannot be opened again.
  Status streamPlay(StreamId stream, bool restart);
  // AE_NOPLAY when the stream is not playing, AE_ALREADY when it is paused already.
  Status streamPause(StreamId stream);
  Status streamStop(StreamId stream);
  // Decodes ahead so that the stream's first frames are ready.
  Status streamUpdate(StreamId stream);
  // The live play state; PS_STOPPED for an unknown stream. A decoding stream is PS_PLAYING until
  // it has been read to its end.
  TPlayState streamActivity(StreamId stream);
  // Moves a stream to another initialised device.
  Status setStreamDevice(StreamId stream, int device);
  int streamDevice(StreamId stream);
  Result<StreamInfo> streamInfo(StreamId stream);

  // Length and position in bytes; -1 for an unknown stream.
  std::int64_t streamLength(StreamId stream);
  std::int64_t streamPosition(StreamId stream);
  // Jumps to a byte position (taken down to a whole frame); AE_POSITION outside 0..length.
  Status setStreamPosition(StreamId stream, std::int64_t positionBytes);
  // Conversions of the stream's format; -1 on failure (an unknown stream, negative seconds).
  double bytesToSeconds(StreamId stream, std::int64_t bytes);
  std::int64_t secondsToBytes(StreamId stream, double seconds);
  // The file's ID3v1 record; null when the stream has none. Valid until the stream is freed.
  const Id3v1Tag* streamId3v1(StreamId stream);

  // Makes two streams start, pause and stop together; removes that link.
  Status linkStreams(StreamId stream, StreamId other);
  Status unlinkStreams(StreamId stream, StreamId other);

  // ---- marks and notices ----

  // A mark that fires each time playback passes `positionBytes`.
  Result<SyncId> setPositionSync(StreamId stream, std::int64_t positionBytes, SyncProc proc, void* user);
  Status removeSync(StreamId stream, SyncId sync);
  // Where a playing stream's notices go (one procedure per stream).
  Status setNoticeProc(StreamId stream, NoticeProc proc, void* user);
  // Raises the mark and notice procedures that are due now. The system does this by itself on
  // the UI thread (woken by the mixers, or as the virtual clock advances). UI thread only.
  void deliverPendingEvents();

  // Holds the mixer commands the calling thread issues on this system until the scope ends, so
  // that they all take effect at the start of the same output block (a restart and a jump).
  class CommandBatch {
   public:
    explicit CommandBatch(AudioSystem& system);
    ~CommandBatch();
    CommandBatch(const CommandBatch&) = delete;
    CommandBatch& operator=(const CommandBatch&) = delete;

   private:
    AudioSystem& FSystem;
  };

  // ---- volume and pan ----

  Status setStreamAttribute(StreamId stream, StreamAttribute attribute, float value);
  Result<float> streamAttribute(StreamId stream, StreamAttribute attribute);
  // Slides linearly from the present value to `value` over `durationMs` of output, frame by frame.
  Status slideStreamAttribute(StreamId stream, StreamAttribute attribute, float value, int durationMs);
  bool streamSliding(StreamId stream, StreamAttribute attribute);

  // Peak level of a playing stream over its last 20 ms, or of the next 20 ms of a decoding-only
  // stream (which consumes them): left in the low 16 bits, right in the high 16 bits, 0..32768;
  // 0xFFFFFFFF on failure (not playing, past the end).
  std::uint32_t streamLevel(StreamId stream);
  // Reads frames from a decoding-only stream (16-bit, the file's channel count); 0 at the end.
  Result<int> readStreamFrames(StreamId stream, std::int16_t* out, int maxFrames);

  // ---- DSP and effects ----

  // Higher priorities run first; effects and DSPs share one chain. `reset`, when given, runs on
  // the output thread right before the procedure joins the chain.
  Result<DspId> setStreamDsp(StreamId stream, DspProc proc, void* user, int priority, DspResetProc reset = nullptr);
  Status removeStreamDsp(StreamId stream, DspId dsp);
  Result<EffectId> addStreamEffect(StreamId stream, EffectType type, int priority);
  Status removeStreamEffect(StreamId stream, EffectId effect);
  // Reads / writes an effect's parameters; AE_ILLTYPE when the record does not fit its type,
  // AE_ILLPARAM when a value is out of its range.
  Status effectParams(EffectId effect, ParamEqParams* params);
  Status effectParams(EffectId effect, EchoParams* params);
  Status effectParams(EffectId effect, ReverbParams* params);
  Status setEffectParams(EffectId effect, const ParamEqParams& params);
  Status setEffectParams(EffectId effect, const EchoParams& params);
  Status setEffectParams(EffectId effect, const ReverbParams& params);

  // ---- figures ----

  Result<StreamCounters> streamCounters(StreamId stream);

  // The level meter of a playable stream: what it has put on the air since it was made or since
  // its meter was last reset (StreamMeter). Reads what the mixer published, never waits for it.
  // AE_HANDLE for an unknown stream, AE_DECODE for a decoding-only one. Any thread.
  Result<StreamMeter> streamMeter(StreamId stream);
  // Starts the meter's totals afresh at the start of the mixer's next block. What streamMeter
  // reads once this returns counts no frame from before it (zero until that block has been
  // mixed). AE_HANDLE, AE_DECODE as above, AE_INIT without its device. Any thread.
  Status resetStreamMeter(StreamId stream);

 private:
  Result<StreamId> createStream(std::unique_ptr<Decoder> decoder, const QString& path, const QByteArray& bytes,
                                unsigned flags, int device);

  std::unique_ptr<SystemState> FState;
};

}  // namespace bvx::audio
