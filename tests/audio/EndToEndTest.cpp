// The players through a real sound server: a private PulseAudio daemon with a null sink, SDL2
// playing into it, and a recording of the sink's monitor. The music is lowered while a
// speech-like tone plays over it, and raised again after; a sound server that goes away is
// reported and the player goes on.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "AudioFiles.h"
#include "EngineTestSupport.h"
#include "PulseServer.h"
#include "SignalMeasure.h"
#include "audio/BAudioEngine.h"

using namespace bvx::audio;
namespace fixtures = bvx::test::audio;

namespace {

using bvx::test::runEventsUntil;

// Runs the Qt event loop for the full ms; the predicate never becomes true, so runEventsUntil's
// result carries no meaning here and is dropped.
void runEventsFor(int ms) {
  runEventsUntil([] { return false; }, ms);
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QString why;
    // Without a usable PulseAudio setup the test is skipped rather than failed, and the reason is
    // printed.
    if (!bvx::test::PulseServer::isAvailable(&why)) GTEST_SKIP() << why.toStdString();
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    // The AudioSystem is only created once the private server has started, so a failed start never
    // leaves an engine behind.
    audio = std::make_unique<AudioSystem>(RealClock());
  }
  // Releases the audio system before the fixture's server member is destroyed.
  void TearDown() override { audio.reset(); }

  bvx::test::PulseServer server;
  std::unique_ptr<AudioSystem> audio;
};

TEST_F(EndToEndTest, MusicIsLoweredWhileTheSpeechPlays) {
  QString error;
  // Music: 9 s of a 1000 Hz tone at amplitude 0.3. It is longer than the 6 s recording, so it
  // covers the whole capture.
  const QString musicFile = fixtures::audioFile(fixtures::AudioType::Mp3Lame,
                                                fixtures::Signal(44100, 2).tone(9.0, 0.3, 1000.0), &error);
  ASSERT_FALSE(musicFile.isEmpty()) << error.toStdString();
  const QString speechFile =
      fixtures::audioFile(fixtures::AudioType::Wav, fixtures::Signal(16000, 1).speech(2.0, 0.5, 300.0), &error);
  ASSERT_FALSE(speechFile.isEmpty()) << error.toStdString();

  TBAudioEngine music(nullptr, *audio);
  TBAudioEngine speech(nullptr, *audio);
  ASSERT_TRUE(music.Init_Player(1, 2));
  ASSERT_TRUE(speech.Init_Player(1, 1));
  ASSERT_FALSE(music.DeviceName().isEmpty());
  bool speechEnded = false;
  // When the speech ends, the engine stops itself and the music fades back to full over 300 ms.
  // speechEnded lets the wait below finish.
  speech.OnEndPos = [&](TBAudioEngine* sender) {
    sender->Stop();
    speechEnded = true;
    music.VolumeFade(1.0f, 300);
  };

  // Six seconds of frames. The sample count checked later is twice this, because the recording is
  // interleaved stereo.
  const int recordFrames = bvx::test::PulseServer::kSampleRate * 6;
  auto recording = server.startRecording(recordFrames, &error);
  ASSERT_TRUE(recording) << error.toStdString();
  ASSERT_TRUE(music.Open(musicFile));
  ASSERT_TRUE(music.Play());
  runEventsFor(1500);
  ASSERT_TRUE(speech.Open(speechFile));
  speech.SetChannelVolume(100);
  ASSERT_TRUE(speech.Play());
  // Timeline: about 1.5 s of music at full level, then speech with the music fading to 0.12 over
  // 300 ms, then about 2 s later the fade back up.
  music.VolumeFade(0.12f, 300);
  ASSERT_TRUE(runEventsUntil([&] { return speechEnded; }, 5000));
  const std::vector<std::int16_t> samples = recording->wait();
  ASSERT_EQ(samples.size(), static_cast<std::size_t>(recordFrames) * 2) << recording->error().toStdString();
  music.Stop();

  // The music's and the speech's level in 100 ms windows of the recording's left channel.
  const auto left = bvx::test::ChannelOf(samples, 2, 0);
  const int rate = bvx::test::PulseServer::kSampleRate;
  // 100 ms windows. At 48000 Hz, for example, that would be 4800 samples per window.
  const std::size_t window = static_cast<std::size_t>(rate) / 10;
  std::vector<double> musicLevel, speechLevel;
  for (std::size_t at = 0; at + window <= left.size(); at += window) {
    musicLevel.push_back(bvx::test::ToneAmplitude(left, 1000.0, rate, at, window));
    speechLevel.push_back(bvx::test::ToneAmplitude(left, 300.0, rate, at, window));
  }
  // The loudest music window is the reference level for all the ratios below.
  const double full = *std::max_element(musicLevel.begin(), musicLevel.end());
  EXPECT_NEAR(full, 0.3, 0.05) << "the music reaches the sink at its own level";
  // Where the speech is heard, the music is down at 0.12 of its level.
  int speechWindows = 0, duckedWindows = 0, fullWindows = 0;
  for (std::size_t i = 0; i < musicLevel.size(); ++i) {
    if (speechLevel[i] > 0.05) {
      ++speechWindows;
      // The band 0.06 to 0.2 of full brackets the 0.12 duck target while leaving room for
      // measurement error.
      if (musicLevel[i] < 0.2 * full && musicLevel[i] > 0.06 * full) ++duckedWindows;
    } else if (musicLevel[i] > 0.9 * full) {
      ++fullWindows;
    }
  }
  // Two seconds of speech gives about 20 windows. The threshold of 14 allows for windows the
  // speech only partly fills.
  EXPECT_GE(speechWindows, 14) << "two seconds of speech";
  // Up to 4 speech windows may fall inside a 300 ms fade and miss the band.
  EXPECT_GE(duckedWindows, speechWindows - 4) << "the music is lowered under the speech (fade time aside)";
  EXPECT_GE(fullWindows, 20) << "before and after the speech the music plays at its level";
  // After the speech the music comes back up.
  std::size_t lastSpeech = 0;
  for (std::size_t i = 0; i < speechLevel.size(); ++i) {
    if (speechLevel[i] > 0.05) lastSpeech = i;
  }
  // lastSpeech stays 0 if no window held speech. Six windows is 600 ms, well past the 300 ms fade
  // up, and the ASSERT keeps that index in range.
  ASSERT_LT(lastSpeech + 6, musicLevel.size());
  EXPECT_GT(musicLevel[lastSpeech + 6], 0.9 * full);
}

