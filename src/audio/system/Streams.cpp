// The audio system's streams: creating and freeing them, transport, positions, links, marks,
// volume and pan, levels, DSP procedures and effects. Each call finds its stream under the
// system's lock and sends the mixer a message; the mixer applies it at the start of its next
// block.

#include "audio/system/SystemState.h"

#include "audio/Id3v1.h"
#include "audio/decode/Level.h"

#include <algorithm>
#include <chrono>

namespace bvx::audio {

namespace {

// The meter's totals as the caller may see them: nothing while a reset it asked for has not
// reached the mixer yet, so no frame from before the reset is ever counted.
StreamMeter currentMeter(const StreamRecord& stream) {
  // readMeter also reports which reset the voice has applied. resetStreamMeter stores its
  // command's sequence in meterResetSeq, so a reset sent as sequence 12 while the voice still
  // reports 9 yields an all-zero meter until the mixer catches up.
  std::uint64_t generation = 0;
  const StreamMeter meter = stream.voice->readMeter(&generation);
  return generation < stream.meterResetSeq ? StreamMeter{} : meter;
}

// The caller already holds the stream through the system's lock. A decode-only stream only
// remembers the value. Otherwise a SetAttribute or SlideAttribute command goes to the mixer, and
// the bookkeeping that streamAttribute and streamSliding read is updated only once the send
// succeeded; a failed send leaves every field as it was.
Status setAttributeLocked(SystemState& s, StreamRecord& stream, StreamAttribute attribute, float value, int slideMs,
                          bool slide) {
  // Slot 0 is volume and slot 1 is pan, in every per-attribute array of the record.
  const int index = attribute == StreamAttribute::Volume ? 0 : 1;
  // Out-of-range values are clamped, not rejected: volume 3.5 becomes 2.0, pan -4 becomes -1.0.
  value = attribute == StreamAttribute::Volume ? std::clamp(value, 0.0f, 2.0f) : std::clamp(value, -1.0f, 1.0f);
  if (stream.decodeOnly()) {
    stream.attributeValue[index] = value;
    return Status{};
  }
  DeviceSlot* slot = s.slotOf(stream.device);
  if (slot == nullptr) return Status{AE_INIT};
  MixCommand command = s.voiceCommand(slide ? MixCommand::SlideAttribute : MixCommand::SetAttribute, stream);
  command.attribute = attribute;
  command.value = value;
  // A negative slide time is sent as 0.
  command.durationMs = std::max(0, slideMs);
  if (Status sent = s.sendCommand(*slot, command, &stream); !sent) return sent;
  // Ties the value to the sequence the command just took. Until the voice's appliedSeq reaches it,
  // queries answer from the record rather than from the voice.
  stream.attributeSeq[index] = stream.lastSeq;
  // Holds when the value takes effect at once: a plain set, or a slide of zero or negative length.
  // A real slide leaves it false, so queries show the moving published value instead of the
  // target.
  stream.attributeWasSet[index] = !slide || slideMs <= 0;
  stream.attributeValue[index] = value;
  stream.attributeSliding[index] = slide && slideMs > 0;
  return Status{};
}

// Play, pause or stop a stream and the streams linked to it.
enum class Transport { Play, Restart, Pause, Stop };

// Declared ahead because it and transportLinks call each other.
Status transportLocked(SystemState& s, StreamRecord& stream, Transport action, std::set<StreamId>& done);

// Runs the same action on every stream this one links to, one way only, from a copy of the set.
// The done set stops cycles: with A linked to B and B linked to A, playing A plays B, and B's link
// back to A is skipped. Failures of linked streams, and links to freed streams, are ignored.
void transportLinks(SystemState& s, StreamRecord& stream, Transport action, std::set<StreamId>& done) {
  const std::set<StreamId> links = stream.links;
  for (StreamId other : links) {
    if (done.count(other) != 0) continue;
    if (auto record = s.findStream(other)) transportLocked(s, *record, action, done);
  }
}

Status transportLocked(SystemState& s, StreamRecord& stream, Transport action, std::set<StreamId>& done) {
  // Marked before any check, so a stream that fails still ends a cycle that comes back to it.
  done.insert(stream.id);
  // An early return here or below also skips the links: a failing stream does not pass the action
  // on.
  if (stream.decodeOnly()) return Status{AE_DECODE};
  DeviceSlot* slot = s.slotOf(stream.device);
  if (slot == nullptr) return Status{AE_INIT};
  // Clears finished graves on the device before its activity is read.
  s.collectGarbage(*slot);
  const TPlayState activity = s.activityOf(stream);
  switch (action) {
    case Transport::Play:
    case Transport::Restart: {
      // A lost device is revived first. If it cannot be revived the play fails with AE_DRIVER.
      if (slot->lost && !s.reviveDevice(*slot)) return Status{AE_DRIVER};
      if (!slot->started) return Status{AE_START};
      // Playing an already playing or stalled stream sends nothing, but the links below still get
      // the action.
      if (action == Transport::Play && (activity == PS_PLAYING || activity == PS_STALLED)) break;
      // A stream that played to its end starts again from the beginning.
      if (action == Transport::Play && activity == PS_STOPPED &&
          stream.voice->appliedSeq.load(std::memory_order_acquire) >= stream.jumpSeq &&
          stream.voice->publishedEnded.load(std::memory_order_relaxed)) {
        // Applies only once the mixer has applied the latest jump and published the end. A stop
        // whose jump is still pending is therefore not mistaken for an end. The changed action
        // also reaches linked streams, which restart as well.
        action = Transport::Restart;
      }
      // The feed is registered with the device before the Play command, so decoding can begin.
      s.registerFeed(*slot, stream);
      MixCommand command = s.voiceCommand(MixCommand::Play, stream);
      if (action == Transport::Restart) {
        // The jump counter is 16 bits and wraps from 65535 to 0. The feed and the command carry
        // the same number, so data decoded before the jump can be told apart.
        stream.jump = static_cast<std::uint16_t>(stream.jump + 1);
        stream.feed->requestJump(stream.jump, 0);
        stream.expectedFrame = 0;
        command.restart = true;
        command.jump = stream.jump;
      }
      if (Status sent = s.sendCommand(*slot, command, &stream); !sent) return sent;
      // Only a restart moves jumpSeq. A plain play keeps the jump it had.
      if (action == Transport::Restart) stream.jumpSeq = stream.lastSeq;
      stream.stateSeq = stream.lastSeq;
      stream.control = PS_PLAYING;
      // A mixer that does not decode inline relies on the decode threads, which are woken to fill
      // the feed.
      if (!slot->mixer->decodesInline()) s.decodeThreads.wake();
      break;
    }
    case Transport::Pause:
      // Pausing twice reports AE_ALREADY. Pausing a stopped stream reports AE_NOPLAY, and neither
      // case sends a command.
      if (activity == PS_PAUSED) return Status{AE_ALREADY};
      if (activity != PS_PLAYING && activity != PS_STALLED) return Status{AE_NOPLAY};
      if (Status sent = s.sendCommand(*slot, s.voiceCommand(MixCommand::Pause, stream), &stream); !sent) return sent;
      stream.stateSeq = stream.lastSeq;
      stream.control = PS_PAUSED;
      break;
    case Transport::Stop:
      // Stop is sent whatever the activity, so stopping a stopped stream still succeeds.
      if (Status sent = s.sendCommand(*slot, s.voiceCommand(MixCommand::Stop, stream), &stream); !sent) return sent;
      stream.stateSeq = stream.lastSeq;
      stream.control = PS_STOPPED;
      break;
  }
  transportLinks(s, stream, action, done);
  return Status{};
}

// The returned status is only the first stream's. The whole cascade runs while that one access is
// held.
Status transport(SystemState& s, StreamId id, Transport action) {
  StreamAccess stream = s.access(id);
  if (!stream) return Status{AE_HANDLE};
  std::set<StreamId> done;
  return transportLocked(s, *stream, action, done);
}

// Chain entries (DSPs and effects) a stream may hold.
bool chainFull(const StreamRecord& stream) {
  // DSPs and effects share one limit. With the limit at N, a stream holding N-2 DSPs and 2 effects
  // is full.
  return stream.dsps.size() + stream.effects.size() >= static_cast<std::size_t>(Voice::kMaxChain);
}

// Changes one effect's parameters. The type must match the effect's own, the values must pass
// EffectParamsValid, and the effect's stream must still sit on an initialised device. The stored
// parameters change only after the mixer was sent them.
Status setEffectParamsLocked(SystemState& s, EffectId id, const EffectParamsValue& params) {
  EffectRecord* record = s.findEffect(id);
  if (record == nullptr) return Status{AE_HANDLE};
  if (record->params.type != params.type) return Status{AE_ILLTYPE};
  if (!EffectParamsValid(params)) return Status{AE_ILLPARAM};
  auto stream = s.findStream(record->stream);
  DeviceSlot* slot = stream ? s.slotOf(stream->device) : nullptr;
  if (slot == nullptr) return Status{AE_INIT};
  MixCommand command = s.voiceCommand(MixCommand::SetEffectParams, *stream);
  command.chain.effect = record->effect;
  command.params = params;
  if (Status sent = s.sendCommand(*slot, command, stream.get()); !sent) return sent;
  record->params = params;
  return Status{};
}

// The member pointer picks the field that matches the type. The type check keeps, for example,
// echo values from being read out of a reverb.
template <typename Params>
Status loadEffectParams(SystemState& s, EffectId effect, EffectType type, Params EffectParamsValue::*field,
                        Params* params) {
  std::lock_guard lock(s.mutex);
  EffectRecord* record = s.findEffect(effect);
  if (record == nullptr) return Status{AE_HANDLE};
  if (record->params.type != type) return Status{AE_ILLTYPE};
  *params = record->params.*field;
  return Status{};
}

// Builds a fresh value that holds only the given field and its type, then sets it under the lock.
template <typename Params>
Status storeEffectParams(SystemState& s, EffectId effect, EffectType type, Params EffectParamsValue::*field,
                         const Params& params) {
  std::lock_guard lock(s.mutex);
  EffectParamsValue value;
  value.type = type;
  value.*field = params;
  return setEffectParamsLocked(s, effect, value);
}

// A playable stream needs an initialised device with room for another voice; a decoding-only
// stream needs nothing. Checked before the (slow) opening, and again when the stream joins.
Status roomForStream(SystemState& s, unsigned flags, int device) {
  if ((flags & StreamDecodeOnly) != 0) return Status{};
  std::lock_guard lock(s.mutex);
  DeviceSlot* slot = s.slotOf(device);
  if (slot == nullptr) return Status{AE_INIT};
  // A full device reports kErrorNoChannel before any file is opened.
  if (slot->voiceCount >= Mixer::kMaxVoices) return Status{kErrorNoChannel};
  return Status{};
}

}  // namespace

// ---- creating and freeing ----

Result<StreamId> AudioSystem::createFileStream(const QString& path, unsigned flags, int device) {
  // The room check takes and releases the lock. The decoder is opened with no lock held.
  if (const Status room = roomForStream(*FState, flags, device); !room) return Result<StreamId>::failed(room.error);
  // Opening measures the file's exact length, which may take a while: not under the lock.
  int error = AE_OK;
  std::unique_ptr<Decoder> decoder = Decoder::open(path, &error);
  // A decoder that failed without naming an error counts as a bad file format.
  if (!decoder) return Result<StreamId>::failed(error == AE_OK ? AE_FILEFORM : error);
  return createStream(std::move(decoder), path, QByteArray(), flags, device);
}

Result<StreamId> AudioSystem::createMemoryStream(const QByteArray& bytes, unsigned flags, int device) {
  if (const Status room = roomForStream(*FState, flags, device); !room) return Result<StreamId>::failed(room.error);
  int error = AE_OK;
  std::unique_ptr<Decoder> decoder = Decoder::openBytes(bytes, &error);
  if (!decoder) return Result<StreamId>::failed(error == AE_OK ? AE_FILEFORM : error);
  return createStream(std::move(decoder), QString(), bytes, flags, device);
}

Result<StreamId> AudioSystem::createStream(std::unique_ptr<Decoder> decoder, const QString& path,
                                           const QByteArray& bytes, unsigned flags, int device) {
  // Zero channels or a non-positive sample rate is rejected before any record is made.
  if (decoder->channels() < 1 || decoder->sampleRate() <= 0) return Result<StreamId>::failed(AE_FORMAT);
  auto stream = std::make_shared<StreamRecord>();
  stream->flags = flags;
  stream->path = path;
  stream->memoryBytes = bytes;
  stream->sampleRate = decoder->sampleRate();
  stream->channels = decoder->channels();
  stream->lengthFrames = decoder->lengthFrames();
  // Tags are read only for streams opened from a path, never from memory.
  stream->hasId3 = !path.isEmpty() && ReadId3v1(path, &stream->id3);

  SystemState& s = *FState;
  std::lock_guard lock(s.mutex);
  // A decode-only stream keeps its decoder in the record. It gets no device, feed or voice.
  if (stream->decodeOnly()) {
    stream->decoder = std::move(decoder);
  } else {
    DeviceSlot* slot = s.slotOf(device);
    // The device is looked up again under the lock, since it can go away between the room check
    // and here.
    if (slot == nullptr) return Result<StreamId>::failed(AE_INIT);
    s.collectGarbage(*slot);
    stream->device = device;
    // The feed owns the decoder, and the voice reads through a plain pointer to it. The shared_ptr
    // in the record keeps the feed alive.
    stream->feed = std::make_shared<DecodeFeed>(std::move(decoder));
    stream->voice = std::make_unique<Voice>();
    Voice& voice = *stream->voice;
    voice.feed = stream->feed.get();
    voice.sourceRate = stream->sampleRate;
    voice.channels = stream->feed->mixChannels();
    voice.lengthFrames = stream->lengthFrames;
    // Sizes the voice for the device's sample rate and the mixer's largest block. It fails with
    // AE_FORMAT if that cannot be done.
    if (!voice.prepare(slot->format.sampleRate, Mixer::kMaxBlockFrames)) return Result<StreamId>::failed(AE_FORMAT);
    // The voice's values are published before the mixer receives it.
    voice.publish();
    MixCommand command;
    command.kind = MixCommand::AddVoice;
    command.voice = stream->voice.get();
    if (Status sent = s.sendCommand(*slot, command, stream.get()); !sent) return Result<StreamId>::failed(sent.error);
    // The count rises only once the voice was sent. A failed send leaves the device's count
    // unchanged.
    ++slot->voiceCount;
  }
  // The id is drawn last, so a failure anywhere above leaves no record and uses no id.
  stream->id = s.newId();
  if (!stream->decodeOnly()) stream->voice->streamId = stream->id;
  s.streams.emplace(stream->id, stream);
  return Result<StreamId>{stream->id};
}

// Releases the stream's device resources, then removes it from the table. Code still holding the
// record's shared_ptr, such as a decode-only read, keeps the record itself alive.
Status AudioSystem::freeStream(StreamId id) {
  StreamAccess stream = FState->access(id);
  if (!stream) return Status{AE_HANDLE};
  FState->releaseStream(*stream);
  FState->streams.erase(id);
  return Status{};
}

// ---- transport ----

Status AudioSystem::streamPlay(StreamId stream, bool restart) {
  // The restart flag always starts from the beginning. Without it, a stream that already played to
  // its end restarts, and one in progress carries on.
  return transport(*FState, stream, restart ? Transport::Restart : Transport::Play);
}
Status AudioSystem::streamPause(StreamId stream) { return transport(*FState, stream, Transport::Pause); }
Status AudioSystem::streamStop(StreamId stream) { return transport(*FState, stream, Transport::Stop); }

// Asks the decode threads for data now and waits for it. Feed and jump are copied under the lock,
// and the waiting happens after the lock is released. The wait ends at the first chunk for the
// current jump, or after about 1000 × 1 ms. A timeout still returns success, and an
// inline-decoding mixer returns at once.
Status AudioSystem::streamUpdate(StreamId id) {
  std::shared_ptr<DecodeFeed> feed;
  std::uint16_t jump = 0;
  {
    StreamAccess stream = FState->access(id);
    if (!stream) return Status{AE_HANDLE};
    if (stream->decodeOnly()) return Status{AE_DECODE};
    DeviceSlot* slot = FState->slotOf(stream->device);
    if (slot == nullptr) return Status{AE_INIT};
    if (slot->mixer->decodesInline()) return Status{};
    FState->registerFeed(*slot, *stream);
    feed = stream->feed;
    jump = stream->jump;
  }
  // One chunk ready is enough: the decode thread keeps ahead from there.
  FState->decodeThreads.wake();
  for (int i = 0; i < 1000 && !feed->hasProduced(jump); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return Status{};
}

// An unknown id reads as stopped, not as an error. A decode-only stream counts as playing while
// its decoder has frames left. The record is copied out so the decoder can be used under its own
// mutex after the system lock is released.
TPlayState AudioSystem::streamActivity(StreamId id) {
  std::shared_ptr<StreamRecord> record;
  {
    StreamAccess stream = FState->access(id);
    if (!stream) return PS_STOPPED;
    if (!stream->decodeOnly()) return FState->activityOf(*stream);
    record = stream.stream;
  }
  std::lock_guard decodeLock(record->decodeMutex);
  return record->decoder->positionFrames() < record->lengthFrames ? PS_PLAYING : PS_STOPPED;
}

// Moves a stream to another device by building a new voice and feed there and burying the old ones
// with the old device. Moving to the same device does nothing. The target must be initialised and
// have room for a voice.
Status AudioSystem::setStreamDevice(StreamId id, int device) {
  SystemState& s = *FState;
  StreamAccess stream = s.access(id);
  if (!stream) return Status{AE_HANDLE};
  if (stream->decodeOnly()) return Status{AE_DECODE};
  if (stream->device == device) return Status{};
  DeviceSlot* target = s.slotOf(device);
  if (target == nullptr) return Status{AE_INIT};
  if (target->voiceCount >= Mixer::kMaxVoices) return Status{kErrorNoChannel};
  // The old mixer may still read the old ring, so the stream moves with a decoder of its own.
  int error = AE_OK;
  // An empty path means the stream was made from memory, so the kept bytes are opened again.
  std::unique_ptr<Decoder> decoder = stream->path.isEmpty() ? Decoder::openBytes(stream->memoryBytes, &error)
                                                            : Decoder::open(stream->path, &error);
  if (!decoder) return Status{error == AE_OK ? AE_FILEOPEN : error};
  // Activity and position are taken before anything changes; the new voice starts from them.
  const TPlayState activity = s.activityOf(*stream);
  const std::int64_t frame = s.positionFrameOf(*stream);
  float attributes[2] = {stream->voice->publishedVolume.load(), stream->voice->publishedPan.load()};
  for (int i = 0; i < 2; ++i) {
    // A value that was set outright wins over the published one, even if the mixer has not applied
    // it yet. A slide in progress is not carried over, so the new voice starts at the published
    // value.
    if (stream->attributeWasSet[i]) attributes[i] = stream->attributeValue[i];
  }
  const Voice& old = *stream->voice;
  auto voice = std::make_unique<Voice>();
  auto feed = std::make_shared<DecodeFeed>(std::move(decoder));
  voice->feed = feed.get();
  voice->streamId = stream->id;
  voice->sourceRate = stream->sampleRate;
  voice->channels = feed->mixChannels();
  voice->lengthFrames = stream->lengthFrames;
  if (!voice->prepare(target->format.sampleRate, Mixer::kMaxBlockFrames)) return Status{AE_FORMAT};
  voice->volume = attributes[0];
  voice->pan = attributes[1];
  // The new feed starts its own jump count at 1 and seeks to the captured frame.
  voice->jump = 1;
  feed->requestJump(1, frame);
  voice->sourceFrame = voice->floorFrame = frame;
  // The meter goes on counting on the new device.
  voice->meter = currentMeter(*stream);
  voice->meterGeneration = stream->meterResetSeq;
  voice->publishMeter();
  // A stalled stream comes back as playing.
  voice->state = activity == PS_PAUSED ? PS_PAUSED : activity == PS_STOPPED ? PS_STOPPED : PS_PLAYING;
  voice->markCount = 0;
  for (const auto& [sync, markFrame] : stream->marks) {
    // Fits in the voice's fixed table, because setPositionSync never allows more than kMaxMarks
    // marks.
    voice->marks[static_cast<std::size_t>(voice->markCount++)] = {sync, markFrame};
  }
  // Effects start afresh on the new device with their parameters.
  std::map<EffectId, std::unique_ptr<Effect>> newEffects;
  voice->chainCount = 0;
  for (int i = 0; i < old.chainCount; ++i) {
    ChainEntry entry = old.chain[static_cast<std::size_t>(i)];
    // The moved entries lose their reset procedure.
    entry.reset = nullptr;
    // Each effect gets a new object built from its recorded parameters. An entry whose record is
    // gone, or whose effect cannot be made, is dropped from the chain. DSP entries are copied as
    // they are.
    if (entry.effect != nullptr) {
      EffectRecord* record = s.findEffect(entry.id);
      if (record == nullptr) continue;
      auto effect = MakeEffect(record->params.type, stream->sampleRate);
      if (!effect) continue;
      ApplyEffectParams(*effect, record->params);
      entry.effect = effect.get();
      // The effect's record now points at the new object, so later parameter changes reach the new
      // device.
      record->effect = effect.get();
      newEffects.emplace(entry.id, std::move(effect));
    }
    voice->chain[static_cast<std::size_t>(voice->chainCount++)] = entry;
  }
  voice->publish();

  // Out of the old mixer ...
  s.unregisterFeed(*stream);
  std::vector<std::unique_ptr<Effect>> oldEffects;
  for (auto& [effectId, object] : stream->effects) oldEffects.push_back(std::move(object));
  // The old voice, feed and effects are handed over together with the old device's slot, so they
  // are released with that device.
  s.buryVoice(s.slotOf(stream->device), std::move(stream->voice), std::move(stream->feed), std::move(oldEffects));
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
  // The send's status is not checked. The sequence fields below are then all tied to this
  // AddVoice, so queries trust the new voice's published values once it is applied.
  s.sendCommand(*target, command, stream.stream.get());
  stream->stateSeq = stream->jumpSeq = stream->lastSeq;
  stream->attributeSeq[0] = stream->attributeSeq[1] = stream->lastSeq;
  ++target->voiceCount;
  // A stopped stream gets its feed registered only when it is played again.
  if (activity != PS_STOPPED) s.registerFeed(*target, *stream);
  return Status{};
}

int AudioSystem::streamDevice(StreamId id) {
  StreamAccess stream = FState->access(id);
  // -1 means an unknown stream.
  return stream ? stream->device : -1;
}

Result<StreamInfo> AudioSystem::streamInfo(StreamId id) {
  StreamAccess stream = FState->access(id);
  if (!stream) return Result<StreamInfo>::failed(AE_HANDLE);
  StreamInfo info;
  info.sampleRate = stream->sampleRate;
  info.channels = stream->channels;
  info.flags = stream->flags;
  info.path = stream->path;
  return Result<StreamInfo>{info};
}

// ---- positions ----

std::int64_t AudioSystem::streamLength(StreamId id) {
  StreamAccess stream = FState->access(id);
  // Length in bytes is frames times bytesPerFrame: 1000 frames at 4 bytes per frame report 4000.
  // An unknown stream reports -1.
  return stream ? stream->lengthFrames * stream->bytesPerFrame() : -1;
}

std::int64_t AudioSystem::streamPosition(StreamId id) {
  std::shared_ptr<StreamRecord> record;
  {
    StreamAccess stream = FState->access(id);
    if (!stream) return -1;
    // A playing stream's position comes from the system's view of its voice. A decode-only
    // stream's comes from its decoder, read under the decode mutex.
    if (!stream->decodeOnly()) return FState->positionFrameOf(*stream) * stream->bytesPerFrame();
    record = stream.stream;
  }
  std::lock_guard decodeLock(record->decodeMutex);
  return record->decoder->positionFrames() * record->bytesPerFrame();
}

Status AudioSystem::setStreamPosition(StreamId id, std::int64_t positionBytes) {
  std::shared_ptr<StreamRecord> record;
  std::int64_t frame = 0;
  {
    SystemState& s = *FState;
    StreamAccess stream = s.access(id);
    if (!stream) return Status{AE_HANDLE};
    // Bytes are turned into whole frames by rounding down: 4003 bytes at 4 bytes per frame is
    // frame 1000. Negative bytes map to -1 and fail the check below.
    frame = positionBytes < 0 ? -1 : positionBytes / stream->bytesPerFrame();
    // A frame equal to the length is allowed, which is the position at the end.
    if (frame < 0 || frame > stream->lengthFrames) return Status{AE_POSITION};
    if (!stream->decodeOnly()) {
      DeviceSlot* slot = s.slotOf(stream->device);
      if (slot == nullptr) return Status{AE_INIT};
      // The same jump scheme as a restart: a new jump number, the feed asked to seek, and a Jump
      // command carrying the number and the frame.
      stream->jump = static_cast<std::uint16_t>(stream->jump + 1);
      stream->feed->requestJump(stream->jump, frame);
      MixCommand command = s.voiceCommand(MixCommand::Jump, *stream);
      command.jump = stream->jump;
      command.frame = frame;
      if (Status sent = s.sendCommand(*slot, command, stream.stream.get()); !sent) return sent;
      stream->jumpSeq = stream->lastSeq;
      stream->expectedFrame = frame;
      if (!slot->mixer->decodesInline()) s.decodeThreads.wake();
      return Status{};
    }
    record = stream.stream;
  }
  std::lock_guard decodeLock(record->decodeMutex);
  // A decode-only stream seeks its decoder directly. A failed seek reports AE_POSITION.
  return record->decoder->seekToFrame(frame) ? Status{} : Status{AE_POSITION};
}

double AudioSystem::bytesToSeconds(StreamId id, std::int64_t bytes) {
  StreamAccess stream = FState->access(id);
  if (!stream) return -1.0;
  return bvx::audio::bytesToSeconds(bytes, stream->sampleRate, stream->channels);
}

std::int64_t AudioSystem::secondsToBytes(StreamId id, double seconds) {
  StreamAccess stream = FState->access(id);
  // The negated comparison also rejects NaN, which fails every comparison.
  if (!stream || !(seconds >= 0)) return -1;
  return bvx::audio::secondsToBytes(seconds, stream->sampleRate, stream->channels);
}

const Id3v1Tag* AudioSystem::streamId3v1(StreamId id) {
  StreamAccess stream = FState->access(id);
  // The pointer points into the stream's record. It is null for an unknown stream or one without a
  // tag.
  return stream && stream->hasId3 ? &stream->id3 : nullptr;
}

// The link is one way: transport on id reaches other, but not the reverse unless other links back.
// A self-link or an unknown stream gives AE_HANDLE, and a repeated link gives AE_ALREADY.
Status AudioSystem::linkStreams(StreamId id, StreamId other) {
  StreamAccess stream = FState->access(id);
  if (!stream || !FState->findStream(other) || id == other) return Status{AE_HANDLE};
  if (!stream->links.insert(other).second) return Status{AE_ALREADY};
  return Status{};
}

Status AudioSystem::unlinkStreams(StreamId id, StreamId other) {
  StreamAccess stream = FState->access(id);
  // Removing a link that does not exist reports AE_HANDLE.
  if (!stream || stream->links.erase(other) == 0) return Status{AE_HANDLE};
  return Status{};
}

// ---- marks and notices ----

Result<SyncId> AudioSystem::setPositionSync(StreamId id, std::int64_t positionBytes, SyncProc proc, void* user) {
  SystemState& s = *FState;
  StreamAccess stream = s.access(id);
  if (!stream) return Result<SyncId>::failed(AE_HANDLE);
  if (stream->decodeOnly()) return Result<SyncId>::failed(AE_DECODE);
  if (proc == nullptr) return Result<SyncId>::failed(AE_ILLPARAM);
  // A stream holds at most kMaxMarks marks. That bound lets setStreamDevice copy the marks into a
  // new voice's table.
  if (stream->marks.size() >= static_cast<std::size_t>(Voice::kMaxMarks))
    return Result<SyncId>::failed(kErrorNoChannel);
  DeviceSlot* slot = s.slotOf(stream->device);
  if (slot == nullptr) return Result<SyncId>::failed(AE_INIT);
  const SyncId sync = s.newId();
  MixCommand command = s.voiceCommand(MixCommand::AddMark, *stream);
  // The byte position is turned into a frame by rounding down. A negative position is sent as
  // frame -1.
  command.mark = MarkEntry{sync, positionBytes < 0 ? -1 : positionBytes / stream->bytesPerFrame()};
  if (Status sent = s.sendCommand(*slot, command, stream.stream.get()); !sent)
    return Result<SyncId>::failed(sent.error);
  stream->marks.emplace(sync, command.mark.frame);
  // The proc is registered only after the mixer got the mark. deliver looks the sync up here, and
  // drops events whose sync is gone or belongs to another stream.
  s.syncs.emplace(sync, SyncRecord{id, proc, user});
  return Result<SyncId>{sync};
}

Status AudioSystem::removeSync(StreamId id, SyncId sync) {
  SystemState& s = *FState;
  StreamAccess stream = s.access(id);
  if (!stream || stream->marks.erase(sync) == 0) return Status{AE_HANDLE};
  // The record is erased before the mixer hears of it, so an event already raised for this mark is
  // dropped when delivered. The RemoveMark send's status is ignored.
  s.syncs.erase(sync);
  if (DeviceSlot* slot = s.slotOf(stream->device)) {
    MixCommand command = s.voiceCommand(MixCommand::RemoveMark, *stream);
    command.mark.id = sync;
    s.sendCommand(*slot, command, stream.stream.get());
  }
  return Status{};
}

Status AudioSystem::setNoticeProc(StreamId id, NoticeProc proc, void* user) {
  StreamAccess stream = FState->access(id);
  if (!stream) return Status{AE_HANDLE};
  // A null proc turns notices off: deliver skips end events for a stream without one.
  stream->noticeProc = proc;
  stream->noticeUser = user;
  return Status{};
}

// ---- volume and pan ----

Status AudioSystem::setStreamAttribute(StreamId id, StreamAttribute attribute, float value) {
  StreamAccess stream = FState->access(id);
  if (!stream) return Status{AE_HANDLE};
  return setAttributeLocked(*FState, *stream, attribute, value, 0, false);
}

// While the last set for this attribute is not yet applied and took effect at once, the set value
// is reported. A pending slide reports the voice's published value instead.
Result<float> AudioSystem::streamAttribute(StreamId id, StreamAttribute attribute) {
  StreamAccess stream = FState->access(id);
  if (!stream) return Result<float>::failed(AE_HANDLE);
  const int index = attribute == StreamAttribute::Volume ? 0 : 1;
  if (stream->decodeOnly()) return Result<float>{stream->attributeValue[index]};
  const Voice& voice = *stream->voice;
  const bool pending = voice.appliedSeq.load(std::memory_order_acquire) < stream->attributeSeq[index];
  if (pending && stream->attributeWasSet[index]) return Result<float>{stream->attributeValue[index]};
  return Result<float>{index == 0 ? voice.publishedVolume.load(std::memory_order_relaxed)
                                  : voice.publishedPan.load(std::memory_order_relaxed)};
}

Status AudioSystem::slideStreamAttribute(StreamId id, StreamAttribute attribute, float value, int durationMs) {
  StreamAccess stream = FState->access(id);
  if (!stream) return Status{AE_HANDLE};
  return setAttributeLocked(*FState, *stream, attribute, value, durationMs, true);
}

bool AudioSystem::streamSliding(StreamId id, StreamAttribute attribute) {
  StreamAccess stream = FState->access(id);
  if (!stream || stream->decodeOnly()) return false;
  const int index = attribute == StreamAttribute::Volume ? 0 : 1;
  const Voice& voice = *stream->voice;
  // Before the mixer applies the last change, the answer comes from the record. After that, bit 0
  // of publishedSliding is volume and bit 1 is pan.
  if (voice.appliedSeq.load(std::memory_order_acquire) < stream->attributeSeq[index]) {
    return stream->attributeSliding[index];
  }
  return (voice.publishedSliding.load(std::memory_order_relaxed) & (1 << index)) != 0;
}

std::uint32_t AudioSystem::streamLevel(StreamId id) {
  std::shared_ptr<StreamRecord> record;
  {
    StreamAccess stream = FState->access(id);
    if (!stream) return kLevelFailed;
    if (!stream->decodeOnly()) {
      // A stream on a device has a level only while it is actually playing. A decode-only stream's
      // level is read from its decoder under the decode mutex.
      if (FState->activityOf(*stream) != PS_PLAYING) return kLevelFailed;
      return stream->voice->publishedLevel.load(std::memory_order_relaxed);
    }
    record = stream.stream;
  }
  std::lock_guard decodeLock(record->decodeMutex);
  return ReadLevel(*record->decoder);
}

Result<int> AudioSystem::readStreamFrames(StreamId id, std::int16_t* out, int maxFrames) {
  std::shared_ptr<StreamRecord> record;
  {
    StreamAccess stream = FState->access(id);
    if (!stream) return Result<int>::failed(AE_HANDLE);
    // Frames can be pulled only from a decode-only stream. A stream on a device reports
    // AE_NOTAVAIL.
    if (!stream->decodeOnly()) return Result<int>::failed(AE_NOTAVAIL);
    record = stream.stream;
  }
  std::lock_guard decodeLock(record->decodeMutex);
  const int frames = record->decoder->readFrames(out, maxFrames);
  // A negative count from the decoder reports AE_FILEFORM.
  if (frames < 0) return Result<int>::failed(AE_FILEFORM);
  return Result<int>{frames};
}

// ---- DSP and effects ----

Result<DspId> AudioSystem::setStreamDsp(StreamId id, DspProc proc, void* user, int priority, DspResetProc reset) {
  SystemState& s = *FState;
  StreamAccess stream = s.access(id);
  if (!stream) return Result<DspId>::failed(AE_HANDLE);
  // The checks run in this order: unknown handle, null proc, decode-only, full chain, missing
  // device.
  if (proc == nullptr) return Result<DspId>::failed(AE_ILLPARAM);
  if (stream->decodeOnly()) return Result<DspId>::failed(AE_DECODE);
  if (chainFull(*stream)) return Result<DspId>::failed(kErrorNoChannel);
  DeviceSlot* slot = s.slotOf(stream->device);
  if (slot == nullptr) return Result<DspId>::failed(AE_INIT);
  const DspId dsp = s.newId();
  MixCommand command = s.voiceCommand(MixCommand::AddChain, *stream);
  command.chain = ChainEntry{dsp, priority, proc, user, nullptr, reset};
  // The DSP id is recorded only after the AddChain was sent. A failed send leaves no entry behind.
  if (Status sent = s.sendCommand(*slot, command, stream.stream.get()); !sent) return Result<DspId>::failed(sent.error);
  stream->dsps.insert(dsp);
  return Result<DspId>{dsp};
}

Status AudioSystem::removeStreamDsp(StreamId id, DspId dsp) {
  SystemState& s = *FState;
  StreamAccess stream = s.access(id);
  if (!stream || stream->dsps.erase(dsp) == 0) return Status{AE_HANDLE};
  // The RemoveChain is sent only when the device still has a slot, and its status is ignored. The
  // id is already forgotten either way.
  if (DeviceSlot* slot = s.slotOf(stream->device)) {
    MixCommand command = s.voiceCommand(MixCommand::RemoveChain, *stream);
    command.chain.id = dsp;
    s.sendCommand(*slot, command, stream.stream.get());
  }
  return Status{};
}

Result<EffectId> AudioSystem::addStreamEffect(StreamId id, EffectType type, int priority) {
  SystemState& s = *FState;
  StreamAccess stream = s.access(id);
  if (!stream) return Result<EffectId>::failed(AE_HANDLE);
  if (stream->decodeOnly()) return Result<EffectId>::failed(AE_DECODE);
  if (chainFull(*stream)) return Result<EffectId>::failed(kErrorNoChannel);
  DeviceSlot* slot = s.slotOf(stream->device);
  if (slot == nullptr) return Result<EffectId>::failed(AE_INIT);
  // The effect runs at the stream's own sample rate. An unknown type reports AE_ILLTYPE.
  std::unique_ptr<Effect> effect = MakeEffect(type, stream->sampleRate);
  if (!effect) return Result<EffectId>::failed(AE_ILLTYPE);
  EffectParamsValue params;
  params.type = type;
  // Not yet in the chain, so it may take its first parameters here.
  ApplyEffectParams(*effect, params);
  const EffectId effectId = s.newId();
  MixCommand command = s.voiceCommand(MixCommand::AddChain, *stream);
  command.chain = ChainEntry{effectId, priority, nullptr, nullptr, effect.get(), nullptr};
  if (Status sent = s.sendCommand(*slot, command, stream.stream.get()); !sent) {
    return Result<EffectId>::failed(sent.error);
  }
  // The system-wide record keeps a plain pointer; the stream's map owns the object.
  s.effects.emplace(effectId, EffectRecord{id, params, effect.get()});
  stream->effects.emplace(effectId, std::move(effect));
  return Result<EffectId>{effectId};
}

Status AudioSystem::removeStreamEffect(StreamId id, EffectId effectId) {
  SystemState& s = *FState;
  StreamAccess stream = s.access(id);
  if (!stream) return Status{AE_HANDLE};
  auto it = stream->effects.find(effectId);
  if (it == stream->effects.end()) return Status{AE_HANDLE};
  // The record goes first, so setEffectParams on this id now reports AE_HANDLE.
  s.effects.erase(effectId);
  if (DeviceSlot* slot = s.slotOf(stream->device)) {
    MixCommand command = s.voiceCommand(MixCommand::RemoveChain, *stream);
    command.chain.id = effectId;
    s.sendCommand(*slot, command, stream.stream.get());
    // On a started device the object waits in the graveyard under the RemoveChain's sequence,
    // because the mixer may still hold it. Otherwise the object is destroyed by the erase below.
    if (slot->started) {
      DeviceSlot::Grave grave;
      grave.seq = stream->lastSeq;
      grave.effects.push_back(std::move(it->second));
      slot->graveyard.push_back(std::move(grave));
    }
  }
  stream->effects.erase(it);
  return Status{};
}

// Reads the stored parameters, which are the ones last accepted for the mixer, under the lock. The
// matching setEffectParams overloads replace the whole parameter value for their type.
Status AudioSystem::effectParams(EffectId effect, ParamEqParams* params) {
  return loadEffectParams(*FState, effect, EffectType::ParamEq, &EffectParamsValue::eq, params);
}
Status AudioSystem::effectParams(EffectId effect, EchoParams* params) {
  return loadEffectParams(*FState, effect, EffectType::Echo, &EffectParamsValue::echo, params);
}
Status AudioSystem::effectParams(EffectId effect, ReverbParams* params) {
  return loadEffectParams(*FState, effect, EffectType::Reverb, &EffectParamsValue::reverb, params);
}
Status AudioSystem::setEffectParams(EffectId effect, const ParamEqParams& params) {
  return storeEffectParams(*FState, effect, EffectType::ParamEq, &EffectParamsValue::eq, params);
}
Status AudioSystem::setEffectParams(EffectId effect, const EchoParams& params) {
  return storeEffectParams(*FState, effect, EffectType::Echo, &EffectParamsValue::echo, params);
}
Status AudioSystem::setEffectParams(EffectId effect, const ReverbParams& params) {
  return storeEffectParams(*FState, effect, EffectType::Reverb, &EffectParamsValue::reverb, params);
}

// ---- figures ----

Result<StreamCounters> AudioSystem::streamCounters(StreamId id) {
  StreamAccess stream = FState->access(id);
  if (!stream) return Result<StreamCounters>::failed(AE_HANDLE);
  if (stream->decodeOnly()) return Result<StreamCounters>::failed(AE_DECODE);
  StreamCounters counters;
  // Both counters are read straight from the voice, as it last published them.
  counters.underrunFrames = stream->voice->underrunFrames.load(std::memory_order_relaxed);
  counters.framesMixed = stream->voice->framesMixed.load(std::memory_order_relaxed);
  return Result<StreamCounters>{counters};
}

Result<StreamMeter> AudioSystem::streamMeter(StreamId id) {
  StreamAccess stream = FState->access(id);
  if (!stream) return Result<StreamMeter>::failed(AE_HANDLE);
  if (stream->decodeOnly()) return Result<StreamMeter>::failed(AE_DECODE);
  // During a pending reset this is all zero, as currentMeter arranges.
  return Result<StreamMeter>{currentMeter(*stream)};
}

Status AudioSystem::resetStreamMeter(StreamId id) {
  SystemState& s = *FState;
  StreamAccess stream = s.access(id);
  if (!stream) return Status{AE_HANDLE};
  if (stream->decodeOnly()) return Status{AE_DECODE};
  DeviceSlot* slot = s.slotOf(stream->device);
  if (slot == nullptr) return Status{AE_INIT};
  if (Status sent = s.sendCommand(*slot, s.voiceCommand(MixCommand::ResetMeter, *stream), stream.stream.get()); !sent)
    return sent;
  // From here until the mixer applies this sequence, streamMeter and setStreamDevice see an empty
  // meter.
  stream->meterResetSeq = stream->lastSeq;
  return Status{};
}

}  // namespace bvx::audio
