#pragma once
// The audio system's state behind its lock: devices with their outputs and mixers, the stream,
// mark and effect tables, and the helpers every part of the system uses to look things up, to
// report failures and to send commands to a mixer. Private to the audio library.
//
// The system's operations are split by job over Devices.cpp (devices, outputs, lost and frozen
// outputs), Events.cpp (the dispatch of the mixers' events to the UI thread) and Streams.cpp
// (streams, marks, volume, DSPs and effects); each works on this state and on nothing else.

#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "audio/AudioOutput.h"
#include "audio/AudioSystem.h"
#include "audio/DecodeFeed.h"
#include "audio/Effect.h"
#include "audio/EffectParams.h"
#include "audio/Mixer.h"
#include "common/Clock.h"

class QSocketNotifier;
class QTimer;

namespace bvx::audio {

struct DeviceSlot {
  int number = 0;
  QString name;
  std::unique_ptr<AudioOutput> output;
  OutputFormat format;
  std::unique_ptr<Mixer> mixer;
  bool started = false;  // the output renders and so consumes the commands
  bool lost = false;
  int voiceCount = 0;
  // The watchdog of a real-time output: the frames it had rendered when last looked at, and
  // when that count last moved (steady milliseconds).
  long long watchedFrames = -1;
  std::int64_t framesMovedAtMs = 0;

  // What the mixer may still touch: freed once it has applied the removal.
  struct Grave {
    std::uint64_t seq = 0;
    std::unique_ptr<Voice> voice;
    std::shared_ptr<DecodeFeed> feed;
    std::vector<std::unique_ptr<Effect>> effects;
  };
  std::vector<Grave> graveyard;
};

struct StreamRecord {
  StreamId id = 0;
  unsigned flags = 0;
  QString path;            // empty for a stream from memory
  QByteArray memoryBytes;  // the file of a stream from memory (shared, not copied)
  int sampleRate = 0;
  int channels = 0;
  std::int64_t lengthFrames = 0;
  bool hasId3 = false;
  Id3v1Tag id3{};

  // Decoding-only streams: the caller's thread decodes under `decodeMutex`.
  std::unique_ptr<Decoder> decoder;
  std::mutex decodeMutex;

  // Playable streams.
  int device = -1;
  std::shared_ptr<DecodeFeed> feed;
  bool feedRegistered = false;
  std::unique_ptr<Voice> voice;
  TPlayState control = PS_STOPPED;  // what we last asked for (PS_STOPPED, PS_PLAYING, PS_PAUSED)
  std::uint16_t jump = 0;
  std::int64_t expectedFrame = 0;
  std::uint64_t lastSeq = 0;
  std::uint64_t stateSeq = 0;
  std::uint64_t jumpSeq = 0;
  std::uint64_t attributeSeq[2] = {0, 0};
  bool attributeWasSet[2] = {false, false};
  float attributeValue[2] = {1, 0};
  bool attributeSliding[2] = {false, false};
  std::uint64_t meterResetSeq = 0;  // the command of the last meter reset asked for
  std::map<SyncId, std::int64_t> marks;
  std::set<DspId> dsps;
  std::map<EffectId, std::unique_ptr<Effect>> effects;
  std::set<StreamId> links;
  NoticeProc noticeProc = nullptr;
  void* noticeUser = nullptr;

  bool decodeOnly() const { return (flags & StreamDecodeOnly) != 0; }
  std::int64_t bytesPerFrame() const { return bvx::audio::bytesPerFrame(channels); }
};

struct SyncRecord {
  StreamId stream = 0;
  SyncProc proc = nullptr;
  void* user = nullptr;
};

struct EffectRecord {
  StreamId stream = 0;
  EffectParamsValue params;
  Effect* effect = nullptr;
};

struct DeviceEntry {
  QString name;
  bool isDefault = false;
};

// A stream found under the system's lock; the lock is held while the access lives.
struct StreamAccess {
  std::unique_lock<std::mutex> lock;
  std::shared_ptr<StreamRecord> stream;
  explicit operator bool() const { return stream != nullptr; }
  StreamRecord* operator->() const { return stream.get(); }
  StreamRecord& operator*() const { return *stream; }
};

struct SystemState {
  SystemState(ClockService& clockService, OutputChoice outputChoice);
  ~SystemState();

