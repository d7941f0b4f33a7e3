// The control side of the audio layer: devices, the handle tables, and the messages to the
// mixers. One lock serialises every call; the mixers never take it.

#include "audio/AudioLayer.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
}

#include "audio/AudioOutput.h"
#include "audio/Effect.h"
#include "audio/Mixer.h"
#include "audio/decode/Level.h"
#include "common/Clock.h"

namespace bvx::audio {

namespace {

thread_local int tLastError = AE_OK;
thread_local int tCurrentDevice = -1;
thread_local int tBatchDepth = 0;
thread_local std::vector<int> tBatchDevices;
thread_local bool tDelivering = false;

bool fail(int code) {
  tLastError = code;
  return false;
}
bool succeed() {
  tLastError = AE_OK;
  return true;
}

struct DeviceSlot {
  int number = 0;
  QString name;
  std::unique_ptr<AudioOutput> output;
  OutputFormat format;
  std::unique_ptr<Mixer> mixer;
  bool started = false;  // the output renders and so consumes the commands
  bool lost = false;
  VirtualClock* clock = nullptr;
  ClockService::TimerId drainTimer = 0;
  int voiceCount = 0;

  // What the mixer may still touch: freed once it has applied the removal.
  struct Grave {
    std::uint64_t seq = 0;
    std::unique_ptr<Voice> voice;
    std::shared_ptr<DecodeFeed> feed;
    std::vector<std::unique_ptr<Effect>> effects;
  };
  std::vector<Grave> graveyard;
};

enum class Control { Stopped, Playing, Paused };

struct StreamRecord {
  StreamId id = 0;
  unsigned flags = 0;
  QString path;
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
  Control control = Control::Stopped;
  std::uint16_t jump = 0;
  std::int64_t expectedFrame = 0;
  std::uint64_t lastSeq = 0;
  std::uint64_t stateSeq = 0;
  std::uint64_t jumpSeq = 0;
  std::uint64_t attributeSeq[2] = {0, 0};
  bool attributeWasSet[2] = {false, false};
  float attributeValue[2] = {1, 0};
  bool attributeSliding[2] = {false, false};
  std::map<SyncId, std::int64_t> marks;
  std::set<DspId> dsps;
  std::map<EffectId, std::unique_ptr<Effect>> effects;
  std::set<StreamId> links;
  FailureProc failureProc = nullptr;
  void* failureUser = nullptr;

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

class Layer {
 public:
  std::mutex mutex;
  OutputChoice choice;
  std::map<int, std::unique_ptr<DeviceSlot>> devices;
  std::map<StreamId, std::shared_ptr<StreamRecord>> streams;
  std::map<SyncId, SyncRecord> syncs;
  std::map<EffectId, EffectRecord> effects;
  std::vector<DeviceEntry> deviceEntries;
  std::uint32_t nextId = 1;
  std::uint64_t nextSeq = 1;
  int eventFd = -1;
  bool dispatcherMade = false;