TEST_F(EndToEndTest, SoundServerThatGoesAwayIsReported) {
  QString error;
  const QString file =
      fixtures::audioFile(fixtures::AudioType::Wav, fixtures::Signal(44100, 2).tone(10.0, 0.3, 1000.0), &error);
  ASSERT_FALSE(file.isEmpty()) << error.toStdString();
  TBAudioEngine player(nullptr, *audio);
  QStringList errors;
  player.OnError = [&](TBAudioEngine*, int code, const QString& text, const QString&) {
    errors << QStringLiteral("%1 %2").arg(code).arg(text);
  };
  ASSERT_TRUE(player.Init_Player(1, 1));
  ASSERT_TRUE(player.Open(file));
  ASSERT_TRUE(player.Play());
  runEventsFor(500);
  // A position above zero shows playback really started before the server is taken away.
  EXPECT_GT(player.Position(), 0);
  server.stop();
  // Waits up to 5 s for the engine to notice that the sound server is gone.
  ASSERT_TRUE(runEventsUntil([&] { return !errors.isEmpty(); }, 5000)) << "the loss is reported";
  EXPECT_EQ(errors.first(), QStringLiteral("3 不能找到一个空余的声卡"));
  EXPECT_EQ(player.PlayState(), PS_STOPPED);
  errors.clear();
  // With no server, a new Play must fail and report exactly one error. The list is cleared first
  // so only that report is compared.
  EXPECT_FALSE(player.Play());
  EXPECT_EQ(errors, QStringList{QStringLiteral("3 不能找到一个空余的声卡")});
}

}  // namespace
