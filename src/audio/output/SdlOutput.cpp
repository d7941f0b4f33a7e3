// The desktop's sound output through SDL2: 32-bit float stereo at the device's own rate, so the
// sound server does not resample behind our back; our mixer resamples each stream once.

#include "audio/AudioOutput.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace bvx::audio {

namespace {

// SDL2 is loaded when a sound output or the device list is first wanted, not when the program
// starts: the command-line tool's other commands then start without SDL2's long chain of
// libraries, and a computer without SDL2 still runs everything but the sound output.
struct SdlApi {
  bool loaded = false;
  QString error;
  decltype(&SDL_SetHint) SetHint = nullptr;
  decltype(&SDL_InitSubSystem) InitSubSystem = nullptr;
  decltype(&SDL_QuitSubSystem) QuitSubSystem = nullptr;
  decltype(&SDL_GetError) GetError = nullptr;
  decltype(&SDL_GetDefaultAudioInfo) GetDefaultAudioInfo = nullptr;
  decltype(&SDL_free) free = nullptr;
  decltype(&SDL_GetNumAudioDevices) GetNumAudioDevices = nullptr;
  decltype(&SDL_GetAudioDeviceName) GetAudioDeviceName = nullptr;
  decltype(&SDL_GetAudioDeviceSpec) GetAudioDeviceSpec = nullptr;
  decltype(&SDL_OpenAudioDevice) OpenAudioDevice = nullptr;
  decltype(&SDL_PauseAudioDevice) PauseAudioDevice = nullptr;
  decltype(&SDL_LockAudioDevice) LockAudioDevice = nullptr;
  decltype(&SDL_UnlockAudioDevice) UnlockAudioDevice = nullptr;
  decltype(&SDL_CloseAudioDevice) CloseAudioDevice = nullptr;
  decltype(&SDL_GetAudioDeviceStatus) GetAudioDeviceStatus = nullptr;
  decltype(&SDL_TLSCleanup) TLSCleanup = nullptr;  // SDL 2.0.16 and later; optional
};

const SdlApi& loadSdl() {
  static const SdlApi api = [] {
    SdlApi result;
    void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      result.error = QStringLiteral("SDL2 cannot be loaded: ") + QString::fromLocal8Bit(dlerror());
      return result;
    }
    bool ok = true;
    const auto load = [&](auto& function, const char* symbol) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, symbol));
      if (!function) result.error = QStringLiteral("SDL2 lacks ") + QLatin1String(symbol);
      return function != nullptr;
    };
    ok = ok && load(result.SetHint, "SDL_SetHint");
    ok = ok && load(result.InitSubSystem, "SDL_InitSubSystem");
    ok = ok && load(result.QuitSubSystem, "SDL_QuitSubSystem");
    ok = ok && load(result.GetError, "SDL_GetError");
    ok = ok && load(result.GetDefaultAudioInfo, "SDL_GetDefaultAudioInfo");
    ok = ok && load(result.free, "SDL_free");
    ok = ok && load(result.GetNumAudioDevices, "SDL_GetNumAudioDevices");
    ok = ok && load(result.GetAudioDeviceName, "SDL_GetAudioDeviceName");
    ok = ok && load(result.GetAudioDeviceSpec, "SDL_GetAudioDeviceSpec");
    ok = ok && load(result.OpenAudioDevice, "SDL_OpenAudioDevice");
    ok = ok && load(result.PauseAudioDevice, "SDL_PauseAudioDevice");
    ok = ok && load(result.LockAudioDevice, "SDL_LockAudioDevice");
    ok = ok && load(result.UnlockAudioDevice, "SDL_UnlockAudioDevice");
    ok = ok && load(result.CloseAudioDevice, "SDL_CloseAudioDevice");
    ok = ok && load(result.GetAudioDeviceStatus, "SDL_GetAudioDeviceStatus");
    result.TLSCleanup = reinterpret_cast<decltype(&SDL_TLSCleanup)>(dlsym(library, "SDL_TLSCleanup"));
    result.loaded = ok;
    return result;
  }();
  return api;
}

// SDL keeps a block of its own (its error text) for every thread that calls it and frees it only
// for threads SDL made itself. Ours come and go (every bounded open, device listing and close
// runs on a fresh thread): each hands the block back as it ends, or a program that runs for
// weeks would lose a little at every reopen.
struct SdlThreadRelease {
  ~SdlThreadRelease() {
    if (loadSdl().TLSCleanup != nullptr) loadSdl().TLSCleanup();
  }
};