  std::uint32_t newId() {
    const std::uint32_t id = nextId++;
    if (nextId == 0) nextId = 1;
    return id;
  }
};

// Never destroyed: output threads may still render while the process exits.
Layer& layer() {
  static Layer* instance = new Layer;
  return *instance;
}

QString outputKindName(const OutputChoice& choice) {
  switch (choice.kind) {
    case OutputKind::Device:
      return QString();
    case OutputKind::Null:
      return QStringLiteral("Null output");
    case OutputKind::VirtualNull:
      return QStringLiteral("Virtual null output");
    case OutputKind::WavFile:
      return QStringLiteral("WAV file ") + choice.wavPath;
    case OutputKind::Custom:
      return QStringLiteral("Custom output");
  }
  return QString();
}

// Device 0 renders without sound; device 1 and up are the chosen output's devices.
void refreshDeviceEntries(Layer& l) {
  l.deviceEntries.clear();
  l.deviceEntries.push_back({QStringLiteral("No sound"), false});
  if (l.choice.kind == OutputKind::Device) {
    for (const OutputDeviceInfo& info : ListOutputDevices()) l.deviceEntries.push_back({info.name, info.isDefault});
  } else {
    l.deviceEntries.push_back({outputKindName(l.choice), true});
  }
}

DeviceSlot* slotOf(Layer& l, int device) {
  auto it = l.devices.find(device);
  return it == l.devices.end() ? nullptr : it->second.get();
}

// This thread's device, or the first one initialised when the thread never chose one.
DeviceSlot* currentSlot(Layer& l) {
  if (DeviceSlot* slot = slotOf(l, tCurrentDevice)) return slot;
  for (int preferred : {1, 0}) {
    if (DeviceSlot* slot = slotOf(l, preferred)) return slot;
  }
  return l.devices.empty() ? nullptr : l.devices.begin()->second.get();
}

std::shared_ptr<StreamRecord> findStream(Layer& l, StreamId id) {
  auto it = l.streams.find(id);
  return it == l.streams.end() ? nullptr : it->second;
}

void collectGarbage(DeviceSlot& slot) {
  if (slot.graveyard.empty()) return;
  const std::uint64_t applied = slot.mixer->appliedSeq();
  std::erase_if(slot.graveyard, [&](const DeviceSlot::Grave& grave) { return !slot.started || grave.seq <= applied; });
}

void publishBatch(Layer& l) {
  for (int device : tBatchDevices) {
    if (DeviceSlot* slot = slotOf(l, device)) slot->mixer->publish();
  }
  tBatchDevices.clear();
}

// Queues a command for the mixer of `slot`. While the output does not render, the command is
// applied at once, so the voice's state is always current.
bool sendCommand(Layer& l, DeviceSlot& slot, MixCommand command, StreamRecord* stream) {
  command.seq = l.nextSeq++;
  if (!slot.mixer->stage(command)) {
    slot.mixer->publish();
    // A rendering output empties the queue within a block or two.
    for (int i = 0; i < 200 && slot.started && slot.mixer->freeCommandSpace() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!slot.started) slot.mixer->applyCommandsNow();
    if (!slot.mixer->stage(command)) return fail(AE_BUSY);
  }
  if (!slot.started) {
    slot.mixer->publish();
    slot.mixer->applyCommandsNow();
  } else if (tBatchDepth > 0) {
    if (std::find(tBatchDevices.begin(), tBatchDevices.end(), slot.number) == tBatchDevices.end()) {
      tBatchDevices.push_back(slot.number);
    }
  } else {
    slot.mixer->publish();
  }
  if (stream != nullptr) stream->lastSeq = command.seq;
  return true;
}

MixCommand voiceCommand(MixCommand::Kind kind, StreamRecord& stream) {
  MixCommand command;
  command.kind = kind;
  command.voice = stream.voice.get();
  return command;
}

// The play state of a playable stream as the mixer reports it once it has seen our last
// state command, else as we asked for it.
int activityOf(StreamRecord& stream) {
  if (stream.voice->appliedSeq.load(std::memory_order_acquire) >= stream.stateSeq) {
    const int activity = stream.voice->publishedActivity.load(std::memory_order_relaxed);
    if (activity == ActivityStopped) stream.control = Control::Stopped;  // it reached its end
    return activity;
  }
  switch (stream.control) {
    case Control::Playing:
      return ActivityPlaying;
    case Control::Paused:
      return ActivityPaused;
    case Control::Stopped:
      break;
  }
  return ActivityStopped;
}

std::int64_t positionFrameOf(StreamRecord& stream) {
  if (stream.voice->appliedSeq.load(std::memory_order_acquire) >= stream.jumpSeq) {
    return stream.voice->publishedFrame.load(std::memory_order_relaxed);
  }
  return stream.expectedFrame;
}

bool registerFeed(DeviceSlot& slot, StreamRecord& stream) {
  if (stream.feedRegistered || slot.mixer->decodesInline()) return true;
  DecodeThreads::instance().add(stream.id, stream.feed);
  stream.feedRegistered = true;
  return true;
}

void unregisterFeed(StreamRecord& stream) {
  if (!stream.feedRegistered) return;
  DecodeThreads::instance().remove(stream.id);
  stream.feedRegistered = false;
}

// Frees a stream's voice, marks and effects. Under the lock.
void releaseStream(Layer& l, StreamRecord& stream) {
  for (const auto& [sync, frame] : stream.marks) l.syncs.erase(sync);
  for (const auto& [effect, object] : stream.effects) l.effects.erase(effect);
  for (auto& [id, other] : l.streams) other->links.erase(stream.id);
  if (stream.decodeOnly()) return;
  unregisterFeed(stream);
  DeviceSlot* slot = slotOf(l, stream.device);
  DeviceSlot::Grave grave;
  grave.voice = std::move(stream.voice);
  grave.feed = std::move(stream.feed);
  for (auto& [effect, object] : stream.effects) grave.effects.push_back(std::move(object));
  stream.effects.clear();
  if (slot == nullptr) return;  // the device went first and took the voice out already
  MixCommand command;
  command.kind = MixCommand::RemoveVoice;
  command.voice = grave.voice.get();
  sendCommand(l, *slot, command, nullptr);
  grave.seq = command.seq = l.nextSeq - 1;
  --slot->voiceCount;
  if (slot->started) slot->graveyard.push_back(std::move(grave));
}

bool readId3v1(const QString& path, Id3v1Tag* tag) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() < 128) return false;
  if (!file.seek(file.size() - 128)) return false;
  const QByteArray bytes = file.read(128);
  if (bytes.size() != 128 || !bytes.startsWith("TAG")) return false;
  const char* data = bytes.constData();
  std::memcpy(tag->id, data, 3);
  std::memcpy(tag->title, data + 3, 30);
  std::memcpy(tag->artist, data + 33, 30);
  std::memcpy(tag->album, data + 63, 30);
  std::memcpy(tag->year, data + 93, 4);
  std::memcpy(tag->comment, data + 97, 30);
  tag->genre = static_cast<std::uint8_t>(data[127]);
  return true;
}

std::unique_ptr<AudioOutput> makeOutput(const OutputChoice& choice, int device, const QString& deviceName) {
  const bool byClock = choice.clock != nullptr;
  if (device == 0) return byClock ? CreateVirtualNullOutput(*choice.clock) : CreateNullOutput();
  switch (choice.kind) {
    case OutputKind::Device:
      // Device 1 follows the sound server's default, wherever the default moves.
      return CreateSdlOutput(device == 1 ? QString() : deviceName);
    case OutputKind::Null:
      return CreateNullOutput();
    case OutputKind::VirtualNull:
      return byClock ? CreateVirtualNullOutput(*choice.clock) : nullptr;
    case OutputKind::WavFile:
      return CreateWavFileOutput(choice.wavPath, choice.clock);
    case OutputKind::Custom:
      return choice.makeOutput ? choice.makeOutput() : nullptr;
  }
  return nullptr;
}

void deliverFromEventFd();

// Wakes the UI thread's event loop when a mixer reports a mark, and looks at the outputs now
// and then to notice one that went away.
void makeDispatcher(Layer& l) {
  if (l.dispatcherMade || QCoreApplication::instance() == nullptr) return;
  l.dispatcherMade = true;
  const int fd = l.eventFd;
  auto make = [fd]() {
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { deliverFromEventFd(); });
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(250);
    QObject::connect(timer, &QTimer::timeout, timer, [] { DeliverPendingEvents(); });
    timer->start();
  };
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
    make();
  } else {
    QMetaObject::invokeMethod(QCoreApplication::instance(), make, Qt::QueuedConnection);
  }
}

void deliverFromEventFd() {
  eventfd_t value = 0;
  eventfd_read(layer().eventFd, &value);
  DeliverPendingEvents();
}

// Stops the output of a device that went away and reports its streams that were playing.
void noticeLostDevices(Layer& l, std::vector<std::pair<StreamId, FailureProc>>& failures,
                       std::vector<void*>& users) {
  for (auto& [number, slot] : l.devices) {
    if (slot->lost || !slot->output || !slot->output->lost()) continue;
    slot->lost = true;
    slot->output->stop();
    slot->started = false;
    slot->mixer->applyCommandsNow();
    for (auto& [id, stream] : l.streams) {
      if (stream->device != number || stream->decodeOnly()) continue;
      const bool active = stream->control != Control::Stopped;
      if (active) {
        sendCommand(l, *slot, voiceCommand(MixCommand::Stop, *stream), stream.get());
        stream->stateSeq = stream->lastSeq;
        stream->control = Control::Stopped;
      }
      if (active && stream->failureProc != nullptr) {
        failures.emplace_back(id, stream->failureProc);
        users.push_back(stream->failureUser);
      }
    }
  }
}

// Opens and starts the output of a device that went away, for the next play.
bool reviveDevice(Layer& l, DeviceSlot& slot) {
  slot.output->close();
  OutputChoice choice = l.choice;
  auto output = makeOutput(choice, slot.number, slot.name);
  if (!output) return false;
  OutputFormat format = slot.format;
  QString error;
  if (!output->open(format, &Mixer::render, slot.mixer.get(), &error)) return false;
  if (format.sampleRate != slot.format.sampleRate || format.channels != slot.format.channels) {
    output->close();
    return false;
  }
  slot.output = std::move(output);
  if (!slot.output->start() || slot.output->lost()) {
    slot.output->stop();
    return false;
  }
  slot.lost = false;
  slot.started = true;
  return true;
}

