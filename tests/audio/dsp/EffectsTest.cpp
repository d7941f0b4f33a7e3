// The equaliser band, the echo and the reverb, measured on the sound they make: gain at the
// band's centre and edges, echo times and levels, the reverb's decay time; and the ranges of
// their parameters.

#include "audio/dsp/Echo.h"
#include "audio/dsp/ParamEq.h"
#include "audio/dsp/Reverb.h"

#include "SignalMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using namespace bvx::audio;
using bvx::test::ToDb;

namespace {

// Interleaved stereo of `frames` frames, both channels a sine of `amplitude` at `hz`.
std::vector<float> stereoSine(double hz, int sampleRate, int frames, double amplitude = 0.25) {
  std::vector<float> out(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / sampleRate));
    out[2 * i] = v;
    out[2 * i + 1] = v;
  }
  return out;
}

// Runs an effect over a buffer in blocks of odd sizes, as a mixer would.
void runInBlocks(Effect& effect, std::vector<float>& interleaved) {
  const int frames = static_cast<int>(interleaved.size() / 2);
  int done = 0;
  int block = 1;
  while (done < frames) {
    const int n = std::min(block, frames - done);
    effect.process(interleaved.data() + 2 * done, n);
    done += n;
    block = block * 7 % 1021 + 3;
  }
}

// The band's gain in dB at `hz`: a steady sine in, its level out after the filter has settled.
double eqGainDb(const ParamEqParameters& parameters, int sampleRate, double hz) {
  ParamEqEffect eq;
  eq.configure(sampleRate);
  EXPECT_TRUE(eq.setParameters(parameters));
  const int frames = sampleRate;  // 1 s; the last half is measured
  std::vector<float> sound = stereoSine(hz, sampleRate, frames);
  runInBlocks(eq, sound);
  const std::vector<double> left = bvx::test::ChannelOf(sound.data(), static_cast<size_t>(frames), 2, 0);
  const std::vector<double> right = bvx::test::ChannelOf(sound.data(), static_cast<size_t>(frames), 2, 1);
  const auto half = static_cast<size_t>(frames / 2);
  const double leftGain = bvx::test::ToneAmplitude(left, hz, sampleRate, half, half) / 0.25;
  const double rightGain = bvx::test::ToneAmplitude(right, hz, sampleRate, half, half) / 0.25;
  EXPECT_NEAR(leftGain, rightGain, 1e-6);  // both channels alike
  return ToDb(leftGain);
}

}  // namespace

// ---- parametric equaliser ----------------------------------------------------------------