// SDL as our threads reach it: the first use on a thread arranges its release at the thread's
// end. Never used on SDL's device thread, where nothing may allocate.
const SdlApi& sdl() {
  thread_local SdlThreadRelease release;
  return loadSdl();
}

// SDL's audio subsystem is counted: every open output and every device listing holds it, and
// the last one to let go shuts it down, so a sound server started later (or a changed
// environment) is found on the next use. SDL's init calls are not thread-safe by themselves.
std::mutex& sdlInitMutex() {
  static std::mutex mutex;
  return mutex;
}

bool acquireSdlAudio(QString* error) {
  if (!sdl().loaded) {
    if (error) *error = QStringLiteral("no sound system: ") + sdl().error;
    return false;
  }
  std::lock_guard lock(sdlInitMutex());
  // The name the sound server shows for our playback (an environment setting still wins).
  sdl().SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Brondavox");
  if (sdl().InitSubSystem(SDL_INIT_AUDIO) != 0) {
    if (error) *error = QStringLiteral("no sound system: ") + QString::fromUtf8(sdl().GetError());
    return false;
  }
  return true;
}

void releaseSdlAudio() {
  std::lock_guard lock(sdlInitMutex());
  sdl().QuitSubSystem(SDL_INIT_AUDIO);
}

// The rate the device itself runs at; 0 when SDL cannot say.
int deviceSampleRate(const QString& deviceName) {
  SDL_AudioSpec deviceFormat{};
  if (deviceName.isEmpty()) {
    char* name = nullptr;
    const int result = sdl().GetDefaultAudioInfo(&name, &deviceFormat, 0);
    sdl().free(name);
    return result == 0 ? deviceFormat.freq : 0;
  }
  const int count = sdl().GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    const char* name = sdl().GetAudioDeviceName(i, 0);
    if (name && QString::fromUtf8(name) == deviceName) return sdl().GetAudioDeviceSpec(i, 0, &deviceFormat) == 0 ? deviceFormat.freq : 0;
  }
  return 0;
}

class SdlOutput final : public AudioOutput {
 public:
  explicit SdlOutput(QString deviceName) : FDeviceName(std::move(deviceName)) {}
  ~SdlOutput() override { close(); }