bool setAttributeLocked(Layer& l, StreamRecord& stream, StreamAttribute attribute, float value, int slideMs,
                        bool slide) {
  const int index = attribute == StreamAttribute::Volume ? 0 : 1;
  value = attribute == StreamAttribute::Volume ? std::clamp(value, 0.0f, 2.0f) : std::clamp(value, -1.0f, 1.0f);
  if (stream.decodeOnly()) return succeed();
  DeviceSlot* slot = slotOf(l, stream.device);
  if (slot == nullptr) return fail(AE_INIT);
  MixCommand command = voiceCommand(slide ? MixCommand::SlideAttribute : MixCommand::SetAttribute, stream);
  command.attribute = attribute;
  command.value = value;
  command.durationMs = std::max(0, slideMs);
  if (!sendCommand(l, *slot, command, &stream)) return false;
  stream.attributeSeq[index] = stream.lastSeq;
  stream.attributeWasSet[index] = !slide || slideMs <= 0;
  stream.attributeValue[index] = value;
  stream.attributeSliding[index] = slide && slideMs > 0;
  return succeed();
}

// Play, pause or stop a stream and the streams linked to it.
enum class Transport { Play, Restart, Pause, Stop };

bool transportLocked(Layer& l, StreamRecord& stream, Transport action, std::set<StreamId>& done);

bool transportLinks(Layer& l, StreamRecord& stream, Transport action, std::set<StreamId>& done) {
  const std::set<StreamId> links = stream.links;
  for (StreamId other : links) {
    if (done.count(other) != 0) continue;
    if (auto record = findStream(l, other)) transportLocked(l, *record, action, done);
  }
  return true;
}

bool transportLocked(Layer& l, StreamRecord& stream, Transport action, std::set<StreamId>& done) {
  done.insert(stream.id);
  if (stream.decodeOnly()) return fail(AE_DECODE);
  DeviceSlot* slot = slotOf(l, stream.device);
  if (slot == nullptr) return fail(AE_INIT);
  collectGarbage(*slot);
  const int activity = activityOf(stream);
  switch (action) {
    case Transport::Play:
    case Transport::Restart: {
      if (slot->lost && !reviveDevice(l, *slot)) return fail(AE_DRIVER);
      if (!slot->started) return fail(AE_START);
      if (action == Transport::Play && (activity == ActivityPlaying || activity == ActivityStalled)) break;
      // A stream that played to its end starts again from the beginning.
      if (action == Transport::Play && activity == ActivityStopped &&
          stream.voice->appliedSeq.load(std::memory_order_acquire) >= stream.jumpSeq &&
          stream.voice->publishedEnded.load(std::memory_order_relaxed)) {
        action = Transport::Restart;
      }
      registerFeed(*slot, stream);
      MixCommand command = voiceCommand(MixCommand::Play, stream);
      if (action == Transport::Restart) {
        stream.jump = static_cast<std::uint16_t>(stream.jump + 1);
        stream.feed->requestJump(stream.jump, 0);
        stream.expectedFrame = 0;
        command.restart = true;
        command.jump = stream.jump;
      }
      if (!sendCommand(l, *slot, command, &stream)) return false;
      if (action == Transport::Restart) stream.jumpSeq = stream.lastSeq;
      stream.stateSeq = stream.lastSeq;
      stream.control = Control::Playing;
      if (!slot->mixer->decodesInline()) DecodeThreads::instance().wake();
      break;
    }
    case Transport::Pause:
      if (activity == ActivityPaused) return fail(AE_ALREADY);
      if (activity != ActivityPlaying && activity != ActivityStalled) return fail(AE_NOPLAY);
      if (!sendCommand(l, *slot, voiceCommand(MixCommand::Pause, stream), &stream)) return false;
      stream.stateSeq = stream.lastSeq;
      stream.control = Control::Paused;
      break;
    case Transport::Stop:
      if (!sendCommand(l, *slot, voiceCommand(MixCommand::Stop, stream), &stream)) return false;
      stream.stateSeq = stream.lastSeq;
      stream.control = Control::Stopped;
      break;
  }
  transportLinks(l, stream, action, done);
  return succeed();
}

bool transport(StreamId id, Transport action) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  auto stream = findStream(l, id);
  if (!stream) return fail(AE_HANDLE);
  std::set<StreamId> done;
  const bool ok = transportLocked(l, *stream, action, done);
  const int error = tLastError;
  tLastError = ok ? AE_OK : error;
  return ok;
}

EffectRecord* findEffect(Layer& l, EffectId id) {
  auto it = l.effects.find(id);
  return it == l.effects.end() ? nullptr : &it->second;
}

bool setEffectParamsLocked(Layer& l, EffectId id, const EffectParamsValue& params) {
  EffectRecord* record = findEffect(l, id);
  if (record == nullptr) return fail(AE_HANDLE);
  if (record->params.type != params.type) return fail(AE_ILLTYPE);
  if (!LayerEffectParamsValid(params)) return fail(AE_ILLPARAM);
  auto stream = findStream(l, record->stream);
  DeviceSlot* slot = stream ? slotOf(l, stream->device) : nullptr;
  if (slot == nullptr) return fail(AE_INIT);
  MixCommand command = voiceCommand(MixCommand::SetEffectParams, *stream);
  command.chain.effect = record->effect;
  command.params = params;
  if (!sendCommand(l, *slot, command, stream.get())) return false;
  record->params = params;
  return succeed();
}

}  // namespace

// ---- output choice ----

void SetOutputChoice(const OutputChoice& choice) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  l.choice = choice;
  l.deviceEntries.clear();
}

OutputChoice CurrentOutputChoice() {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  return l.choice;
}

bool ParseOutputChoice(const QString& text, OutputChoice* choice, QString* error) {
  OutputChoice result;
  if (text == QLatin1String("device")) {
    result.kind = OutputKind::Device;
  } else if (text == QLatin1String("null")) {
    result.kind = OutputKind::Null;
  } else if (text.startsWith(QLatin1String("wav:")) && text.size() > 4) {
    result.kind = OutputKind::WavFile;
    result.wavPath = text.mid(4);
  } else {
    if (error != nullptr) *error = QStringLiteral("output must be device, null or wav:FILE, not \"%1\"").arg(text);
    return false;
  }
  *choice = result;
  return true;
}

// ---- the layer ----

std::uint32_t AudioLayerVersion() {
  return (kAudioLayerApiRevision << 16) | ((LIBAVCODEC_VERSION_MAJOR & 0xFF) << 8) | (LIBAVCODEC_VERSION_MINOR & 0xFF);
}

