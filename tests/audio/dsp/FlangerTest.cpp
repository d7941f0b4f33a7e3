// The flanger on 16-bit stereo frames: silence stays silence, loud sound clips at the 16-bit
// limits, the delayed copy arrives where the sweep says, interpolated and cut toward zero, and
// the sweep turns at both ends.

#include "audio/dsp/Flanger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace bvx::audio;

namespace {

// Runs the flanger over interleaved frames in blocks of varying size, as the DSP hook would.
void flange(FlangerState& state, std::vector<std::int16_t>& frames) {
  const int count = static_cast<int>(frames.size() / 2);
  int done = 0;
  int block = 5;
  while (done < count) {
    const int n = std::min(block, count - done);
    FlangerProcess(state, frames.data() + 2 * done, n);
    done += n;
    block = block * 13 % 2039 + 1;
  }
}

FlangerState freshState() {
  FlangerState state;
  state.reset();
  return state;
}

}  // namespace

TEST(Flanger, ResetStartsTheSweepInTheMiddle) {
  FlangerState state;
  state.pos = 17;
  state.s = 3;
  state.d = -0.002f;
  state.line[5][0] = 99;
  state.reset();
  EXPECT_EQ(state.pos, 0);
  EXPECT_EQ(state.s, 175.0f);
  EXPECT_EQ(state.d, 0.002f);
  for (const auto& frame : state.line) {
    EXPECT_EQ(frame[0], 0);
    EXPECT_EQ(frame[1], 0);
    EXPECT_EQ(frame[2], 0);
  }
}

TEST(Flanger, SilenceStaysSilence) {
  FlangerState state = freshState();
  std::vector<std::int16_t> silence(200000 * 2, 0);
  flange(state, silence);
  for (size_t i = 0; i < silence.size(); ++i) ASSERT_EQ(silence[i], 0) << "sample " << i;
  // After sound, the line empties within its 350 frames and silence is silent again.
  std::vector<std::int16_t> noise(1000 * 2);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::int16_t>((i * 7919) % 60001 - 30000);
  flange(state, noise);
  std::vector<std::int16_t> after(2000 * 2, 0);
  flange(state, after);
  for (size_t i = 351 * 2; i < after.size(); ++i) ASSERT_EQ(after[i], 0) << "sample " << i;
  for (const auto& frame : state.line) EXPECT_EQ(frame[2], 0);  // the third slot is never used
}

TEST(Flanger, LoudSoundClipsAtTheSixteenBitLimits) {
  struct Case {
    const char* name;
    std::int16_t left;
    std::int16_t right;
    std::int16_t leftAfter;   // once the delayed copy is there too
    std::int16_t rightAfter;
  };
  const Case cases[] = {
      {"full scale both ways", 32767, -32768, 32767, -32768},
      {"two thirds: the sum passes the limit", 22000, -22000, 32767, -32768},
      {"a third: the sum stays inside", 11000, -11000, 22000, -22000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlangerState state = freshState();
    std::vector<std::int16_t> frames(2000 * 2);
    for (size_t i = 0; i < frames.size(); i += 2) {
      frames[i] = c.left;
      frames[i + 1] = c.right;
    }
    flange(state, frames);
    // The first 174 frames find only silence in the line: the sound passes unchanged.
    for (int i = 0; i < 174; ++i) {
      ASSERT_EQ(frames[2 * i], c.left) << "frame " << i;
      ASSERT_EQ(frames[2 * i + 1], c.right) << "frame " << i;
    }
    // From frame 176 on, both neighbours hold the steady sound.
    for (int i = 176; i < 2000; ++i) {
      ASSERT_NEAR(frames[2 * i], c.leftAfter, 1) << "frame " << i;
      ASSERT_NEAR(frames[2 * i + 1], c.rightAfter, 1) << "frame " << i;
    }
  }
}

TEST(Flanger, TheDelayedCopyIsInterpolatedAndCutTowardZero) {
  // One click, +10000 left and -10000 right, then silence. The sweep starts at 175 frames and
  // grows by 0.002 per frame; the click is met as the second neighbour at frame 174 and as the
  // first at frame 175, weighted by the sweep's fraction there.
  FlangerState state = freshState();
  std::vector<std::int16_t> frames(400 * 2, 0);
  frames[0] = 10000;
  frames[1] = -10000;
  flange(state, frames);
  float s = 175.0f;
  std::vector<float> sweep;
  for (int i = 0; i < 400; ++i, s += 0.002f) sweep.push_back(s);
  const float f174 = sweep[174] - 175.0f;
  const float f175 = sweep[175] - 175.0f;
  const auto expected174 = static_cast<std::int16_t>(std::trunc(static_cast<double>(f174) * 10000));
  const auto expected175 = static_cast<std::int16_t>(std::trunc((1.0 - static_cast<double>(f175)) * 10000));
  EXPECT_EQ(frames[0], 10000);
  EXPECT_EQ(frames[1], -10000);
  EXPECT_EQ(frames[2 * 174], expected174);
  EXPECT_EQ(frames[2 * 174 + 1], -expected174);  // toward zero: the same size on both sides
  EXPECT_EQ(frames[2 * 175], expected175);
  EXPECT_EQ(frames[2 * 175 + 1], -expected175);
  EXPECT_GT(expected174, 3400);
  EXPECT_LT(expected174, 3500);
  for (int i = 1; i < 400; ++i) {
    if (i == 174 || i == 175) continue;
    ASSERT_EQ(frames[2 * i], 0) << "frame " << i;
    ASSERT_EQ(frames[2 * i + 1], 0) << "frame " << i;
  }
}

TEST(Flanger, TheSweepTurnsAtBothEnds) {
  FlangerState state = freshState();
  std::vector<std::int16_t> block(1000 * 2, 0);
  bool turnedDown = false;
  bool turnedUp = false;
  for (int blocks = 0; blocks < 300; ++blocks) {
    FlangerProcess(state, block.data(), 1000);
    ASSERT_GE(state.s, -0.01f);
    ASSERT_LE(state.s, 350.01f);
    ASSERT_GE(state.pos, 0);
    ASSERT_LT(state.pos, FlangerState::kLineFrames);
    if (state.d < 0) turnedDown = true;
    if (turnedDown && state.d > 0) turnedUp = true;
  }
  // 175 frames of sweep up take 87 500 frames, 350 down take 175 000: both turns are inside
  // 300 000 frames.
  EXPECT_TRUE(turnedDown);
  EXPECT_TRUE(turnedUp);
  EXPECT_EQ(state.pos, 300000 % FlangerState::kLineFrames);
}
