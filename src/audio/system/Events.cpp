// The dispatch of the mixers' events to the UI thread: a mixer that passed a mark wakes the
// UI thread's event loop through an eventfd; a poll every 250 ms also looks at the outputs, to
// notice one that went away or froze. On a virtual clock the events are raised as the clock
// advances instead, after the block that passed them.

#include "audio/system/SystemState.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <sys/eventfd.h>

namespace bvx::audio {

namespace {

constexpr int kPollMs = 250;

}  // namespace

void SystemState::makeDispatcher() {
  if (eventFd < 0) eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (virtualClock != nullptr) {
    if (drainTimer == 0) {
      auto* self = this;
      drainTimer = virtualClock->startTimer(std::max<std::int64_t>(1, virtualClock->stepMs()), true,
                                            [self] { self->deliver(); });
    }
    return;
  }
  // The notifier and the poll belong to the thread that runs the event loop; a system made
  // without one (a tool that never waits for events) delivers when asked.
  if (notifier || QCoreApplication::instance() == nullptr ||
      QThread::currentThread() != QCoreApplication::instance()->thread()) {
    return;
  }
  auto* self = this;
  notifier = std::make_unique<QSocketNotifier>(eventFd, QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [self] {
    eventfd_t value = 0;
    eventfd_read(self->eventFd, &value);
    self->deliver();
  });
  pollTimer = std::make_unique<QTimer>();
  pollTimer->setInterval(kPollMs);
  QObject::connect(pollTimer.get(), &QTimer::timeout, pollTimer.get(), [self] { self->deliver(); });
  pollTimer->start();
}

void SystemState::dropDispatcher() {
  if (drainTimer != 0 && virtualClock != nullptr) virtualClock->stopTimer(drainTimer);
  drainTimer = 0;
  notifier.reset();
  pollTimer.reset();
}

void SystemState::deliver() {
  SystemState& s = *this;
  if (s.delivering) return;  // a procedure that runs the event loop must not reorder the rest
  s.delivering = true;
  std::vector<MixEvent> events;
  std::vector<SystemState::PendingNotice> lost;
  bool severalDevices = false;
  {
    std::lock_guard lock(s.mutex);
    severalDevices = s.devices.size() > 1;
    s.noticeLostDevices(lost);
    MixEvent event;
    for (auto& [number, slot] : s.devices) {
      while (slot->mixer->popEvent(event)) events.push_back(event);
      s.collectGarbage(*slot);
    }
  }
  if (severalDevices) {
    std::stable_sort(events.begin(), events.end(),
                     [](const MixEvent& a, const MixEvent& b) { return a.outputFrame < b.outputFrame; });
  }
  for (const SystemState::PendingNotice& notice : lost)
    notice.proc(notice.stream, notice.notice, notice.errorCode, notice.user);
  for (const MixEvent& event : events) {
    // A mark removed or a stream freed since the mixer passed it is stale: dropped.
    SyncProc proc = nullptr;
    NoticeProc noticeProc = nullptr;
    void* user = nullptr;
    {
      std::lock_guard lock(s.mutex);
      if (event.kind == MixEvent::MarkPassed) {
        auto it = s.syncs.find(event.markId);
        if (it == s.syncs.end() || it->second.stream != event.streamId) continue;
        proc = it->second.proc;
        user = it->second.user;
      } else {
        auto stream = s.findStream(event.streamId);
        if (!stream || stream->noticeProc == nullptr) continue;
        noticeProc = stream->noticeProc;
        user = stream->noticeUser;
      }
    }
    if (proc != nullptr) proc(event.markId, event.streamId, user);
    if (noticeProc != nullptr) {
      if (event.kind == MixEvent::EndedEarly) {
        noticeProc(event.streamId, StreamNotice::EndedEarly, AE_ENDED, user);
      } else {
        noticeProc(event.streamId, StreamNotice::Ended, AE_OK, user);
      }
    }
  }
  s.delivering = false;
}

// ---- AudioSystem: events ----

void AudioSystem::deliverPendingEvents() { FState->deliver(); }

AudioSystem::CommandBatch::CommandBatch(AudioSystem& system) : FSystem(system) {
  std::lock_guard lock(system.FState->mutex);
  ++system.FState->batches[std::this_thread::get_id()].depth;
}

AudioSystem::CommandBatch::~CommandBatch() {
  SystemState& s = *FSystem.FState;
  std::lock_guard lock(s.mutex);
  auto it = s.batches.find(std::this_thread::get_id());
  if (it == s.batches.end() || --it->second.depth > 0) return;
  for (int device : it->second.devices) {
    if (DeviceSlot* slot = s.slotOf(device)) slot->mixer->publish();
  }
  s.batches.erase(it);
}

}  // namespace bvx::audio