  bool open(OutputFormat& format, RenderFn render, void* user, QString* error) override {
    close();
    if (!acquireSdlAudio(error)) return false;
    const int rate = deviceSampleRate(FDeviceName);
    SDL_AudioSpec wanted{};
    wanted.freq = rate > 0 ? rate : format.sampleRate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 2;
    // The mixer renders in its own blocks; the device's buffer holds several of them, at least
    // kMinDeviceBufferMs, so that a busy computer does not starve the sound server (a broadcast
    // minds a dropout far more than 50 ms of latency).
    const int blockFrames = format.framesPerBlock > 0 && format.framesPerBlock <= 8192 ? format.framesPerBlock : 512;
    FBlockFrames.store(blockFrames);
    const int minDeviceFrames = wanted.freq * kMinDeviceBufferMs / 1000;
    const int blocksPerBuffer = std::max(1, (minDeviceFrames + blockFrames - 1) / blockFrames);
    wanted.samples = static_cast<Uint16>(std::min(blockFrames * blocksPerBuffer, 32768));
    wanted.callback = &SdlOutput::callback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    const QByteArray name = FDeviceName.toUtf8();
    FRender.store(render);
    FUser.store(user);
    FDisconnected.store(false);
    FDevice = sdl().OpenAudioDevice(FDeviceName.isEmpty() ? nullptr : name.constData(), 0, &wanted, &obtained,
                                  SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (FDevice == 0) {
      if (error) {
        *error = QStringLiteral("cannot open the sound device %1: %2")
                     .arg(FDeviceName.isEmpty() ? QStringLiteral("(default)") : FDeviceName, QString::fromUtf8(sdl().GetError()));
      }
      FRender.store(nullptr);
      FUser.store(nullptr);
      releaseSdlAudio();
      return false;
    }
    // Read by the device's thread, which does not call back before the device is unpaused.
    FChannels.store(obtained.channels);
    format.sampleRate = obtained.freq;
    format.channels = obtained.channels;
    format.framesPerBlock = blockFrames;
    FFramesRendered.store(0);
    FRunning.store(false);
    return true;
  }

  bool start() override {
    if (FDevice == 0) return false;
    // What the caller set up before starting (the mixer's format) reaches the device's thread
    // through this flag, our own hand-over rather than SDL's inner locking.
    FRunning.store(true, std::memory_order_release);
    sdl().PauseAudioDevice(FDevice, 0);
    return true;
  }

  void stop() override {
    if (FDevice == 0) return;
    FRunning.store(false);
    sdl().PauseAudioDevice(FDevice, 1);
    // Holding the device's lock once means a callback that was running has returned.
    sdl().LockAudioDevice(FDevice);
    sdl().UnlockAudioDevice(FDevice);
    // And what the callback did reaches the caller through the render flag it cleared last.
    while (FInRender.load(std::memory_order_acquire)) std::this_thread::yield();
  }

  void close() override {
    if (FDevice == 0) return;
    sdl().CloseAudioDevice(FDevice);
    FDevice = 0;
    FRunning.store(false);
    FRender.store(nullptr);
    FUser.store(nullptr);
    releaseSdlAudio();
  }

  void disconnect() override {
    // The device's thread may be stuck inside the sound server; it is never waited for here.
    // Once the flag is up no new render starts, and a render under way is a matter of a block.
    FDisconnected.store(true);
    while (FInRender.load()) std::this_thread::yield();
  }

  long long framesRendered() const override { return FFramesRendered.load(std::memory_order_acquire); }

  // SDL reports a device that failed or went away as stopped while it is still open.
  bool lost() const override { return FDevice != 0 && sdl().GetAudioDeviceStatus(FDevice) == SDL_AUDIO_STOPPED; }

 private:
  static void SDLCALL callback(void* userData, Uint8* stream, int lengthBytes) {
    auto* self = static_cast<SdlOutput*>(userData);
    const int channels = self->FChannels.load(std::memory_order_relaxed);
    const int blockFrames = self->FBlockFrames.load(std::memory_order_relaxed);
    const int frames = lengthBytes / static_cast<int>(sizeof(float)) / channels;
    auto* samples = reinterpret_cast<float*>(stream);
    self->FInRender.store(true);
    const bool running = self->FRunning.load(std::memory_order_acquire) && !self->FDisconnected.load();
    const RenderFn render = running ? self->FRender.load() : nullptr;
    void* user = self->FUser.load();
    if (render == nullptr) {
      std::memset(stream, 0, static_cast<size_t>(lengthBytes));
    } else {
      for (int done = 0; done < frames; done += blockFrames) {
        render(user, samples + static_cast<size_t>(done) * static_cast<size_t>(channels),
               std::min(blockFrames, frames - done));
      }
    }
    self->FInRender.store(false);
    self->FFramesRendered.fetch_add(frames, std::memory_order_release);
  }

  static constexpr int kMinDeviceBufferMs = 50;

  QString FDeviceName;
  SDL_AudioDeviceID FDevice = 0;
  // Read by the device's thread.
  std::atomic<int> FChannels{2};
  std::atomic<int> FBlockFrames{512};
  std::atomic<RenderFn> FRender{nullptr};
  std::atomic<void*> FUser{nullptr};
  std::atomic<bool> FDisconnected{false};
  std::atomic<bool> FInRender{false};
  std::atomic<bool> FRunning{false};  // between start() and stop()
  std::atomic<long long> FFramesRendered{0};
};

}  // namespace

std::vector<OutputDeviceInfo> ListOutputDevices() {
  std::vector<OutputDeviceInfo> devices;
  if (!acquireSdlAudio(nullptr)) return devices;
  QString defaultName;
  char* name = nullptr;
  SDL_AudioSpec deviceFormat{};
  if (sdl().GetDefaultAudioInfo(&name, &deviceFormat, 0) == 0 && name) defaultName = QString::fromUtf8(name);
  sdl().free(name);
  // The default device moves to the front. A default SDL names but does not list cannot be
  // opened by name, so it is not offered.
  bool defaultListed = false;
  const int count = sdl().GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    const char* deviceName = sdl().GetAudioDeviceName(i, 0);
    if (!deviceName) continue;
    const QString text = QString::fromUtf8(deviceName);
    if (!defaultListed && !defaultName.isEmpty() && text == defaultName) {
      defaultListed = true;
      continue;
    }
    devices.push_back({text, false});
  }
  if (defaultListed) devices.insert(devices.begin(), OutputDeviceInfo{defaultName, true});
  releaseSdlAudio();
  return devices;
}

std::unique_ptr<AudioOutput> CreateSdlOutput(const QString& deviceName) {
  return std::make_unique<SdlOutput>(deviceName);
}

}  // namespace bvx::audio
