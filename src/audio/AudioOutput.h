#pragma once
// A sound output: pulls blocks of mixed audio from a render function. The SDL2 output plays on
// the desktop's sound server; the null output renders by a clock without sound; the WAV output
// writes what it renders into a file.

#include <QString>

#include <memory>
#include <vector>

class VirtualClock;

namespace bvx::audio {

// Fills `frames` interleaved float frames of `channels` channels. Runs on the output's own
// thread (or, for the virtual null output, inside VirtualClock::advanceMs on the UI thread):
// it never locks, allocates, logs or calls Qt.
using RenderFn = void (*)(void* user, float* interleaved, int frames) noexcept;

struct OutputFormat {
  int sampleRate = 44100;
  int channels = 2;
  int framesPerBlock = 512;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Opens the output with the wanted format; `format` is updated to what the output gives.
  // Returns false with a message when the output cannot be opened.
  virtual bool open(OutputFormat& format, RenderFn render, void* user, QString* error) = 0;
  // Starts and stops pulling; stop() returns only once the render function is no longer running.
  virtual bool start() = 0;
  virtual void stop() = 0;
  virtual void close() = 0;
  // Frames rendered since open.
  virtual long long framesRendered() const = 0;
  // True once the output can no longer play: its device went away or its file cannot be
  // written. Any thread may ask.
  virtual bool lost() const { return false; }
  // Stops calling the render function at once, without waiting for the device: the device's
  // thread may be stuck in a sound server that froze. Once it returns the render function is
  // never called again; stop() and close() may then take as long as the device needs, on any
  // thread.
  virtual void disconnect() { stop(); }
};

struct OutputDeviceInfo {
  QString name;
  bool isDefault = false;
};

// The sound server's output devices, the default first. Empty when there is no sound server.
std::vector<OutputDeviceInfo> ListOutputDevices();

// SDL2 output on a device by its name (empty: the default device).
std::unique_ptr<AudioOutput> CreateSdlOutput(const QString& deviceName);
// Null output that renders in real time on its own thread, without sound.
std::unique_ptr<AudioOutput> CreateNullOutput();
// Null output that renders as the virtual clock advances (inside VirtualClock::advanceMs).
std::unique_ptr<AudioOutput> CreateVirtualNullOutput(VirtualClock& clock);
// Output into a 16-bit PCM WAV file at `path`, in real time on its own thread, or as the virtual
// clock advances when `clock` is given.
std::unique_ptr<AudioOutput> CreateWavFileOutput(const QString& path, VirtualClock* clock = nullptr);

}  // namespace bvx::audio