void AudioLayerVersionParts(int parts[4]) {
  parts[0] = static_cast<int>(kAudioLayerApiRevision >> 8);
  parts[1] = static_cast<int>(kAudioLayerApiRevision & 0xFF);
  parts[2] = LIBAVCODEC_VERSION_MAJOR;
  parts[3] = LIBAVCODEC_VERSION_MINOR;
}

int LastError() { return tLastError; }

bool CodecAvailable(CodecFamily family) {
  AVCodecID id = AV_CODEC_ID_NONE;
  switch (family) {
    case CodecFamily::Wma:
      id = AV_CODEC_ID_WMAV2;
      break;
    case CodecFamily::Ape:
      id = AV_CODEC_ID_APE;
      break;
    case CodecFamily::Flac:
      id = AV_CODEC_ID_FLAC;
      break;
    case CodecFamily::Aac:
      id = AV_CODEC_ID_AAC;
      break;
    case CodecFamily::Alac:
      id = AV_CODEC_ID_ALAC;
      break;
  }
  return avcodec_find_decoder(id) != nullptr;
}

// ---- devices ----

bool GetDeviceInfo(int device, DeviceInfo* info) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  // Asking for the first devices starts an enumeration: look at the sound server afresh.
  if (device <= 1 || l.deviceEntries.empty()) refreshDeviceEntries(l);
  if (device < 0 || device >= static_cast<int>(l.deviceEntries.size())) return fail(AE_DEVICE);
  if (info != nullptr) {
    DeviceSlot* slot = slotOf(l, device);
    info->name = slot != nullptr ? slot->name : l.deviceEntries[static_cast<std::size_t>(device)].name;
    info->isDefault = l.deviceEntries[static_cast<std::size_t>(device)].isDefault;
    info->initialised = slot != nullptr;
  }
  return succeed();
}

int CountDevices() {
  int count = 0;
  while (GetDeviceInfo(count + 1, nullptr)) ++count;
  tLastError = AE_OK;
  return count;
}

bool InitDevice(int device, int sampleRate) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  if (slotOf(l, device) != nullptr) {
    tCurrentDevice = device;
    return fail(AE_ALREADY);
  }
  refreshDeviceEntries(l);
  if (device < 0 || device >= static_cast<int>(l.deviceEntries.size())) return fail(AE_DEVICE);
  if (sampleRate < 8000 || sampleRate > 192000) return fail(AE_FREQ);
  if (l.eventFd < 0) l.eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

  auto slot = std::make_unique<DeviceSlot>();
  slot->number = device;
  slot->name = l.deviceEntries[static_cast<std::size_t>(device)].name;
  slot->clock = l.choice.clock;
  slot->output = makeOutput(l.choice, device, slot->name);
  if (!slot->output) return fail(AE_DRIVER);
  slot->mixer = std::make_unique<Mixer>(slot->clock != nullptr, l.eventFd);
  slot->format.sampleRate = sampleRate;
  slot->format.channels = 2;
  slot->format.framesPerBlock = 1024;
  QString error;
  if (!slot->output->open(slot->format, &Mixer::render, slot->mixer.get(), &error)) return fail(AE_DRIVER);
  slot->mixer->configure(slot->format.sampleRate, slot->format.channels);
  if (!slot->output->start()) {
    slot->output->close();
    return fail(AE_DRIVER);
  }
  slot->started = true;
  if (slot->clock != nullptr) {
    // On the virtual clock the mixer renders inside advanceMs; its marks are raised as time
    // advances, after the block that passed them.
    slot->drainTimer = slot->clock->startTimer(std::max<std::int64_t>(1, slot->clock->stepMs()), true,
                                               [] { DeliverPendingEvents(); });
  }
  makeDispatcher(l);
  l.devices.emplace(device, std::move(slot));
  tCurrentDevice = device;
  return succeed();
}

bool FreeDevice() {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  DeviceSlot* slot = slotOf(l, tCurrentDevice);
  if (slot == nullptr) return fail(AE_INIT);
  slot->output->stop();
  slot->output->close();
  slot->started = false;
  if (slot->drainTimer != 0 && slot->clock != nullptr) slot->clock->stopTimer(slot->drainTimer);
  for (auto it = l.streams.begin(); it != l.streams.end();) {
    StreamRecord& stream = *it->second;
    if (stream.device == slot->number && !stream.decodeOnly()) {
      releaseStream(l, stream);
      it = l.streams.erase(it);
    } else {
      ++it;
    }
  }
  slot->graveyard.clear();
  l.devices.erase(slot->number);
  return succeed();
}

bool SetCurrentDevice(int device) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  if (slotOf(l, device) == nullptr) {
    if (l.deviceEntries.empty()) refreshDeviceEntries(l);
    return fail(device < 0 || device >= static_cast<int>(l.deviceEntries.size()) ? AE_DEVICE : AE_INIT);
  }
  tCurrentDevice = device;
  return succeed();
}

int CurrentDevice() {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  DeviceSlot* slot = currentSlot(l);
  if (slot == nullptr) {
    fail(AE_INIT);
    return -1;
  }
  succeed();
  return slot->number;
}

bool StartOutput() {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  DeviceSlot* slot = currentSlot(l);
  if (slot == nullptr) return fail(AE_INIT);
  if (slot->started) return succeed();
  if (slot->lost) return reviveDevice(l, *slot) ? succeed() : fail(AE_DRIVER);
  if (!slot->output->start()) return fail(AE_DRIVER);
  slot->started = true;
  return succeed();
}

bool StopOutput() {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  DeviceSlot* slot = currentSlot(l);
  if (slot == nullptr) return fail(AE_INIT);
  if (slot->started) {
    slot->output->stop();
    slot->started = false;
    slot->mixer->publish();
    slot->mixer->applyCommandsNow();
    collectGarbage(*slot);
  }
  return succeed();
}

float GetOutputVolume() {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  DeviceSlot* slot = currentSlot(l);
  if (slot == nullptr) {
    fail(AE_INIT);
    return -1;
  }
  succeed();
  return slot->mixer->masterVolume();
}

bool SetOutputVolume(float volume) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  DeviceSlot* slot = currentSlot(l);
  if (slot == nullptr) return fail(AE_INIT);
  if (volume < 0 || volume > 1) return fail(AE_ILLPARAM);
  slot->mixer->setMasterVolume(volume);
  return succeed();
}

float CpuPercent() {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  float total = 0;
  for (const auto& [number, slot] : l.devices) total += slot->mixer->cpuPercent();
  succeed();
  return total;
}

bool SetDecodeThreads(int count) {
  return DecodeThreads::instance().setThreadCount(count) ? succeed() : fail(AE_ILLPARAM);
}

