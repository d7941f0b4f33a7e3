#include "audio/output/ClockedOutput.h"

#include "common/Clock.h"

#include <algorithm>
#include <chrono>

namespace bvx::audio {

namespace {

// The largest block and rate an output accepts; anything above is a caller's mistake.
constexpr int kMaxFramesPerBlock = 1 << 16;
constexpr int kMaxSampleRate = 384000;
constexpr int kMaxChannels = 8;

}  // namespace

ClockedOutput::ClockedOutput(std::unique_ptr<BlockSink> sink, VirtualClock* clock)
    : FSink(std::move(sink)), FClock(clock) {}

ClockedOutput::~ClockedOutput() { close(); }

bool ClockedOutput::open(OutputFormat& format, RenderFn render, void* user, QString* error) {
  close();
  if (format.sampleRate <= 0 || format.sampleRate > kMaxSampleRate || format.channels <= 0 ||
      format.channels > kMaxChannels || format.framesPerBlock <= 0 || format.framesPerBlock > kMaxFramesPerBlock) {
    if (error) {
      *error = QStringLiteral("unsupported output format: %1 Hz, %2 channels, %3 frames per block")
                   .arg(format.sampleRate)
                   .arg(format.channels)
                   .arg(format.framesPerBlock);
    }
    return false;
  }
  if (FSink && !FSink->openSink(format, error)) return false;
  FFormat = format;
  FRender = render;
  FUser = user;
  FBlock.assign(static_cast<size_t>(format.framesPerBlock) * static_cast<size_t>(format.channels), 0.0f);
  FFramesRendered.store(0, std::memory_order_release);
  FVirtualMs = 0;
  FVirtualFrames = 0;
  FOpen = true;
  return true;
}

void ClockedOutput::renderFrames(std::int64_t frames) noexcept {
  while (frames > 0) {
    const int n = static_cast<int>(std::min<std::int64_t>(frames, FFormat.framesPerBlock));
    if (FRender) {
      FRender(FUser, FBlock.data(), n);
    } else {
      std::fill_n(FBlock.begin(), static_cast<size_t>(n) * static_cast<size_t>(FFormat.channels), 0.0f);
    }
    if (FSink) FSink->consume(FBlock.data(), n);
    FFramesRendered.fetch_add(n, std::memory_order_release);
    frames -= n;
  }
}

void ClockedOutput::advanceVirtual(std::int64_t fromMs, std::int64_t toMs) noexcept {
  if (toMs <= fromMs) return;
  FVirtualMs += toMs - fromMs;
  const std::int64_t owedFrames = FVirtualMs * FFormat.sampleRate / 1000;
  renderFrames(owedFrames - FVirtualFrames);
  FVirtualFrames = owedFrames;
}

void ClockedOutput::runRealTime() noexcept {
  using Clock = std::chrono::steady_clock;
  // Whole seconds and the rest apart, so that days of running never overflow.
  const auto frameTime = [rate = std::int64_t{FFormat.sampleRate}](std::int64_t frames) {
    return std::chrono::seconds(frames / rate) + std::chrono::nanoseconds(frames % rate * 1000000000LL / rate);
  };
  auto startedAt = Clock::now();
  std::int64_t frames = 0;
  while (FRunning.load(std::memory_order_acquire)) {
    renderFrames(FFormat.framesPerBlock);
    frames += FFormat.framesPerBlock;
    const auto due = startedAt + frameTime(frames);
    const auto now = Clock::now();
    // A device that fell far behind (a stopped process, a stall) does not catch up in a
    // burst; it goes on at the normal pace from now.
    if (now - due > std::chrono::milliseconds(200)) {
      startedAt = now - frameTime(frames);
    } else {
      std::this_thread::sleep_until(due);
    }
  }
}

bool ClockedOutput::start() {
  if (!FOpen) return false;
  if (FClock) {
    if (FHookId == 0) {
      FHookId = FClock->addAdvanceHook([this](std::int64_t fromMs, std::int64_t toMs) { advanceVirtual(fromMs, toMs); });
    }
    return true;
  }
  if (FRunning.load()) return true;
  FRunning.store(true, std::memory_order_release);
  FThread = std::thread([this] { runRealTime(); });
  return true;
}

void ClockedOutput::stop() {
  if (FClock) {
    if (FHookId != 0) FClock->removeAdvanceHook(FHookId);
    FHookId = 0;
  } else {
    FRunning.store(false, std::memory_order_release);
    if (FThread.joinable()) FThread.join();
  }
  if (FOpen && FSink) FSink->pause();
}

void ClockedOutput::close() {
  if (!FOpen) return;
  stop();
  if (FSink) FSink->closeSink();
  FOpen = false;
  FRender = nullptr;
  FUser = nullptr;
  FBlock.clear();
  FBlock.shrink_to_fit();
}

std::unique_ptr<AudioOutput> CreateNullOutput() { return std::make_unique<ClockedOutput>(nullptr, nullptr); }

std::unique_ptr<AudioOutput> CreateVirtualNullOutput(VirtualClock& clock) {
  return std::make_unique<ClockedOutput>(nullptr, &clock);
}

}  // namespace bvx::audio