TEST(ParamEq, GainAtTheCentreAndHalfOfItAtTheBandEdges) {
  struct Case {
    const char* name;
    float centerHz;
    float bandwidthSemitones;
    float gainDb;
    int sampleRate;
  };
  const Case cases[] = {
      {"1 kHz, one octave, +12 dB", 1000, 12, 12, 44100},
      {"lowest band 80 Hz, cut to -15 dB", 80, 12, -15, 44100},
      {"14 kHz near the top, +6 dB", 14000, 12, 6, 44100},
      {"narrow: one semitone, -10 dB at 48 kHz", 3000, 1, -10, 48000},
      {"widest: three octaves, +15 dB", 500, 36, 15, 44100},
      {"5 kHz, half an octave, -12 dB", 5000, 6, -12, 44100},
      {"speech stream at 16 kHz, 6 kHz +9 dB", 6000, 12, 9, 16000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParamEqParameters parameters{c.centerHz, c.bandwidthSemitones, c.gainDb};
    EXPECT_NEAR(eqGainDb(parameters, c.sampleRate, c.centerHz), c.gainDb, 0.5);
    // The band's edges: half its width either side of the centre, at half the gain in dB.
    // Near the top of the stream's band the digital filter squeezes the band, so the width is
    // held only where the band ends below a quarter of the sample rate.
    const double halfWidth = std::pow(2.0, c.bandwidthSemitones / 24.0);
    const double lowEdgeHz = c.centerHz / halfWidth;
    const double highEdgeHz = c.centerHz * halfWidth;
    if (highEdgeHz < 0.25 * c.sampleRate) {
      EXPECT_NEAR(eqGainDb(parameters, c.sampleRate, lowEdgeHz), c.gainDb / 2, 0.5) << "low edge";
      EXPECT_NEAR(eqGainDb(parameters, c.sampleRate, highEdgeHz), c.gainDb / 2, 0.5) << "high edge";
    }
  }
}

TEST(ParamEq, LeavesTheSoundAloneOutsideTheBand) {
  const ParamEqParameters band{1000, 12, 12};
  EXPECT_NEAR(eqGainDb(band, 44100, 100), 0, 0.5);
  EXPECT_NEAR(eqGainDb(band, 44100, 10000), 0, 0.5);
  // 0 dB is no filter at all: the samples come back bit for bit.
  ParamEqEffect flat;
  flat.configure(44100);
  ASSERT_TRUE(flat.setParameters({1000, 12, 0}));
  std::vector<float> sound = stereoSine(440, 44100, 4410);
  const std::vector<float> before = sound;
  runInBlocks(flat, sound);
  EXPECT_EQ(sound, before);
  // A centre above what a 16 kHz stream holds has nothing to shape.
  ParamEqEffect high;
  high.configure(16000);
  ASSERT_TRUE(high.setParameters({12000, 12, 15}));
  sound = stereoSine(7000, 16000, 1600);
  const std::vector<float> speech = sound;
  runInBlocks(high, sound);
  EXPECT_EQ(sound, speech);
}

TEST(ParamEq, ParameterRangesAndDefaults) {
  ParamEqEffect eq;
  EXPECT_EQ(eq.parameters().fCenter, 8000.0f);
  EXPECT_EQ(eq.parameters().fBandwidth, 12.0f);
  EXPECT_EQ(eq.parameters().fGain, 0.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    ParamEqParameters parameters;
    bool accepted;
  };
  const Case cases[] = {
      {"lowest values", {80, 1, -15}, true},
      {"highest values", {16000, 36, 15}, true},
      {"centre below 80 Hz", {79.9f, 12, 0}, false},
      {"centre above 16 kHz", {16000.5f, 12, 0}, false},
      {"bandwidth below one semitone", {1000, 0.5f, 0}, false},
      {"bandwidth above 36 semitones", {1000, 36.5f, 0}, false},
      {"gain below -15 dB", {1000, 12, -15.5f}, false},
      {"gain above 15 dB", {1000, 12, 20}, false},
      {"not a number", {nan, 12, 0}, false},
  };
  eq.configure(44100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(eq.setParameters({2000, 6, 3}));
    EXPECT_EQ(eq.setParameters(c.parameters), c.accepted);
    const ParamEqParameters now = eq.parameters();
    const ParamEqParameters expected = c.accepted ? c.parameters : ParamEqParameters{2000, 6, 3};
    EXPECT_EQ(now.fCenter, expected.fCenter);
    EXPECT_EQ(now.fBandwidth, expected.fBandwidth);
    EXPECT_EQ(now.fGain, expected.fGain);
  }
}

// ---- echo --------------------------------------------------------------------------------

namespace {

// The response of the echo to one click on the left and a half-size click on the right.
std::vector<float> echoClickResponse(const EchoParameters& parameters, int sampleRate, int frames) {
  EchoEffect echo;
  echo.configure(sampleRate);
  EXPECT_TRUE(echo.setParameters(parameters));
  std::vector<float> sound(static_cast<size_t>(frames) * 2, 0.0f);
  sound[0] = 1.0f;
  sound[1] = 0.5f;
  runInBlocks(echo, sound);
  return sound;
}

}  // namespace

TEST(Echo, RepeatsAfterEachChannelsDelayAndFadesByTheFeedback) {
  struct Case {
    const char* name;
    EchoParameters parameters;
    int sampleRate;
  };
  const Case cases[] = {
      {"defaults", {}, 44100},
      {"different delays, strong feedback", {40, 80, 100, 250, 0}, 44100},
      {"no feedback: one repeat", {50, 0, 300, 30, 0}, 48000},
      {"shortest and longest delay", {60, 50, 1, 2000, 0}, 22050},
      {"all echo, no dry sound", {100, 50, 123, 77, 0}, 44100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EchoParameters& p = c.parameters;
    const int delays[2] = {static_cast<int>(std::lround(p.fLeftDelay * c.sampleRate / 1000.0)),
                           static_cast<int>(std::lround(p.fRightDelay * c.sampleRate / 1000.0))};
    const int frames = 4 * std::max(delays[0], delays[1]) + 10;
    const std::vector<float> out = echoClickResponse(p, c.sampleRate, frames);
    const double wet = p.fWetDryMix / 100.0;
    const double feedback = p.fFeedback / 100.0;
    const double clicks[2] = {1.0, 0.5};
    for (int channel = 0; channel < 2; ++channel) {
      SCOPED_TRACE(channel == 0 ? "left" : "right");
      // Expected: the dry click, then repeats at every multiple of the delay, each the last one
      // times the feedback; silence everywhere else.
      std::vector<double> expected(static_cast<size_t>(frames), 0.0);
      expected[0] = clicks[channel] * (1 - wet);
      double level = clicks[channel] * wet;
      for (int at = delays[channel]; at < frames; at += delays[channel], level *= feedback) {
        expected[static_cast<size_t>(at)] += level;
      }
      for (int i = 0; i < frames; ++i) {
        ASSERT_NEAR(out[2 * static_cast<size_t>(i) + static_cast<size_t>(channel)], expected[static_cast<size_t>(i)], 1e-5) << "frame " << i;
      }
    }
  }
}

TEST(Echo, PanDelayBouncesTheRepeatsBetweenTheChannels) {
  const int rate = 10000;
  const EchoParameters p{50, 50, 10, 30, 1};  // 100 and 300 frames
  const int frames = 1000;
  EchoEffect echo;
  echo.configure(rate);
  ASSERT_TRUE(echo.setParameters(p));
  std::vector<float> sound(frames * 2, 0.0f);
  sound[0] = 1.0f;  // a click on the left only
  runInBlocks(echo, sound);
  // Left click -> left repeat after the left delay -> crosses to the right line, heard after
  // the right delay -> crosses back, and so on, each crossing times the feedback.
  struct Hit {
    int frame;
    int channel;
    double level;
  };
  const Hit hits[] = {{0, 0, 0.5}, {100, 0, 0.5}, {400, 1, 0.25}, {500, 0, 0.125}, {800, 1, 0.0625}, {900, 0, 0.03125}};
  std::vector<float> expected(frames * 2, 0.0f);
  for (const Hit& hit : hits) expected[2 * hit.frame + hit.channel] = static_cast<float>(hit.level);
  for (int i = 0; i < frames * 2; ++i) ASSERT_NEAR(sound[i], expected[i], 1e-6) << "sample " << i;
}

TEST(Echo, ResetForgetsTheRepeatsAndChangesNeedNoNewBuffers) {
  EchoEffect echo;
  echo.configure(8000);
  std::vector<float> sound(2000 * 2, 0.0f);
  sound[0] = sound[1] = 1.0f;
  echo.process(sound.data(), 10);  // the click is in the line, its repeat 4000 frames away
  echo.reset();
  std::vector<float> after(8000 * 2, 0.0f);
  echo.process(after.data(), 8000);
  for (float v : after) ASSERT_EQ(v, 0.0f);
  // A new delay takes effect on the next block without a new configure.
  ASSERT_TRUE(echo.setParameters({100, 0, 2, 2, 0}));  // 16 frames
  std::vector<float> click(100 * 2, 0.0f);
  click[0] = 1.0f;
  echo.process(click.data(), 100);
  EXPECT_FLOAT_EQ(click[2 * 16], 1.0f);
}

TEST(Echo, ParameterRangesAndDefaults) {
  EchoEffect echo;
  const EchoParameters defaults = echo.parameters();
  EXPECT_EQ(defaults.fWetDryMix, 50.0f);
  EXPECT_EQ(defaults.fFeedback, 50.0f);
  EXPECT_EQ(defaults.fLeftDelay, 500.0f);
  EXPECT_EQ(defaults.fRightDelay, 500.0f);
  EXPECT_EQ(defaults.lPanDelay, 0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    EchoParameters parameters;
    bool accepted;
  };
  const Case cases[] = {
      {"lowest values", {0, 0, 1, 1, 0}, true},
      {"highest values", {100, 100, 2000, 2000, 1}, true},
      {"the engine's loudest echo level: 32 x 1.2", {38.4f, 30, 500, 500, 0}, true},
      {"mix below 0", {-1, 50, 500, 500, 0}, false},
      {"mix above 100", {100.5f, 50, 500, 500, 0}, false},
      {"feedback above 100", {50, 101, 500, 500, 0}, false},
      {"left delay below 1 ms", {50, 50, 0.5f, 500, 0}, false},
      {"right delay above 2 s", {50, 50, 500, 2001, 0}, false},
      {"pan delay neither 0 nor 1", {50, 50, 500, 500, 2}, false},
      {"not a number", {50, nan, 500, 500, 0}, false},
  };
  echo.configure(44100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(echo.setParameters({10, 20, 30, 40, 0}));
    EXPECT_EQ(echo.setParameters(c.parameters), c.accepted);
    const EchoParameters expected = c.accepted ? c.parameters : EchoParameters{10, 20, 30, 40, 0};
    EXPECT_EQ(echo.parameters().fWetDryMix, expected.fWetDryMix);
    EXPECT_EQ(echo.parameters().fFeedback, expected.fFeedback);
    EXPECT_EQ(echo.parameters().fLeftDelay, expected.fLeftDelay);
    EXPECT_EQ(echo.parameters().fRightDelay, expected.fRightDelay);
    EXPECT_EQ(echo.parameters().lPanDelay, expected.lPanDelay);
  }
}

// ---- reverb ------------------------------------------------------------------------------

namespace {

// The reverb's answer to one click (dry part removed: the click itself is at frame 0 only).
std::vector<double> reverbImpulse(const ReverbParameters& parameters, int sampleRate, double seconds, int channel = 0) {
  ReverbEffect reverb;
  reverb.configure(sampleRate);
  EXPECT_TRUE(reverb.setParameters(parameters));
  const auto frames = static_cast<size_t>(seconds * sampleRate);
  std::vector<float> sound(frames * 2, 0.0f);
  sound[0] = sound[1] = 1.0f;
  runInBlocks(reverb, sound);
  sound[0] -= 1.0f;
  sound[1] -= 1.0f;
  return bvx::test::ChannelOf(sound.data(), frames, 2, channel);
}

// The decay time (60 dB) of a response from the slope of its backward-integrated energy
// between -5 and -35 dB (a least-squares line), as room acoustics measures reverberation.
double decayTimeSeconds(const std::vector<double>& response, int sampleRate) {
  std::vector<double> energy(response.size());
  double sum = 0;
  for (size_t i = response.size(); i-- > 0;) {
    sum += response[i] * response[i];
    energy[i] = sum;
  }
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < energy.size(); ++i) {
    const double db = 10 * std::log10(energy[i] / energy[0] + 1e-300);
    if (db > -5 || db < -35) continue;
    const double t = static_cast<double>(i) / sampleRate;
    n += 1;
    sx += t;
    sy += db;
    sxx += t * t;
    sxy += t * db;
  }
  if (n < 10) return 0;
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);  // dB per second
  return -60.0 / slope;
}

// What a second difference leaves of a response: mostly its highest frequencies.
std::vector<double> highFrequencies(const std::vector<double>& x) {
  std::vector<double> out(x.size(), 0.0);
  for (size_t i = 2; i < x.size(); ++i) out[i] = x[i] - 2 * x[i - 1] + x[i - 2];
  return out;
}

}  // namespace

