// Whole days of broadcasting on a virtual clock, and what the broadcast sounds like: the music
// measured in the rendered mix under and after each document.

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>

#include <malloc.h>

#include "BroadcastRig.h"
#include "TestSupport.h"
#include "audio/BAudioEngine.h"

namespace {

using bvx::test::BroadcastRig;

std::int64_t msSinceStart(const QDateTime& moment) { return bvx::test::rigStart().msecsTo(moment); }

// The amplitude of the `hz` component of the left channel over a window of the rendered mix
// (Goertzel), 0..1 of full scale.
double toneAmplitude(const BroadcastRig& rig, double fromSeconds, double seconds, double hz) {
  const auto first = static_cast<std::size_t>(fromSeconds * rig.outputRate);
  const auto count = static_cast<std::size_t>(seconds * rig.outputRate);
  const double w = 2.0 * M_PI * hz / rig.outputRate;
  const double coefficient = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = first; i < first + count && 2 * i < rig.captured->size(); ++i) {
    const double s0 = (*rig.captured)[2 * i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(count);
}

TEST(BroadcastMix, TheMusicIsLoweredUnderEachDocumentAndComesBackAfterIt) {
  BroadcastRig rig(true);
  TBroadcast& b = *rig.broadcast;
  b.PubPlayPolicy.DocTimeInterval = true;
  b.PubPlayPolicy.DocIntervalSec = 8;
  b.PubPlayPolicy.DocPlayMode = 2;
  rig.addDocument(QStringLiteral("甲"), 6.0);  // a 220 Hz voice-like carrier
  rig.addTrack(QStringLiteral("m.wav"), 120);  // a steady 330 Hz tone at half of full scale
  rig.fillMusicList();
  b.StartStateTimer();
  b.One_Key_Play();
  rig.run(40);
  ASSERT_GE(rig.aired.size(), 2u);
  for (const TAsRunEntry& record : rig.aired) {
    SCOPED_TRACE(record.StartTime.toString(Qt::ISODateWithMs).toStdString());
    const double startSeconds = msSinceStart(record.StartTime) / 1000.0;
    const double endSeconds = msSinceStart(record.EndTime) / 1000.0;
    // Under the document (once the 1.5 s slide has ended) the music stands at 0.12; three seconds
    // after it, back at 1.5 (the slider is at 10, so the raise is to 1.5, not to the slider).
    const double under = toneAmplitude(rig, startSeconds + 2.0, 2.0, 330.0);
    const double after = toneAmplitude(rig, endSeconds + 2.5, 1.0, 330.0);
    EXPECT_NEAR(under, 0.5 * 0.12, 0.006);
    EXPECT_NEAR(after, 0.5 * 1.5, 0.03);
    EXPECT_NEAR(under / after, 0.12 / 1.5, 0.01);
    // The as-run record's levels, as the mixer measured them: the voice-like sound (its bursts
    // peak a little below half of full scale) at 1.8 peaks a few dB below full scale; the music
    // under it stays well below.
    EXPECT_LT(record.SpeechPeakDbfs, 20.0 * std::log10(0.5 * 1.8) + 0.1);
    EXPECT_GT(record.SpeechPeakDbfs, 20.0 * std::log10(0.5 * 1.8) - 3.0);
    EXPECT_LT(record.MusicPeakDbfs, record.SpeechPeakDbfs - 3.0);
    EXPECT_LT(record.MusicMeanDbfs, record.SpeechMeanDbfs - 10.0);
    EXPECT_GT(record.MusicMeanDbfs, 20.0 * std::log10(0.5 * 0.12 / std::sqrt(2.0)) - 1.0);
  }
}

// The resident memory of the process in KiB, after the allocator gave back what it holds free.
long residentKiB() {
  malloc_trim(0);
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
  }
  return -1;
}

struct DayCase {
  const char* name;
  bool timeMode;
};

// A day from opening to closing: every document comes when the policy says, the music never
// falls silent between tracks for longer than its fade, and memory stays flat.
TEST(BroadcastDay, TwentyFourHoursInTimeModeAndInSongMode) {
  if (qEnvironmentVariableIsSet("BRONDAVOX_SKIP_LONG_TESTS")) GTEST_SKIP() << "long simulations left out";
  const DayCase cases[] = {{"time mode", true}, {"song mode", false}};
  for (const DayCase& test : cases) {
    SCOPED_TRACE(test.name);
    BroadcastRig rig;
    TBroadcast& b = *rig.broadcast;
    b.PubPlayPolicy.DocTimeInterval = test.timeMode;
    b.PubPlayPolicy.DocIntervalSec = 30;
    b.PubPlayPolicy.DocIntervalBGM = 2;
    b.PubPlayPolicy.DocPlayMode = 2;
    for (int i = 0; i < 5; ++i) rig.addDocument(QStringLiteral("文稿%1").arg(i), 4.0 + i);
    for (int i = 0; i < 6; ++i) rig.addTrack(QStringLiteral("曲%1.wav").arg(i), 40.0 + 7 * i);
    rig.fillMusicList();

    // The day's figures are gathered as it goes: the test keeps no record of its own that would
    // grow with the day and hide the broadcast's memory.
    rig.log->SetOnNewLogAdd([](const QString&, TLogType) {});
    std::size_t documents = 0;
    int timed = 0;
    int notPlayed = 0;
    std::int64_t largestStartErrorMs = 0;
    b.OnDocAired = [&](const TAsRunEntry& record) {
      ++documents;
      if (record.Outcome != TAsRunOutcome::Played) ++notPlayed;
      if (!record.DueTime.isValid()) return;
      ++timed;
      largestStartErrorMs =
          std::max<std::int64_t>(largestStartErrorMs, std::abs(record.DueTime.msecsTo(record.StartTime)));
    };
    // The music's longest silence, watched every 100 ms.
    std::int64_t silentMs = 0;
    std::int64_t longestSilentMs = 0;
    const auto watch = rig.clock.startTimer(100, true, [&] {
      silentMs = b.Player_BGM()->PlayState() == PS_PLAYING ? 0 : silentMs + 100;
      longestSilentMs = std::max(longestSilentMs, silentMs);
    });
    b.StartStateTimer();
    b.One_Key_Play();
    rig.run(3600);
    const long hourKiB = residentKiB();
    const std::size_t hourDocs = documents;
    rig.run(11 * 3600);
    const long halfDayKiB = residentKiB();
    rig.run(12 * 3600);
    const long dayKiB = residentKiB();
    rig.clock.stopTimer(watch);

    std::printf("%s: %zu documents in 24 h (%zu in the first hour), largest start error %lld ms, "
                "longest music silence %lld ms, memory %ld KiB after 1 h, %ld KiB after 12 h, %ld KiB after 24 h\n",
                test.name, documents, hourDocs, static_cast<long long>(largestStartErrorMs),
                static_cast<long long>(longestSilentMs), hourKiB, halfDayKiB, dayKiB);
    EXPECT_GT(hourDocs, 20u);
    EXPECT_GE(documents, hourDocs * 23);
    EXPECT_EQ(notPlayed, 0);
    EXPECT_EQ(timed + 1, static_cast<int>(documents)) << "all but the first were due by the policy";
    EXPECT_LE(largestStartErrorMs, 100);
    EXPECT_LE(longestSilentMs, b.PubPlayPolicy.FadeIn);
    // Flat: once the allocator has settled in the first hours, the second half of the day adds
    // nothing (a leak of a kilobyte a document would add more than a megabyte).
    EXPECT_LT(dayKiB - halfDayKiB, 1024);
  }
}

}  // namespace