bool GetOutputInfo(OutputInfo* info) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  DeviceSlot* slot = currentSlot(l);
  if (slot == nullptr) return fail(AE_INIT);
  info->sampleRate = slot->format.sampleRate;
  info->framesPerBlock = slot->format.framesPerBlock;
  info->effectsAvailable = true;  // our effects run in the mixer, on every output
  return succeed();
}

// ---- streams ----

StreamId CreateFileStream(const QString& path, unsigned flags) {
  Layer& l = layer();
  const bool decodeOnly = (flags & StreamDecodeOnly) != 0;
  int device = -1;
  if (!decodeOnly) {
    std::lock_guard lock(l.mutex);
    DeviceSlot* slot = currentSlot(l);
    if (slot == nullptr) return fail(AE_INIT), 0;
    if (slot->voiceCount >= Mixer::kMaxVoices) return fail(kErrorNoChannel), 0;
    device = slot->number;
  }
  // Opening measures the file's exact length, which may take a while: not under the lock.
  int error = AE_OK;
  std::unique_ptr<Decoder> decoder = Decoder::open(path, &error);
  if (!decoder) return fail(error == AE_OK ? AE_FILEFORM : error), 0;
  if (decoder->channels() < 1 || decoder->sampleRate() <= 0) return fail(AE_FORMAT), 0;

  auto stream = std::make_shared<StreamRecord>();
  stream->flags = flags;
  stream->path = path;
  stream->sampleRate = decoder->sampleRate();
  stream->channels = decoder->channels();
  stream->lengthFrames = decoder->lengthFrames();
  stream->hasId3 = readId3v1(path, &stream->id3);

  std::lock_guard lock(l.mutex);
  if (decodeOnly) {
    stream->decoder = std::move(decoder);
  } else {
    DeviceSlot* slot = slotOf(l, device);
    if (slot == nullptr) return fail(AE_INIT), 0;
    collectGarbage(*slot);
    stream->device = device;
    stream->feed = std::make_shared<DecodeFeed>(std::move(decoder));
    stream->voice = std::make_unique<Voice>();
    Voice& voice = *stream->voice;
    voice.feed = stream->feed.get();
    voice.sourceRate = stream->sampleRate;
    voice.channels = stream->channels;
    voice.lengthFrames = stream->lengthFrames;
    if (!voice.prepare(slot->format.sampleRate, Mixer::kMaxBlockFrames)) return fail(AE_FORMAT), 0;
    voice.publish();
    MixCommand command;
    command.kind = MixCommand::AddVoice;
    command.voice = stream->voice.get();
    if (!sendCommand(l, *slot, command, stream.get())) return 0;
    ++slot->voiceCount;
  }
  stream->id = l.newId();
  if (!decodeOnly) stream->voice->streamId = stream->id;
  l.streams.emplace(stream->id, stream);
  succeed();
  return stream->id;
}

bool FreeStream(StreamId id) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  auto stream = findStream(l, id);
  if (!stream) return fail(AE_HANDLE);
  releaseStream(l, *stream);
  l.streams.erase(id);
  return succeed();
}

bool StreamPlay(StreamId stream, bool restart) { return transport(stream, restart ? Transport::Restart : Transport::Play); }
bool StreamPause(StreamId stream) { return transport(stream, Transport::Pause); }
bool StreamStop(StreamId stream) { return transport(stream, Transport::Stop); }

bool StreamUpdate(StreamId id, int lengthMs) {
  (void)lengthMs;  // one chunk ready is enough: the decode thread keeps ahead from there
  Layer& l = layer();
  std::shared_ptr<DecodeFeed> feed;
  std::uint16_t jump = 0;
  {
    std::lock_guard lock(l.mutex);
    auto stream = findStream(l, id);
    if (!stream) return fail(AE_HANDLE);
    if (stream->decodeOnly()) return fail(AE_DECODE);
    DeviceSlot* slot = slotOf(l, stream->device);
    if (slot == nullptr) return fail(AE_INIT);
    if (slot->mixer->decodesInline()) return succeed();
    registerFeed(*slot, *stream);
    feed = stream->feed;
    jump = stream->jump;
  }
  DecodeThreads::instance().wake();
  for (int i = 0; i < 1000 && !feed->hasProduced(jump); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return succeed();
}

int GetStreamActivity(StreamId id) {
  Layer& l = layer();
  std::shared_ptr<StreamRecord> stream;
  {
    std::lock_guard lock(l.mutex);
    stream = findStream(l, id);
    if (!stream) return fail(AE_HANDLE), ActivityStopped;
    if (!stream->decodeOnly()) {
      succeed();
      return activityOf(*stream);
    }
  }
  // A decoding stream is active until it has been read to its end.
  std::lock_guard decodeLock(stream->decodeMutex);
  succeed();
  return stream->decoder->positionFrames() < stream->lengthFrames ? ActivityPlaying : ActivityStopped;
}

bool SetStreamDevice(StreamId id, int device) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  auto stream = findStream(l, id);
  if (!stream) return fail(AE_HANDLE);
  if (stream->decodeOnly()) return fail(AE_DECODE);
  if (stream->device == device) return succeed();
  DeviceSlot* target = slotOf(l, device);
  if (target == nullptr) return fail(AE_INIT);
  if (target->voiceCount >= Mixer::kMaxVoices) return fail(kErrorNoChannel);
  // The old mixer may still read the old ring, so the stream moves with a decoder of its own.
  int error = AE_OK;
  std::unique_ptr<Decoder> decoder = Decoder::open(stream->path, &error);
  if (!decoder) return fail(error == AE_OK ? AE_FILEOPEN : error);
  const int activity = activityOf(*stream);
  const std::int64_t frame = positionFrameOf(*stream);
  float attributes[2] = {stream->voice->publishedVolume.load(), stream->voice->publishedPan.load()};
  for (int i = 0; i < 2; ++i) {
    if (stream->attributeWasSet[i]) attributes[i] = stream->attributeValue[i];
  }
  const Voice& old = *stream->voice;
  auto voice = std::make_unique<Voice>();
  auto feed = std::make_shared<DecodeFeed>(std::move(decoder));
  voice->feed = feed.get();
  voice->streamId = stream->id;
  voice->sourceRate = stream->sampleRate;
  voice->channels = stream->channels;
  voice->lengthFrames = stream->lengthFrames;
  if (!voice->prepare(target->format.sampleRate, Mixer::kMaxBlockFrames)) return fail(AE_FORMAT);
  voice->volume = attributes[0];
  voice->pan = attributes[1];
  voice->jump = 1;
  feed->requestJump(1, frame);
  voice->sourceFrame = voice->floorFrame = frame;
  voice->state = activity == ActivityPaused ? VoiceState::Paused
                 : activity == ActivityStopped ? VoiceState::Stopped
                                                : VoiceState::Playing;
  voice->marks = old.marks;
  voice->markCount = 0;
  for (const auto& [sync, markFrame] : stream->marks) voice->marks[static_cast<std::size_t>(voice->markCount++)] = {sync, markFrame};
  // Effects start afresh on the new device with their parameters.
  std::vector<std::unique_ptr<Effect>> oldEffects;
  std::map<EffectId, std::unique_ptr<Effect>> newEffects;
  voice->chainCount = 0;
  for (int i = 0; i < old.chainCount; ++i) {
    ChainEntry entry = old.chain[static_cast<std::size_t>(i)];
    if (entry.effect != nullptr) {
      EffectRecord* record = findEffect(l, entry.id);
      if (record == nullptr) continue;
      auto effect = MakeLayerEffect(record->params.type, stream->sampleRate);
      if (!effect) continue;
      ApplyLayerEffectParams(*effect, record->params);
      entry.effect = effect.get();
      record->effect = effect.get();
      newEffects.emplace(entry.id, std::move(effect));
    }
    voice->chain[static_cast<std::size_t>(voice->chainCount++)] = entry;
  }
  voice->publish();

  // Out of the old mixer ...
  unregisterFeed(*stream);
  DeviceSlot* source = slotOf(l, stream->device);
  DeviceSlot::Grave grave;
  grave.voice = std::move(stream->voice);
  grave.feed = std::move(stream->feed);
  for (auto& [effectId, object] : stream->effects) grave.effects.push_back(std::move(object));
  if (source != nullptr) {
    MixCommand command;
    command.kind = MixCommand::RemoveVoice;
    command.voice = grave.voice.get();
    sendCommand(l, *source, command, nullptr);
    grave.seq = l.nextSeq - 1;
    --source->voiceCount;
    if (source->started) source->graveyard.push_back(std::move(grave));
  }
  // ... and into the new one.
  stream->voice = std::move(voice);
  stream->feed = std::move(feed);
  stream->effects = std::move(newEffects);
  stream->device = device;
  stream->jump = 1;
  stream->expectedFrame = frame;
  MixCommand command;
  command.kind = MixCommand::AddVoice;
  command.voice = stream->voice.get();
  sendCommand(l, *target, command, stream.get());
  stream->stateSeq = stream->jumpSeq = stream->lastSeq;
  stream->attributeSeq[0] = stream->attributeSeq[1] = stream->lastSeq;
  ++target->voiceCount;
  if (activity != ActivityStopped) registerFeed(*target, *stream);
  return succeed();
}