TEST(Reverb, TheTailFallsSixtyDecibelsInTheReverbTime) {
  struct Case {
    const char* name;
    float reverbMs;
    int sampleRate;
  };
  const Case cases[] = {
      {"default 1 s", 1000, 44100},
      {"short 300 ms", 300, 44100},
      {"long 2.5 s at 48 kHz", 2500, 48000},
      {"speech stream at 16 kHz, 800 ms", 800, 16000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReverbParameters parameters{0, 0, c.reverbMs, 0.999f};
    const double seconds = c.reverbMs / 1000.0 * 1.5 + 0.2;
    for (int channel = 0; channel < 2; ++channel) {
      const double measured = decayTimeSeconds(reverbImpulse(parameters, c.sampleRate, seconds, channel), c.sampleRate);
      EXPECT_NEAR(measured, c.reverbMs / 1000.0, 0.1 * c.reverbMs / 1000.0) << "channel " << channel;
    }
  }
}

TEST(Reverb, HighFrequenciesDieSoonerByTheRatio) {
  const int rate = 44100;
  // The engine's own settings: 1 s, ratio 0.1 (and 0.001 when the level is changed).
  for (const float ratio : {0.1f, 0.001f}) {
    SCOPED_TRACE(ratio);
    const std::vector<double> response = reverbImpulse({0, 0, 1000, ratio}, rate, 1.7);
    const double overall = decayTimeSeconds(response, rate);
    const double high = decayTimeSeconds(highFrequencies(response), rate);
    EXPECT_NEAR(overall, 1.0, 0.3);  // the low frequencies carry the tail
    EXPECT_LT(high, 0.35) << "high frequencies should fall much faster than the 1 s tail";
  }
  // Without damping the high frequencies last as long as the rest.
  const std::vector<double> bright = reverbImpulse({0, 0, 1000, 0.999f}, rate, 1.7);
  EXPECT_NEAR(decayTimeSeconds(highFrequencies(bright), rate), 1.0, 0.2);
}

TEST(Reverb, MixAndInputGainSetTheReverbsLevel) {
  const int rate = 44100;
  // Noise in, the reverb's part out (dry part taken away): its level follows the two gains in dB.
  std::mt19937 random(4711);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  // The same noise on both sides, as most music is mostly the same on both.
  std::vector<float> noise(static_cast<size_t>(rate) * 2 * 2);
  for (size_t i = 0; i < noise.size(); i += 2) noise[i] = noise[i + 1] = uniform(random);
  const auto wetLevelDb = [&](const ReverbParameters& parameters) {
    ReverbEffect reverb;
    reverb.configure(rate);
    EXPECT_TRUE(reverb.setParameters(parameters));
    std::vector<float> sound = noise;
    runInBlocks(reverb, sound);
    std::vector<double> wet(noise.size() / 2);
    for (size_t i = 0; i < wet.size(); ++i) wet[i] = sound[2 * i] - noise[2 * i];
    return ToDb(bvx::test::RmsOf(wet, wet.size() / 2));  // the second second: steady
  };
  const double full = wetLevelDb({0, 0, 1000, 0.999f});
  const double dryRmsDb = ToDb(0.5 / std::sqrt(3.0));
  EXPECT_NEAR(full, dryRmsDb, 3.0) << "0 dB mix at 1 s: about as loud as the sound itself";
  EXPECT_NEAR(wetLevelDb({0, -12, 1000, 0.999f}), full - 12, 0.2);
  EXPECT_NEAR(wetLevelDb({-6, 0, 1000, 0.999f}), full - 6, 0.2);
  EXPECT_NEAR(wetLevelDb({-10, -8, 1000, 0.999f}), full - 18, 0.2);
  // -96 dB is no reverb at all: the sound comes back untouched.
  for (const ReverbParameters& off : {ReverbParameters{0, -96, 1000, 0.5f}, ReverbParameters{-96, 0, 1000, 0.5f}}) {
    ReverbEffect reverb;
    reverb.configure(rate);
    ASSERT_TRUE(reverb.setParameters(off));
    std::vector<float> sound = noise;
    runInBlocks(reverb, sound);
    EXPECT_EQ(sound, noise);
  }
}

TEST(Reverb, SilenceAfterResetAndParameterRanges) {
  ReverbEffect reverb;
  const ReverbParameters defaults = reverb.parameters();
  EXPECT_EQ(defaults.fInGain, 0.0f);
  EXPECT_EQ(defaults.fReverbMix, 0.0f);
  EXPECT_EQ(defaults.fReverbTime, 1000.0f);
  EXPECT_EQ(defaults.fHighFreqRTRatio, 0.001f);
  reverb.configure(44100);
  std::vector<float> sound = stereoSine(440, 44100, 4410);
  reverb.process(sound.data(), 4410);
  reverb.reset();
  std::vector<float> silence(44100 * 2, 0.0f);
  reverb.process(silence.data(), 44100);
  for (float v : silence) ASSERT_EQ(v, 0.0f);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    ReverbParameters parameters;
    bool accepted;
  };
  const Case cases[] = {
      {"lowest values", {-96, -96, 0.001f, 0.001f}, true},
      {"highest values", {0, 0, 3000, 0.999f}, true},
      {"the engine's settings at level 32", {0, 0, 1000, 0.1f}, true},
      {"input gain above 0 dB", {1, 0, 1000, 0.5f}, false},
      {"mix below -96 dB", {0, -97, 1000, 0.5f}, false},
      {"reverb time 0", {0, 0, 0, 0.5f}, false},
      {"reverb time above 3 s", {0, 0, 3001, 0.5f}, false},
      {"ratio 1", {0, 0, 1000, 1.0f}, false},
      {"ratio 0", {0, 0, 1000, 0.0f}, false},
      {"not a number", {0, 0, nan, 0.5f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(reverb.setParameters({-3, -8, 500, 0.5f}));
    EXPECT_EQ(reverb.setParameters(c.parameters), c.accepted);
    const ReverbParameters expected = c.accepted ? c.parameters : ReverbParameters{-3, -8, 500, 0.5f};
    EXPECT_EQ(reverb.parameters().fInGain, expected.fInGain);
    EXPECT_EQ(reverb.parameters().fReverbMix, expected.fReverbMix);
    EXPECT_EQ(reverb.parameters().fReverbTime, expected.fReverbTime);
    EXPECT_EQ(reverb.parameters().fHighFreqRTRatio, expected.fHighFreqRTRatio);
    // Whatever was set, the output stays finite and bounded.
    std::vector<float> click(4410 * 2, 0.0f);
    click[0] = click[1] = 1.0f;
    reverb.process(click.data(), 4410);
    for (float v : click) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 4.0f);
  }
}
