// The SDL2 output against a private PulseAudio server with a null sink: the device list, opening
// by name, a tone that arrives in the sink's monitor at its frequency and level, and a server
// that goes away while playing.

#include "audio/AudioOutput.h"

#include "PulseServer.h"
#include "SignalMeasure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

using namespace bvx::audio;
using bvx::test::PulseServer;

namespace {

// A steady tone per channel, generated in the render callback.
struct ToneSource {
  double leftHz = 1000;
  double rightHz = 1500;
  double amplitude = 0.5;
  int sampleRate = 48000;
  long long frame = 0;

  static void render(void* user, float* interleaved, int frames) noexcept {
    auto* self = static_cast<ToneSource*>(user);
    for (int i = 0; i < frames; ++i, ++self->frame) {
      const double t = static_cast<double>(self->frame) / self->sampleRate;
      interleaved[i * 2] = static_cast<float>(self->amplitude * std::sin(2 * std::numbers::pi * self->leftHz * t));
      interleaved[i * 2 + 1] = static_cast<float>(self->amplitude * std::sin(2 * std::numbers::pi * self->rightHz * t));
    }
  }
};

class SdlOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QString why;
    if (!PulseServer::isAvailable(&why)) GTEST_SKIP() << "no PulseAudio to test the sound output with: " << why.toStdString();
    QString error;
    ASSERT_TRUE(FServer.start(&error)) << error.toStdString();
  }

  PulseServer FServer;
};

}  // namespace

TEST_F(SdlOutputTest, ListsTheServersDevicesWithTheDefaultFirst) {
  const std::vector<OutputDeviceInfo> devices = ListOutputDevices();
  ASSERT_FALSE(devices.empty());
  EXPECT_TRUE(devices.front().isDefault);
  EXPECT_FALSE(devices.front().name.isEmpty());
  for (size_t i = 1; i < devices.size(); ++i) EXPECT_FALSE(devices[i].isDefault) << i;
}

TEST_F(SdlOutputTest, PlaysAToneIntoTheSink) {
  const std::vector<OutputDeviceInfo> devices = ListOutputDevices();
  ASSERT_FALSE(devices.empty());
  // Opened by its name, as the engine opens the device it was told.
  auto output = CreateSdlOutput(devices.front().name);
  ToneSource tone;
  OutputFormat format{44100, 2, 512};
  QString error;
  ASSERT_TRUE(output->open(format, &ToneSource::render, &tone, &error)) << error.toStdString();
  EXPECT_EQ(format.sampleRate, PulseServer::kSampleRate);  // the device's own rate
  EXPECT_EQ(format.channels, 2);
  tone.sampleRate = format.sampleRate;

  const int recordFrames = PulseServer::kSampleRate * 3 / 2;
  auto recording = FServer.startRecording(recordFrames, &error);
  ASSERT_TRUE(recording) << error.toStdString();
  ASSERT_TRUE(output->start());
  const std::vector<std::int16_t> samples = recording->wait();
  output->stop();
  const long long framesAtStop = output->framesRendered();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(output->framesRendered(), framesAtStop);  // stop() means no more callbacks
  EXPECT_FALSE(output->lost());
  output->close();
  ASSERT_EQ(samples.size(), static_cast<size_t>(recordFrames) * 2) << recording->error().toStdString();

  const std::vector<double> left = bvx::test::ChannelOf(samples, 2, 0);
  const std::vector<double> right = bvx::test::ChannelOf(samples, 2, 1);
  const long long onset = bvx::test::FirstAbove(left, 0.05);
  ASSERT_GE(onset, 0) << "the tone never reached the sink";
  // The tone, measured in 50 ms windows from just after its start to the end of the recording.
  // A computer busy with other work may let the server run dry now and then (a short gap of
  // silence); that spoils a window or two, not what the typical window shows.
  const size_t window = PulseServer::kSampleRate / 20;
  std::vector<double> leftHz, rightHz, leftDb, rightDb, crosstalk;
  for (size_t from = static_cast<size_t>(onset) + window; from + window <= left.size(); from += window) {
    leftHz.push_back(bvx::test::ToneFrequencyHz(left, PulseServer::kSampleRate, from, window));
    rightHz.push_back(bvx::test::ToneFrequencyHz(right, PulseServer::kSampleRate, from, window));
    leftDb.push_back(bvx::test::ToDb(bvx::test::ToneAmplitude(left, 1000, PulseServer::kSampleRate, from, window)));
    rightDb.push_back(bvx::test::ToDb(bvx::test::ToneAmplitude(right, 1500, PulseServer::kSampleRate, from, window)));
    crosstalk.push_back(std::max(bvx::test::ToneAmplitude(left, 1500, PulseServer::kSampleRate, from, window),
                                 bvx::test::ToneAmplitude(right, 1000, PulseServer::kSampleRate, from, window)));
  }
  ASSERT_GE(leftHz.size(), 10u) << "the tone arrived too late: onset at frame " << onset;
  const auto median = [](std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
    return values[values.size() / 2];
  };
  EXPECT_NEAR(median(leftHz), 1000, 1.0);
  EXPECT_NEAR(median(rightHz), 1500, 1.5);
  EXPECT_NEAR(median(leftDb), bvx::test::ToDb(0.5), 0.5);
  EXPECT_NEAR(median(rightDb), bvx::test::ToDb(0.5), 0.5);
  // Each channel carries its own tone only.
  EXPECT_LT(median(crosstalk), 0.005);
}

TEST_F(SdlOutputTest, ADeviceThatIsNotThereIsNotOpened) {
  auto output = CreateSdlOutput(QStringLiteral("No Such Device 4711"));
  OutputFormat format;
  QString error;
  EXPECT_FALSE(output->open(format, &ToneSource::render, nullptr, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("No Such Device 4711"))) << error.toStdString();
  EXPECT_FALSE(output->start());
  EXPECT_FALSE(output->lost());
}

TEST_F(SdlOutputTest, AServerThatGoesAwayMarksTheOutputLost) {
  auto output = CreateSdlOutput(QString());
  ToneSource tone;
  OutputFormat format;
  QString error;
  ASSERT_TRUE(output->open(format, &ToneSource::render, &tone, &error)) << error.toStdString();
  ASSERT_TRUE(output->start());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(output->lost());
  FServer.stop();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!output->lost() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(output->lost());
  output->stop();  // stopping and closing a lost output is safe
  output->close();
}