int GetStreamDevice(StreamId id) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  auto stream = findStream(l, id);
  if (!stream) return fail(AE_HANDLE), -1;
  succeed();
  return stream->device;
}

bool GetStreamInfo(StreamId id, StreamInfo* info) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  auto stream = findStream(l, id);
  if (!stream) return fail(AE_HANDLE);
  info->sampleRate = stream->sampleRate;
  info->channels = stream->channels;
  info->flags = stream->flags;
  info->path = stream->path;
  return succeed();
}

std::int64_t GetStreamLength(StreamId id) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  auto stream = findStream(l, id);
  if (!stream) return fail(AE_HANDLE), -1;
  succeed();
  return stream->lengthFrames * stream->bytesPerFrame();
}

std::int64_t GetStreamPosition(StreamId id) {
  Layer& l = layer();
  std::shared_ptr<StreamRecord> stream;
  {
    std::lock_guard lock(l.mutex);
    stream = findStream(l, id);
    if (!stream) return fail(AE_HANDLE), -1;
    if (!stream->decodeOnly()) {
      succeed();
      return positionFrameOf(*stream) * stream->bytesPerFrame();
    }
  }
  std::lock_guard decodeLock(stream->decodeMutex);
  succeed();
  return stream->decoder->positionFrames() * stream->bytesPerFrame();
}

bool SetStreamPosition(StreamId id, std::int64_t positionBytes) {
  Layer& l = layer();
  std::shared_ptr<StreamRecord> stream;
  {
    std::lock_guard lock(l.mutex);
    stream = findStream(l, id);
    if (!stream) return fail(AE_HANDLE);
    const std::int64_t frame = positionBytes < 0 ? -1 : positionBytes / stream->bytesPerFrame();
    if (frame < 0 || frame > stream->lengthFrames) return fail(AE_POSITION);
    if (!stream->decodeOnly()) {
      DeviceSlot* slot = slotOf(l, stream->device);
      if (slot == nullptr) return fail(AE_INIT);
      stream->jump = static_cast<std::uint16_t>(stream->jump + 1);
      stream->feed->requestJump(stream->jump, frame);
      MixCommand command = voiceCommand(MixCommand::Jump, *stream);
      command.jump = stream->jump;
      command.frame = frame;
      if (!sendCommand(l, *slot, command, stream.get())) return false;
      stream->jumpSeq = stream->lastSeq;
      stream->expectedFrame = frame;
      if (!slot->mixer->decodesInline()) DecodeThreads::instance().wake();
      return succeed();
    }
  }
  std::lock_guard decodeLock(stream->decodeMutex);
  return stream->decoder->seekToFrame(positionBytes / stream->bytesPerFrame()) ? succeed() : fail(AE_POSITION);
}

double StreamBytesToSeconds(StreamId id, std::int64_t bytes) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  auto stream = findStream(l, id);
  if (!stream) return fail(AE_HANDLE), -1.0;
  succeed();
  return bytesToSeconds(bytes, stream->sampleRate, stream->channels);
}

std::int64_t StreamSecondsToBytes(StreamId id, double seconds) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  auto stream = findStream(l, id);
  if (!stream) return fail(AE_HANDLE), -1;
  if (seconds < 0) return fail(AE_ILLPARAM), -1;
  succeed();
  return secondsToBytes(seconds, stream->sampleRate, stream->channels);
}

const Id3v1Tag* GetStreamId3v1(StreamId id) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  auto stream = findStream(l, id);
  if (!stream) return fail(AE_HANDLE), nullptr;
  if (!stream->hasId3) return fail(AE_NOTAVAIL), nullptr;
  succeed();
  return &stream->id3;
}

bool LinkStreams(StreamId id, StreamId other) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  auto stream = findStream(l, id);
  if (!stream || !findStream(l, other) || id == other) return fail(AE_HANDLE);
  if (!stream->links.insert(other).second) return fail(AE_ALREADY);
  return succeed();
}

bool UnlinkStreams(StreamId id, StreamId other) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  auto stream = findStream(l, id);
  if (!stream || stream->links.erase(other) == 0) return fail(AE_HANDLE);
  return succeed();
}

// ---- marks ----