  ClockService& clock;
  VirtualClock* virtualClock = nullptr;  // the same clock when it is virtual
  const OutputChoice choice;

  std::mutex mutex;
  std::map<int, std::unique_ptr<DeviceSlot>> devices;
  std::map<int, int> deviceHolds;
  std::map<StreamId, std::shared_ptr<StreamRecord>> streams;
  std::map<SyncId, SyncRecord> syncs;
  std::map<EffectId, EffectRecord> effects;
  std::vector<DeviceEntry> deviceEntries;
  QString lastDriverError;
  std::uint32_t nextId = 1;
  std::uint64_t nextSeq = 1;

  // Command batches per thread: how deep the thread is in CommandBatch scopes and which
  // devices have staged commands to publish when the outermost scope ends.
  struct Batch {
    int depth = 0;
    std::vector<int> devices;
  };
  std::map<std::thread::id, Batch> batches;

  DecodeThreads decodeThreads;

  // The dispatch to the UI thread (Events.cpp).
  int eventFd = -1;
  std::unique_ptr<QSocketNotifier> notifier;
  std::unique_ptr<QTimer> pollTimer;
  ClockService::TimerId drainTimer = 0;
  bool delivering = false;

  std::uint32_t newId();

  // ---- lookups (under the lock) ----
  DeviceSlot* slotOf(int device);
  std::shared_ptr<StreamRecord> findStream(StreamId id);
  EffectRecord* findEffect(EffectId id);
  // Locks and finds a stream.
  StreamAccess access(StreamId id);

  // ---- mixers (under the lock) ----
  // Queues a command for the mixer of `slot`. While the output does not render, the command is
  // applied at once, so the voice's state is always current.
  Status sendCommand(DeviceSlot& slot, MixCommand command, StreamRecord* stream);
  MixCommand voiceCommand(MixCommand::Kind kind, StreamRecord& stream) const;
  void collectGarbage(DeviceSlot& slot);
  // The play state of a playable stream as the mixer reports it once it has seen our last
  // state command, else as we asked for it.
  TPlayState activityOf(StreamRecord& stream);
  std::int64_t positionFrameOf(StreamRecord& stream);
  void registerFeed(DeviceSlot& slot, StreamRecord& stream);
  void unregisterFeed(StreamRecord& stream);
  // Takes a voice out of its mixer; it is freed once the mixer has let go of it.
  void buryVoice(DeviceSlot* slot, std::unique_ptr<Voice> voice, std::shared_ptr<DecodeFeed> feed,
                 std::vector<std::unique_ptr<Effect>> effects);
  // Frees a stream's voice, marks and effects.
  void releaseStream(StreamRecord& stream);

  // ---- devices (Devices.cpp, under the lock) ----
  void refreshDeviceEntries();
  std::unique_ptr<AudioOutput> makeOutput(int device, const QString& deviceName);
  // Opens an output within a time limit (a frozen sound server must not hang the caller), sets
  // the mixer to the format it gave and starts it; null with lastDriverError set when it could
  // not. With `keepMixerFormat` an output in another format than the mixer's is refused.
  std::unique_ptr<AudioOutput> openOutput(int device, const QString& deviceName, OutputFormat& format, Mixer& mixer,
                                          bool keepMixerFormat);
  // Opens and starts the output of a device that went away, for the next play.
  bool reviveDevice(DeviceSlot& slot);
  // Stops the devices that went away or froze and collects the notices of their playing streams.
  struct PendingNotice {
    StreamId stream = 0;
    NoticeProc proc = nullptr;
    void* user = nullptr;
    StreamNotice notice = StreamNotice::Ended;
    int errorCode = AE_OK;
  };
  void noticeLostDevices(std::vector<PendingNotice>& notices);
  // Lets go of an output without waiting for it (its thread may be stuck in a frozen server).
  void abandonOutput(DeviceSlot& slot);

  // ---- the dispatch (Events.cpp) ----
  void makeDispatcher();
  void dropDispatcher();
  // Raises the mark and notice procedures that are due. UI thread; takes the lock itself.
  void deliver();
};

// The batch scope of the calling thread on this system (under the lock).
bool InBatch(SystemState& state);

}  // namespace bvx::audio
