// The audio system's shared state: its construction and end, the lookups, and the messages to
// the mixers that every part of the system sends.

#include "audio/system/SystemState.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <chrono>

#include <unistd.h>

namespace bvx::audio {

SystemState::SystemState(ClockService& clockService, OutputChoice outputChoice)
    : clock(clockService), virtualClock(dynamic_cast<VirtualClock*>(&clockService)), choice(std::move(outputChoice)) {}

SystemState::~SystemState() {
  // Every device goes with its streams (the output threads stop first); decode threads end with
  // `decodeThreads`, after the feeds are gone.
  std::vector<int> numbers;
  for (const auto& [number, slot] : devices) numbers.push_back(number);
  {
    std::lock_guard lock(mutex);
    for (auto& [id, stream] : streams) releaseStream(*stream);
    streams.clear();
    for (int number : numbers) {
      DeviceSlot* slot = slotOf(number);
      if (slot->lost) {
        abandonOutput(*slot);
      } else if (slot->output) {
        slot->output->stop();
        slot->output->close();
      }
      slot->graveyard.clear();
    }
    devices.clear();
  }
  dropDispatcher();
  if (eventFd >= 0) ::close(eventFd);
}

std::uint32_t SystemState::newId() {
  const std::uint32_t id = nextId++;
  if (nextId == 0) nextId = 1;
  return id;
}

DeviceSlot* SystemState::slotOf(int device) {
  auto it = devices.find(device);
  return it == devices.end() ? nullptr : it->second.get();
}

std::shared_ptr<StreamRecord> SystemState::findStream(StreamId id) {
  auto it = streams.find(id);
  return it == streams.end() ? nullptr : it->second;
}

EffectRecord* SystemState::findEffect(EffectId id) {
  auto it = effects.find(id);
  return it == effects.end() ? nullptr : &it->second;
}

StreamAccess SystemState::access(StreamId id) {
  StreamAccess result{std::unique_lock(mutex), nullptr};
  result.stream = findStream(id);
  return result;
}

bool InBatch(SystemState& state) {
  auto it = state.batches.find(std::this_thread::get_id());
  return it != state.batches.end() && it->second.depth > 0;
}

Status SystemState::sendCommand(DeviceSlot& slot, MixCommand command, StreamRecord* stream) {
  command.seq = nextSeq++;
  if (!slot.mixer->stage(command)) {
    slot.mixer->publish();
    // A rendering output empties the queue within a block or two.
    for (int i = 0; i < 200 && slot.started && slot.mixer->freeCommandSpace() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!slot.started) slot.mixer->applyCommandsNow();
    if (!slot.mixer->stage(command)) return Status{AE_BUSY};
  }
  if (!slot.started) {
    slot.mixer->publish();
    slot.mixer->applyCommandsNow();
  } else if (InBatch(*this)) {
    std::vector<int>& pending = batches[std::this_thread::get_id()].devices;
    if (std::find(pending.begin(), pending.end(), slot.number) == pending.end()) pending.push_back(slot.number);
  } else {
    slot.mixer->publish();
  }
  if (stream != nullptr) stream->lastSeq = command.seq;
  return Status{};
}

MixCommand SystemState::voiceCommand(MixCommand::Kind kind, StreamRecord& stream) const {
  MixCommand command;
  command.kind = kind;
  command.voice = stream.voice.get();
  return command;
}

void SystemState::collectGarbage(DeviceSlot& slot) {
  if (slot.graveyard.empty()) return;
  const std::uint64_t applied = slot.mixer->appliedSeq();
  std::erase_if(slot.graveyard, [&](const DeviceSlot::Grave& grave) { return !slot.started || grave.seq <= applied; });
}

TPlayState SystemState::activityOf(StreamRecord& stream) {
  if (stream.voice->appliedSeq.load(std::memory_order_acquire) >= stream.stateSeq) {
    const auto activity = static_cast<TPlayState>(stream.voice->publishedActivity.load(std::memory_order_relaxed));
    if (activity == PS_STOPPED) stream.control = PS_STOPPED;  // it reached its end
    return activity;
  }
  return stream.control;
}

std::int64_t SystemState::positionFrameOf(StreamRecord& stream) {
  if (stream.voice->appliedSeq.load(std::memory_order_acquire) >= stream.jumpSeq) {
    return stream.voice->publishedFrame.load(std::memory_order_relaxed);
  }
  return stream.expectedFrame;
}

void SystemState::registerFeed(DeviceSlot& slot, StreamRecord& stream) {
  if (stream.feedRegistered || slot.mixer->decodesInline()) return;
  decodeThreads.add(stream.id, stream.feed);
  stream.feedRegistered = true;
}

void SystemState::unregisterFeed(StreamRecord& stream) {
  if (!stream.feedRegistered) return;
  decodeThreads.remove(stream.id);
  stream.feedRegistered = false;
}

void SystemState::buryVoice(DeviceSlot* slot, std::unique_ptr<Voice> voice, std::shared_ptr<DecodeFeed> feed,
                            std::vector<std::unique_ptr<Effect>> effectObjects) {
  if (slot == nullptr) return;  // the device went first and took the voice out already
  DeviceSlot::Grave grave;
  grave.voice = std::move(voice);
  grave.feed = std::move(feed);
  grave.effects = std::move(effectObjects);
  MixCommand command;
  command.kind = MixCommand::RemoveVoice;
  command.voice = grave.voice.get();
  sendCommand(*slot, command, nullptr);
  grave.seq = nextSeq - 1;
  --slot->voiceCount;
  if (slot->started) slot->graveyard.push_back(std::move(grave));
}

void SystemState::releaseStream(StreamRecord& stream) {
  for (const auto& [sync, frame] : stream.marks) syncs.erase(sync);
  for (const auto& [effect, object] : stream.effects) effects.erase(effect);
  for (auto& [id, other] : streams) other->links.erase(stream.id);
  if (stream.decodeOnly()) return;
  unregisterFeed(stream);
  std::vector<std::unique_ptr<Effect>> effectObjects;
  for (auto& [effect, object] : stream.effects) effectObjects.push_back(std::move(object));
  stream.effects.clear();
  buryVoice(slotOf(stream.device), std::move(stream.voice), std::move(stream.feed), std::move(effectObjects));
}

}  // namespace bvx::audio