SyncId SetPositionSync(StreamId id, std::int64_t positionBytes, SyncProc proc, void* user) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  auto stream = findStream(l, id);
  if (!stream) return fail(AE_HANDLE), 0;
  if (stream->decodeOnly()) return fail(AE_DECODE), 0;
  if (proc == nullptr) return fail(AE_ILLPARAM), 0;
  if (stream->marks.size() >= static_cast<std::size_t>(Voice::kMaxMarks)) return fail(kErrorNoChannel), 0;
  DeviceSlot* slot = slotOf(l, stream->device);
  if (slot == nullptr) return fail(AE_INIT), 0;
  const SyncId sync = l.newId();
  MixCommand command = voiceCommand(MixCommand::AddMark, *stream);
  command.mark = MarkEntry{sync, positionBytes < 0 ? -1 : positionBytes / stream->bytesPerFrame()};
  if (!sendCommand(l, *slot, command, stream.get())) return 0;
  stream->marks.emplace(sync, command.mark.frame);
  l.syncs.emplace(sync, SyncRecord{id, proc, user});
  succeed();
  return sync;
}

bool RemoveSync(StreamId id, SyncId sync) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  auto stream = findStream(l, id);
  if (!stream || stream->marks.erase(sync) == 0) return fail(AE_HANDLE);
  l.syncs.erase(sync);
  if (DeviceSlot* slot = slotOf(l, stream->device)) {
    MixCommand command = voiceCommand(MixCommand::RemoveMark, *stream);
    command.mark.id = sync;
    sendCommand(l, *slot, command, stream.get());
  }
  return succeed();
}

bool SetStreamFailureProc(StreamId id, FailureProc proc, void* user) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  auto stream = findStream(l, id);
  if (!stream) return fail(AE_HANDLE);
  stream->failureProc = proc;
  stream->failureUser = user;
  return succeed();
}

void DeliverPendingEvents() {
  if (tDelivering) return;  // a procedure that runs the event loop must not reorder the rest
  tDelivering = true;
  Layer& l = layer();
  std::vector<MixEvent> events;
  std::vector<std::pair<StreamId, FailureProc>> lost;
  std::vector<void*> lostUsers;
  bool severalDevices = false;
  {
    std::lock_guard lock(l.mutex);
    severalDevices = l.devices.size() > 1;
    noticeLostDevices(l, lost, lostUsers);
    MixEvent event;
    for (auto& [number, slot] : l.devices) {
      while (slot->mixer->popEvent(event)) events.push_back(event);
      collectGarbage(*slot);
    }
  }
  if (severalDevices) {
    std::stable_sort(events.begin(), events.end(),
                     [](const MixEvent& a, const MixEvent& b) { return a.outputFrame < b.outputFrame; });
  }
  for (std::size_t i = 0; i < lost.size(); ++i) lost[i].second(lost[i].first, StreamFailure::DeviceLost, AE_DRIVER, lostUsers[i]);
  for (const MixEvent& event : events) {
    // A mark removed or a stream freed since the mixer passed it is stale: dropped.
    SyncProc proc = nullptr;
    FailureProc failureProc = nullptr;
    void* user = nullptr;
    {
      std::lock_guard lock(l.mutex);
      if (event.kind == MixEvent::MarkPassed) {
        auto it = l.syncs.find(event.markId);
        if (it == l.syncs.end() || it->second.stream != event.streamId) continue;
        proc = it->second.proc;
        user = it->second.user;
      } else {
        auto stream = findStream(l, event.streamId);
        if (!stream || stream->failureProc == nullptr) continue;
        failureProc = stream->failureProc;
        user = stream->failureUser;
      }
    }
    if (proc != nullptr) proc(event.markId, event.streamId, user);
    if (failureProc != nullptr) failureProc(event.streamId, StreamFailure::EndedEarly, AE_ENDED, user);
  }
  tDelivering = false;
}

CommandBatch::CommandBatch() { ++tBatchDepth; }

CommandBatch::~CommandBatch() {
  if (--tBatchDepth > 0) return;
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  publishBatch(l);
}

// ---- volume and pan ----

bool SetStreamAttribute(StreamId id, StreamAttribute attribute, float value) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  auto stream = findStream(l, id);
  if (!stream) return fail(AE_HANDLE);
  return setAttributeLocked(l, *stream, attribute, value, 0, false);
}

bool GetStreamAttribute(StreamId id, StreamAttribute attribute, float* value) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  auto stream = findStream(l, id);
  if (!stream) return fail(AE_HANDLE);
  const int index = attribute == StreamAttribute::Volume ? 0 : 1;
  if (stream->decodeOnly()) {
    *value = stream->attributeValue[index];
    return succeed();
  }
  const Voice& voice = *stream->voice;
  const bool pending = voice.appliedSeq.load(std::memory_order_acquire) < stream->attributeSeq[index];
  if (pending && stream->attributeWasSet[index]) {
    *value = stream->attributeValue[index];
  } else {
    *value = index == 0 ? voice.publishedVolume.load(std::memory_order_relaxed)
                        : voice.publishedPan.load(std::memory_order_relaxed);
  }
  return succeed();
}

bool SlideStreamAttribute(StreamId id, StreamAttribute attribute, float value, int durationMs) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  auto stream = findStream(l, id);
  if (!stream) return fail(AE_HANDLE);
  return setAttributeLocked(l, *stream, attribute, value, durationMs, true);
}

bool IsStreamSliding(StreamId id, StreamAttribute attribute) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  auto stream = findStream(l, id);
  if (!stream) return fail(AE_HANDLE);
  succeed();
  if (stream->decodeOnly()) return false;
  const int index = attribute == StreamAttribute::Volume ? 0 : 1;
  const Voice& voice = *stream->voice;
  if (voice.appliedSeq.load(std::memory_order_acquire) < stream->attributeSeq[index]) {
    return stream->attributeSliding[index];
  }
  return (voice.publishedSliding.load(std::memory_order_relaxed) & (1 << index)) != 0;
}

std::uint32_t GetStreamLevel(StreamId id) {
  Layer& l = layer();
  std::shared_ptr<StreamRecord> stream;
  {
    std::lock_guard lock(l.mutex);
    stream = findStream(l, id);
    if (!stream) return fail(AE_HANDLE), 0xFFFFFFFFu;
    if (!stream->decodeOnly()) {
      const int activity = activityOf(*stream);
      if (activity != ActivityPlaying) return fail(AE_NOPLAY), 0xFFFFFFFFu;
      succeed();
      return stream->voice->publishedLevel.load(std::memory_order_relaxed);
    }
  }
  std::lock_guard decodeLock(stream->decodeMutex);
  const std::uint32_t level = ReadLevel(*stream->decoder);
  if (level == kLevelFailed) return fail(AE_ENDED), level;
  succeed();
  return level;
}

