// The audio system's devices: their outputs and mixers, the device list, and outputs that go
// away or freeze (a sound server that was stopped keeps its connection but renders nothing).
//
// Opening an output talks to the sound server, and a frozen server never answers: every open
// and every listing of the server's devices runs on a thread of its own and is waited for only
// so long, and an output that froze is let go of on a thread of its own. So no call of the
// system ever hangs on the sound server.

#include "audio/system/SystemState.h"

#include <algorithm>
#include <condition_variable>

namespace bvx::audio {

namespace {

// How long an output may take to open before the sound server counts as not answering.
constexpr int kOpenLimitMs = 5000;
// How long a started real-time output may render nothing before it counts as frozen.
constexpr std::int64_t kFrozenOutputMs = 3000;

// Runs `work` on a thread of its own and waits up to `limitMs` for its result. False when it
// did not finish in time: the thread then finishes alone and drops its result itself, so `work`
// must own everything it touches.
template <typename T, typename Work>
bool runBounded(int limitMs, Work work, T* result) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    T value{};
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, job = std::move(work)]() mutable {
    T value = job();
    std::lock_guard lock(shared->mutex);
    if (!shared->abandoned) shared->value = std::move(value);
    shared->finished = true;
    shared->done.notify_all();
    // An abandoned value is dropped here, on this thread.
  }).detach();
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return shared->finished; })) {
    shared->abandoned = true;
    return false;
  }
  *result = std::move(shared->value);
  return true;
}

QString outputKindName(const OutputChoice& choice) {
  switch (choice.kind) {
    case OutputKind::Device: return QString();
    case OutputKind::Null: return QStringLiteral("Null output");
    case OutputKind::WavFile: return QStringLiteral("WAV file ") + choice.wavPath;
    case OutputKind::Custom: return QStringLiteral("Custom output");
  }
  return QString();
}

}  // namespace

// Device 0 renders without sound; device 1 and up are the chosen output's devices.
void SystemState::refreshDeviceEntries() {
  std::vector<DeviceEntry> entries;
  entries.push_back({QStringLiteral("No sound"), false});
  if (choice.kind == OutputKind::Device && virtualClock == nullptr) {
    std::vector<OutputDeviceInfo> listed;
    // A server that does not answer lists nothing (its devices cannot be opened either).
    runBounded(
        kOpenLimitMs, [] { return ListOutputDevices(); }, &listed);
    for (const OutputDeviceInfo& info : listed) entries.push_back({info.name, info.isDefault});
  } else if (choice.kind == OutputKind::Device) {
    entries.push_back({QStringLiteral("Virtual output"), true});
  } else {
    entries.push_back({outputKindName(choice), true});
  }
  deviceEntries = std::move(entries);
}

std::unique_ptr<AudioOutput> SystemState::makeOutput(int device, const QString& deviceName) {
  if (virtualClock != nullptr) {
    // On a virtual clock nothing renders in real time: the devices render as the clock advances.
    if (choice.kind == OutputKind::WavFile && device == 1) return CreateWavFileOutput(choice.wavPath, virtualClock);
    if (choice.kind == OutputKind::Custom && device == 1) return choice.makeOutput ? choice.makeOutput() : nullptr;
    return CreateVirtualNullOutput(*virtualClock);
  }
  if (device == 0) return CreateNullOutput();
  switch (choice.kind) {
    case OutputKind::Device:
      // Device 1 follows the sound server's default, wherever the default moves.
      return CreateSdlOutput(device == 1 ? QString() : deviceName);
    case OutputKind::Null: return CreateNullOutput();
    case OutputKind::WavFile: return CreateWavFileOutput(choice.wavPath, nullptr);
    case OutputKind::Custom: return choice.makeOutput ? choice.makeOutput() : nullptr;
  }
  return nullptr;
}