int ReadStreamFrames(StreamId id, std::int16_t* out, int maxFrames) {
  Layer& l = layer();
  std::shared_ptr<StreamRecord> stream;
  {
    std::lock_guard lock(l.mutex);
    stream = findStream(l, id);
    if (!stream) return fail(AE_HANDLE), -1;
    if (!stream->decodeOnly()) return fail(AE_NOTAVAIL), -1;
  }
  std::lock_guard decodeLock(stream->decodeMutex);
  const int frames = stream->decoder->readFrames(out, maxFrames);
  if (frames < 0) return fail(AE_FILEFORM), -1;
  if (frames == 0) return fail(AE_ENDED), -1;
  succeed();
  return frames;
}

// ---- DSP and effects ----

DspId SetStreamDsp(StreamId id, DspProc proc, void* user, int priority) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  auto stream = findStream(l, id);
  if (!stream) return fail(AE_HANDLE), 0;
  if (proc == nullptr) return fail(AE_ILLPARAM), 0;
  if (stream->decodeOnly()) return fail(AE_DECODE), 0;
  if (stream->dsps.size() + stream->effects.size() >= static_cast<std::size_t>(Voice::kMaxChain)) {
    return fail(kErrorNoChannel), 0;
  }
  DeviceSlot* slot = slotOf(l, stream->device);
  if (slot == nullptr) return fail(AE_INIT), 0;
  const DspId dsp = l.newId();
  MixCommand command = voiceCommand(MixCommand::AddChain, *stream);
  command.chain = ChainEntry{dsp, priority, proc, user, nullptr};
  if (!sendCommand(l, *slot, command, stream.get())) return 0;
  stream->dsps.insert(dsp);
  succeed();
  return dsp;
}

bool RemoveStreamDsp(StreamId id, DspId dsp) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  auto stream = findStream(l, id);
  if (!stream || stream->dsps.erase(dsp) == 0) return fail(AE_HANDLE);
  if (DeviceSlot* slot = slotOf(l, stream->device)) {
    MixCommand command = voiceCommand(MixCommand::RemoveChain, *stream);
    command.chain.id = dsp;
    sendCommand(l, *slot, command, stream.get());
  }
  return succeed();
}

EffectId AddStreamEffect(StreamId id, EffectType type, int priority) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  auto stream = findStream(l, id);
  if (!stream) return fail(AE_HANDLE), 0;
  if (stream->decodeOnly()) return fail(AE_DECODE), 0;
  if (stream->dsps.size() + stream->effects.size() >= static_cast<std::size_t>(Voice::kMaxChain)) {
    return fail(kErrorNoChannel), 0;
  }
  DeviceSlot* slot = slotOf(l, stream->device);
  if (slot == nullptr) return fail(AE_INIT), 0;
  std::unique_ptr<Effect> effect = MakeLayerEffect(type, stream->sampleRate);
  if (!effect) return fail(AE_ILLTYPE), 0;
  EffectParamsValue params;
  params.type = type;
  // Not yet in the chain, so it may take its first parameters here.
  ApplyLayerEffectParams(*effect, params);
  const EffectId effectId = l.newId();
  MixCommand command = voiceCommand(MixCommand::AddChain, *stream);
  command.chain = ChainEntry{effectId, priority, nullptr, nullptr, effect.get()};
  if (!sendCommand(l, *slot, command, stream.get())) return 0;
  l.effects.emplace(effectId, EffectRecord{id, params, effect.get()});
  stream->effects.emplace(effectId, std::move(effect));
  succeed();
  return effectId;
}

bool RemoveStreamEffect(StreamId id, EffectId effectId) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  auto stream = findStream(l, id);
  if (!stream) return fail(AE_HANDLE);
  auto it = stream->effects.find(effectId);
  if (it == stream->effects.end()) return fail(AE_HANDLE);
  l.effects.erase(effectId);
  DeviceSlot* slot = slotOf(l, stream->device);
  if (slot != nullptr) {
    MixCommand command = voiceCommand(MixCommand::RemoveChain, *stream);
    command.chain.id = effectId;
    sendCommand(l, *slot, command, stream.get());
    if (slot->started) {
      DeviceSlot::Grave grave;
      grave.seq = stream->lastSeq;
      grave.effects.push_back(std::move(it->second));
      slot->graveyard.push_back(std::move(grave));
    }
  }
  stream->effects.erase(it);
  return succeed();
}

namespace {

// The parameter record of one effect type inside EffectParamsValue.
template <typename Params>
bool getEffectParams(EffectId effect, EffectType type, Params EffectParamsValue::*field, Params* params) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  EffectRecord* record = findEffect(l, effect);
  if (record == nullptr) return fail(AE_HANDLE);
  if (record->params.type != type) return fail(AE_ILLTYPE);
  *params = record->params.*field;
  return succeed();
}

template <typename Params>
bool setEffectParams(EffectId effect, EffectType type, Params EffectParamsValue::*field, const Params& params) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  EffectParamsValue value;
  value.type = type;
  value.*field = params;
  return setEffectParamsLocked(l, effect, value);
}

}  // namespace

bool GetEffectParams(EffectId effect, ParamEqParams* params) {
  return getEffectParams(effect, EffectType::ParamEq, &EffectParamsValue::eq, params);
}
bool GetEffectParams(EffectId effect, EchoParams* params) {
  return getEffectParams(effect, EffectType::Echo, &EffectParamsValue::echo, params);
}
bool GetEffectParams(EffectId effect, ReverbParams* params) {
  return getEffectParams(effect, EffectType::Reverb, &EffectParamsValue::reverb, params);
}
bool SetEffectParams(EffectId effect, const ParamEqParams& params) {
  return setEffectParams(effect, EffectType::ParamEq, &EffectParamsValue::eq, params);
}
bool SetEffectParams(EffectId effect, const EchoParams& params) {
  return setEffectParams(effect, EffectType::Echo, &EffectParamsValue::echo, params);
}
bool SetEffectParams(EffectId effect, const ReverbParams& params) {
  return setEffectParams(effect, EffectType::Reverb, &EffectParamsValue::reverb, params);
}

// ---- figures ----

bool GetStreamCounters(StreamId id, StreamCounters* counters) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  auto stream = findStream(l, id);
  if (!stream) return fail(AE_HANDLE);
  if (stream->decodeOnly()) return fail(AE_DECODE);
  counters->underrunFrames = stream->voice->underrunFrames.load(std::memory_order_relaxed);
  counters->framesMixed = stream->voice->framesMixed.load(std::memory_order_relaxed);
  return succeed();
}

}  // namespace bvx::audio