std::unique_ptr<AudioOutput> SystemState::openOutput(int device, const QString& deviceName, OutputFormat& format,
                                                     Mixer& mixer, bool keepMixerFormat) {
  std::unique_ptr<AudioOutput> output = makeOutput(device, deviceName);
  if (!output) {
    lastDriverError = QStringLiteral("no output for device %1").arg(device);
    return nullptr;
  }
  QString error;
  bool opened = false;
  if (virtualClock != nullptr || choice.kind != OutputKind::Device || device == 0) {
    opened = output->open(format, &Mixer::render, &mixer, &error);
  } else {
    // The sound server: opened on a thread of its own, within the limit.
    struct Opened {
      std::unique_ptr<AudioOutput> output;
      OutputFormat format;
      QString error;
      bool ok = false;
    };
    Opened result;
    const bool answered = runBounded(
        kOpenLimitMs,
        [out = std::move(output), wanted = format, user = static_cast<void*>(&mixer)]() mutable {
          Opened attempt;
          attempt.format = wanted;
          // The output is opened paused: it never renders before start(), so one that opens too
          // late is closed again without ever touching the mixer.
          attempt.ok = out->open(attempt.format, &Mixer::render, user, &attempt.error);
          attempt.output = std::move(out);
          return attempt;
        },
        &result);
    if (!answered) {
      lastDriverError = QStringLiteral("the sound server does not answer");
      return nullptr;
    }
    output = std::move(result.output);
    format = result.format;
    error = result.error;
    opened = result.ok;
  }
  if (!opened) {
    lastDriverError = error.isEmpty() ? QStringLiteral("the output cannot be opened") : error;
    return nullptr;
  }
  // The output's thread renders from start() on, so the mixer learns the format the output gave
  // before that: a block rendered for the wrong channel count would overrun the output's buffer.
  if (keepMixerFormat && (format.sampleRate != mixer.outputRate() || format.channels != mixer.outputChannels())) {
    // The mixer's voices are prepared for the old format; a device that changed it cannot take
    // them (it is tried again at the next play).
    lastDriverError = QStringLiteral("the device now runs at another rate");
    std::thread([out = std::move(output)] { out->close(); }).detach();
    return nullptr;
  }
  mixer.configure(format.sampleRate, format.channels);
  if (!output->start()) {
    output->close();
    lastDriverError = QStringLiteral("the output cannot be started");
    return nullptr;
  }
  return output;
}

bool SystemState::reviveDevice(DeviceSlot& slot) {
  OutputFormat format = slot.format;
  std::unique_ptr<AudioOutput> output = openOutput(slot.number, slot.name, format, *slot.mixer, true);
  if (!output) return false;
  if (output->lost()) {
    lastDriverError = QStringLiteral("the device went away again");
    output->disconnect();
    std::thread([out = std::move(output)] { out->close(); }).detach();
    return false;
  }
  slot.output = std::move(output);
  slot.lost = false;
  slot.started = true;
  slot.watchedFrames = -1;
  return true;
}

void SystemState::abandonOutput(DeviceSlot& slot) {
  if (!slot.output) return;
  slot.output->disconnect();
  std::thread([out = std::move(slot.output)] {
    out->stop();
    out->close();
  }).detach();
}

void SystemState::noticeLostDevices(std::vector<PendingNotice>& notices) {
  const std::int64_t nowMs = clock.steadyMs();
  for (auto& [number, slot] : devices) {
    if (slot->lost || !slot->output || !slot->started) continue;
    bool gone = slot->output->lost();
    if (!gone && virtualClock == nullptr) {
      const long long frames = slot->output->framesRendered();
      if (frames != slot->watchedFrames) {
        slot->watchedFrames = frames;
        slot->framesMovedAtMs = nowMs;
      } else if (nowMs - slot->framesMovedAtMs > kFrozenOutputMs) {
        gone = true;  // started, yet nothing rendered for seconds: the server froze
      }
    }
    if (!gone) continue;
    slot->lost = true;
    abandonOutput(*slot);
    slot->started = false;
    slot->mixer->applyCommandsNow();
    for (auto& [id, stream] : streams) {
      if (stream->device != number || stream->decodeOnly()) continue;
      const bool active = stream->control != PS_STOPPED;
      if (active) {
        sendCommand(*slot, voiceCommand(MixCommand::Stop, *stream), stream.get());
        stream->stateSeq = stream->lastSeq;
        stream->control = PS_STOPPED;
      }
      if (active && stream->noticeProc != nullptr) {
        notices.push_back({id, stream->noticeProc, stream->noticeUser, StreamNotice::DeviceLost, AE_DRIVER});
      }
    }
    slot->graveyard.clear();
  }
}

// ---- AudioSystem: devices ----

Result<DeviceInfo> AudioSystem::deviceInfo(int device) {
  SystemState& s = *FState;
  std::lock_guard lock(s.mutex);
  // Asking for the first devices starts an enumeration: look at the sound server afresh.
  if (device <= 1 || s.deviceEntries.empty()) s.refreshDeviceEntries();
  if (device < 0 || device >= static_cast<int>(s.deviceEntries.size())) return Result<DeviceInfo>::failed(AE_DEVICE);
  DeviceInfo info;
  DeviceSlot* slot = s.slotOf(device);
  info.name = slot != nullptr ? slot->name : s.deviceEntries[static_cast<std::size_t>(device)].name;
  info.isDefault = s.deviceEntries[static_cast<std::size_t>(device)].isDefault;
  info.initialised = slot != nullptr;
  return Result<DeviceInfo>{info};
}

int AudioSystem::deviceCount() {
  int count = 0;
  while (deviceInfo(count + 1)) ++count;
  return count;
}

Status AudioSystem::initDevice(int device, int sampleRate) {
  SystemState& s = *FState;
  std::lock_guard lock(s.mutex);
  if (s.slotOf(device) != nullptr) return Status{AE_ALREADY};
  s.refreshDeviceEntries();
  if (device < 0 || device >= static_cast<int>(s.deviceEntries.size())) return Status{AE_DEVICE};
  if (sampleRate < 8000 || sampleRate > 192000) return Status{AE_FREQ};
  s.makeDispatcher();

  auto slot = std::make_unique<DeviceSlot>();
  slot->number = device;
  slot->name = s.deviceEntries[static_cast<std::size_t>(device)].name;
  slot->mixer = std::make_unique<Mixer>(s.virtualClock != nullptr, s.eventFd);
  slot->format.sampleRate = sampleRate;
  slot->format.channels = 2;
  slot->format.framesPerBlock = 1024;
  slot->output = s.openOutput(device, slot->name, slot->format, *slot->mixer, false);
  if (!slot->output) return Status{AE_DRIVER};
  slot->started = true;
  s.devices.emplace(device, std::move(slot));
  return Status{};
}

QString AudioSystem::lastDriverError() const {
  std::lock_guard lock(FState->mutex);
  return FState->lastDriverError;
}

void AudioSystem::holdDevice(int device) {
  std::lock_guard lock(FState->mutex);
  ++FState->deviceHolds[device];
}

bool AudioSystem::releaseDeviceHold(int device) {
  std::lock_guard lock(FState->mutex);
  auto it = FState->deviceHolds.find(device);
  if (it == FState->deviceHolds.end()) return false;
  if (--it->second > 0) return false;
  FState->deviceHolds.erase(it);
  return true;
}

Status AudioSystem::freeDevice(int device) {
  SystemState& s = *FState;
  std::lock_guard lock(s.mutex);
  DeviceSlot* slot = s.slotOf(device);
  if (slot == nullptr) return Status{AE_INIT};
  if (slot->lost) {
    s.abandonOutput(*slot);
  } else {
    slot->output->stop();
    slot->output->close();
  }
  slot->started = false;
  for (auto it = s.streams.begin(); it != s.streams.end();) {
    StreamRecord& stream = *it->second;
    if (stream.device == device && !stream.decodeOnly()) {
      s.releaseStream(stream);
      it = s.streams.erase(it);
    } else {
      ++it;
    }
  }
  slot->graveyard.clear();
  s.devices.erase(device);
  return Status{};
}

bool AudioSystem::deviceInitialised(int device) {
  std::lock_guard lock(FState->mutex);
  return FState->slotOf(device) != nullptr;
}

Status AudioSystem::startOutput(int device) {
  SystemState& s = *FState;
  std::lock_guard lock(s.mutex);
  DeviceSlot* slot = s.slotOf(device);
  if (slot == nullptr) return Status{AE_INIT};
  if (slot->started) return Status{};
  if (slot->lost) return s.reviveDevice(*slot) ? Status{} : Status{AE_DRIVER};
  if (!slot->output->start()) return Status{AE_DRIVER};
  slot->started = true;
  slot->watchedFrames = -1;
  return Status{};
}

Status AudioSystem::stopOutput(int device) {
  SystemState& s = *FState;
  std::lock_guard lock(s.mutex);
  DeviceSlot* slot = s.slotOf(device);
  if (slot == nullptr) return Status{AE_INIT};
  if (slot->started) {
    slot->output->stop();
    slot->started = false;
    slot->mixer->publish();
    slot->mixer->applyCommandsNow();
    s.collectGarbage(*slot);
  }
  return Status{};
}

float AudioSystem::outputVolume(int device) {
  std::lock_guard lock(FState->mutex);
  DeviceSlot* slot = FState->slotOf(device);
  return slot == nullptr ? -1.0f : slot->mixer->masterVolume();
}

Status AudioSystem::setOutputVolume(int device, float volume) {
  std::lock_guard lock(FState->mutex);
  DeviceSlot* slot = FState->slotOf(device);
  if (slot == nullptr) return Status{AE_INIT};
  if (!(volume >= 0 && volume <= 1)) return Status{AE_ILLPARAM};
  slot->mixer->setMasterVolume(volume);
  return Status{};
}

Result<OutputInfo> AudioSystem::outputInfo(int device) {
  std::lock_guard lock(FState->mutex);
  DeviceSlot* slot = FState->slotOf(device);
  if (slot == nullptr) return Result<OutputInfo>::failed(AE_INIT);
  OutputInfo info;
  info.sampleRate = slot->format.sampleRate;
  info.framesPerBlock = slot->format.framesPerBlock;
  info.effectsAvailable = true;  // our effects run in the mixer, on every output
  return Result<OutputInfo>{info};
}

float AudioSystem::cpuPercent() {
  std::lock_guard lock(FState->mutex);
  float total = 0;
  for (const auto& [number, slot] : FState->devices) total += slot->mixer->cpuPercent();
  return total;
}

Status AudioSystem::setDecodeThreads(int count) {
  return FState->decodeThreads.setThreadCount(count) ? Status{} : Status{AE_ILLPARAM};
}

}  // namespace bvx::audio
