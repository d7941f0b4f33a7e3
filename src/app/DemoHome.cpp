/*
 * Builds a demo home for the program: its folders, three synthesized stereo WAV tracks in the
 * music folder, and sample documents spoken by a local Mandarin voice. PrepareDemoHome runs
 * Init_Folders, checks that the folders it needs are directories, publishes the home and documents
 * paths through BRONDAVOX_HOME and BRONDAVOX_DOCS, and then adds only what is missing, so files
 * already there are kept. renderTrack mixes notes into an interleaved float buffer,
 * MakeDemoTrackWav wraps it as 16-bit PCM, and writeWholeFile stores it through a ".part" file and
 * a rename. Missing documents are made through the document editor logic, the same steps an
 * operator takes.
 */
#include "app/DemoHome.h"

#include <QFile>

#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <unistd.h>
#include <vector>

#include "common/Clock.h"
#include "common/FileNames.h"
#include "common/Paths.h"
#include "common/ProgramHome.h"
#include "app/Folders.h"
#include "documents/DocumentList.h"
#include "speech/DocEditor.h"
#include "speech/DocSynthesizer.h"
#include "speech/EspeakEngine.h"
#include "speech/SystemTTS.h"
#include "speech/VoiceCatalogue.h"

namespace {

// ---- the demo music ----

constexpr int kSampleRate = 44100;
constexpr int kChannels = 2;

// One track: a four-chord progression played twice as a soft pad over a bass, with a plucked
// arpeggio on eighth notes. Notes are MIDI numbers.
struct TDemoTrack {
  const char* fileName;
  double beatsPerMinute;
  int chords[4][3];
  int bass[4];
};

const TDemoTrack kTracks[] = {
    // C major, I-V-vi-IV.
    {"Brondavox 演示曲 01 - 晨光.wav", 76, {{60, 64, 67}, {59, 62, 67}, {60, 64, 69}, {60, 65, 69}}, {36, 43, 45, 41}},
    // F major, I-vi-ii-V.
    {"Brondavox 演示曲 02 - 午后.wav", 68, {{60, 65, 69}, {62, 65, 69}, {62, 67, 70}, {60, 64, 67}}, {41, 38, 43, 36}},
    // G major, I-vi-IV-V.
    {"Brondavox 演示曲 03 - 暮色.wav", 72, {{59, 62, 67}, {59, 64, 67}, {60, 64, 67}, {62, 66, 69}}, {43, 40, 36, 38}},
};
constexpr int kPasses = 2;       // the progression is heard this many times
constexpr int kBeatsPerChord = 4;

// MIDI 69 is 440 Hz and each step is a semitone, so note 60 gives 440·2^(-9/12) ≈ 261.6 Hz.
double noteHz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

void putLe16(QByteArray& bytes, std::uint16_t value) {
  bytes.append(static_cast<char>(value & 0xFF));
  bytes.append(static_cast<char>(value >> 8));
}
void putLe32(QByteArray& bytes, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.append(static_cast<char>((value >> shift) & 0xFF));
}

std::vector<float> renderTrack(const TDemoTrack& track) {
  const double beatSec = 60.0 / track.beatsPerMinute;
  const double chordSec = beatSec * kBeatsPerChord;
  const double tailSec = 2.0;  // the last chord rings out
  // Eight chords plus the tail: at 76 bpm a chord lasts 4·60/76 ≈ 3.158 s, so the track is 8·3.158
  // + 2 ≈ 27.26 s, about 1.2 million frames.
  const double lengthSec = chordSec * 4 * kPasses + tailSec;
  const auto frames = static_cast<std::size_t>(lengthSec * kSampleRate);
  std::vector<float> mix(frames * kChannels, 0.0f);
  const double twoPi = 2 * std::numbers::pi;

  // Each note's sine waves turn as phasors (one complex multiply a sample instead of a sine), and
  // its decay is a factor a sample: a track is made in a fraction of a second.
  const auto addNote = [&](double startSec, double holdSec, double releaseSec, int midi, double gain, double pan,
                           double attackSec, double decayPerSec, bool pad) {
    const double hz = noteHz(midi);
    const auto first = static_cast<std::size_t>(startSec * kSampleRate);
    const auto count = static_cast<std::size_t>((holdSec + releaseSec) * kSampleRate);
    // Equal-power panning: pan 0.5 gives 0.707·gain on each side, and pan 0.3 gives about 0.89
    // left and 0.45 right.
    const double left = gain * std::cos(pan * std::numbers::pi / 2);
    const double right = gain * std::sin(pan * std::numbers::pi / 2);
    // The pad's two channels are a hair apart in pitch, which makes it wide and alive.
    const std::complex<double> stepL = std::polar(1.0, twoPi * hz * (pad ? 0.9985 : 1.0) / kSampleRate);
    const std::complex<double> stepR = std::polar(1.0, twoPi * hz * (pad ? 1.0015 : 1.0) / kSampleRate);
    std::complex<double> zL(1.0, 0.0);
    std::complex<double> zR(1.0, 0.0);
    // A per-sample factor, so after one second the level is exp(-decayPerSec): with the bass's 1.2
    // that is about 0.30. Pads pass 0, so they do not decay.
    const double decayStep = std::exp(-decayPerSec / kSampleRate);
    // Only the pluck uses this. Its octave starts at 0.2 of the note and falls by exp(-8) each
    // second.
    const double overtoneStep = std::exp(-8.0 / kSampleRate);
    double decay = 1.0;
    double overtone = 0.2;
    // A note that would run past the buffer is cut at the last frame, not wrapped.
    for (std::size_t i = 0; i < count && first + i < frames; ++i) {
      const double t = static_cast<double>(i) / kSampleRate;
      // Linear rise over attackSec, then a linear fall to zero over releaseSec once holdSec has
      // passed. The max keeps the envelope from going negative after the release.
      double envelope = t < attackSec ? t / attackSec : 1.0;
      if (t > holdSec) envelope *= std::max(0.0, 1.0 - (t - holdSec) / releaseSec);
      envelope *= decay;
      // Squaring the phasor doubles its angle, so the imaginary parts give the sines of the second
      // harmonic and, times z, of the third.
      const std::complex<double> zL2 = zL * zL;
      const std::complex<double> zR2 = zR * zR;
      double sampleL = 0;
      double sampleR = 0;
      if (pad) {
        // A soft organ-like tone: the fundamental with two quiet overtones.
        sampleL = zL.imag() + 0.35 * zL2.imag() + 0.12 * (zL2 * zL).imag();
        sampleR = zR.imag() + 0.35 * zR2.imag() + 0.12 * (zR2 * zR).imag();
      } else {
        // A pluck: the octave above fades faster than the note.
        sampleL = zL.imag() + overtone * zL2.imag();
        // The pluck is mono. Only the left phasor is read, and the two channels differ only by
        // pan.
        sampleR = sampleL;
      }
      // Interleaved stereo: frame f is at index 2f on the left and 2f+1 on the right.
      mix[(first + i) * 2] += static_cast<float>(envelope * left * sampleL);
      mix[(first + i) * 2 + 1] += static_cast<float>(envelope * right * sampleR);
      zL *= stepL;
      zR *= stepR;
      decay *= decayStep;
      overtone *= overtoneStep;
      // Rounding would slowly change the phasors' length.
      if ((i & 1023) == 1023) {
        zL /= std::abs(zL);
        zR /= std::abs(zR);
      }
    }
  };

  for (int pass = 0; pass < kPasses; ++pass) {
    for (int c = 0; c < 4; ++c) {
      // The chord's position counts across passes: the second pass starts at chord index 4.
      const double start = (pass * 4 + c) * chordSec;
      const bool last = pass == kPasses - 1 && c == 3;
      // Only the final chord is released over the whole tail, so it fills the 2 s added to the
      // length. Other chords fade over 0.8 s into the next one.
      const double release = last ? tailSec : 0.8;
      // The three pad notes are centred, quiet (0.10), swell in over 0.35 s and hold for the whole
      // chord.
      for (int n = 0; n < 3; ++n) addNote(start, chordSec, release, track.chords[c][n], 0.10, 0.5, 0.35, 0.0, true);
      // The bass on beats one and three.
      addNote(start, beatSec * 1.6, 0.4, track.bass[c], 0.28, 0.5, 0.01, 1.2, false);
      addNote(start + 2 * beatSec, beatSec * 1.6, 0.4, track.bass[c], 0.22, 0.5, 0.01, 1.2, false);
      // Eighth-note arpeggio an octave up: 1-2-3-2 of the chord, twice per bar, panned side to side.
      static constexpr int kPattern[8] = {0, 1, 2, 1, 0, 1, 2, 1};
      for (int step = 0; step < 8; ++step) {
        // Tones are an octave up, and step 4 goes two octaves up: over C-E-G (60, 64, 67) the
        // steps play 72, 76, 79, 76, 84, 76, 79, 76.
        const int note = track.chords[c][kPattern[step]] + 12 + (step == 4 ? 12 : 0);
        // Even steps lean left (0.3) and odd steps lean right (0.7).
        addNote(start + step * beatSec / 2, beatSec / 2, 0.5, note, 0.09, step % 2 == 0 ? 0.3 : 0.7, 0.005, 3.0, false);
      }
    }
  }

  // Gentle fades at both ends, then the whole track brought to a quiet, even peak: it plays
  // under announcements.
  const auto fadeIn = static_cast<std::size_t>(1.0 * kSampleRate);
  const auto fadeOut = static_cast<std::size_t>(tailSec * kSampleRate);
  float peak = 0.0f;
  for (std::size_t f = 0; f < frames; ++f) {
    double gain = 1.0;
    if (f < fadeIn) gain = static_cast<double>(f) / fadeIn;
    // The fade-in (1 s) and fade-out (the 2 s tail) take the smaller gain, so a very short track
    // would still end at zero.
    if (f + fadeOut > frames) gain = std::min(gain, static_cast<double>(frames - f) / fadeOut);
    for (int ch = 0; ch < kChannels; ++ch) {
      float& s = mix[f * kChannels + ch];
      s = static_cast<float>(s * gain);
      peak = std::max(peak, std::fabs(s));
    }
  }
  // Scaling the loudest sample to 0.5 sets every track to the same peak. A silent mix gets scale 0
  // instead of a division by zero.
  const float scale = peak > 0 ? 0.5f / peak : 0.0f;  // -6 dBFS
  for (float& s : mix) s *= scale;
  return mix;
}

// ---- the sample documents ----

struct TDemoDocument {
  const char16_t* title;
  const char16_t* text;
};

const TDemoDocument kDocuments[] = {
    {u"欢迎光临", u"欢迎光临本店！今天是%Week%，全场商品八折优惠，会员再享九五折。祝您购物愉快！"},
    {u"新鲜水果",
     u"亲爱的顾客朋友们，本店新到一批时令水果，新鲜美味，买二送一，数量有限，先到先得！"},
};

// The Mandarin voice the samples are spoken with: the female one, else any Mandarin voice.
QString mandarinVoiceDescription(const QList<bvx::speech::LocalVoiceInfo>& voices) {
  QString any;
  for (const auto& voice : voices) {
    // Voices with another language code are skipped. The first female voice is returned at once,
    // and otherwise the first matching voice is kept.
    if (voice.languageCode != QLatin1String("804")) continue;
    if (voice.gender.compare(QLatin1String("Female"), Qt::CaseInsensitive) == 0) return voice.description;
    if (any.isEmpty()) any = voice.description;
  }
  return any;
}

// Writes the file whole or not at all: a half-written track would otherwise be taken for a
// finished one by the next start.
bool writeWholeFile(const QString& path, const QByteArray& bytes, QString* error) {
  const QString partial = path + QStringLiteral(".part");
  QFile file;
  if (!OpenFileByName(file, partial, QIODevice::WriteOnly | QIODevice::Truncate, error)) return false;
  // The bytes count as written only after a full write, a flush and an fsync. errno is saved
  // before close, which could overwrite it.
  const bool written = file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
  const int writeErrno = errno;
  file.close();
  if (!written || ::rename(EncodeFileName(partial).constData(), EncodeFileName(path).constData()) != 0) {
    // After a good write the failure was the rename, so the current errno is reported. A failed
    // write reports the saved errno, or EIO when none was set.
    if (error != nullptr) *error = FileErrorText(written ? errno : (writeErrno != 0 ? writeErrno : EIO));
    ::unlink(EncodeFileName(partial).constData());
    return false;
  }
  return true;
}

void makeMissingTracks(const QString& musicFolder, QStringList* problems) {
  for (int i = 0; i < DemoTrackCount(); ++i) {
    const QString path = musicFolder + DemoTrackFileName(i);
    const FileStatus status = StatFile(path);
    // Any regular file of that name counts as done and is not regenerated.
    if (status.isRegular()) continue;
    if (status.kind != FileStatus::Missing) {
      problems->append(QStringLiteral("演示音乐无法生成：%1：%2").arg(path, QStringLiteral("已有同名的非普通文件")));
      continue;
    }
    QString error;
    if (!writeWholeFile(path, MakeDemoTrackWav(i), &error)) {
      problems->append(QStringLiteral("演示音乐无法生成：%1：%2").arg(path, error));
    }
  }
}

QList<TEditorVoiceItem> editorVoiceItems(const QList<bvx::speech::LocalVoiceInfo>& voices) {
  TTTSLibItemList items;
  Build_TTSLib_Items(items, voices);
  QList<TEditorVoiceItem> result;
  for (int i = 0; i < items.Count(); ++i) {
    const TTTSLibItem& item = items.Row(i);
    result.append({item.Header, item.Data != nullptr, item.Data ? *item.Data : TSpeechInfo()});
  }
  return result;
}

void makeMissingDocuments(const TAppFolders& folders, QStringList* problems) {
  TDocList list;
  // With no list file the list stays empty, so every demo document counts as missing.
  if (StatFile(folders.AppListDoc).kind != FileStatus::Missing) {
    QString error;
    if (!Read_Peddle_List(list, folders.AppListDoc, &error)) {
      // A list we cannot read is left as it is; the program reports it at start-up.
      problems->append(QStringLiteral("演示文稿列表无法读取：%1").arg(error));
      return;
    }
  }
  QList<int> missing;
  for (int d = 0; d < DemoDocumentCount(); ++d) {
    bool present = false;
    // A demo document counts as present when some row's title equals its title exactly.
    for (int row = 0; row < list.Count() && !present; ++row) {
      const TDocListRow& r = list.Row(row);
      present = r.Data != nullptr && r.Data->DocTitle() == DemoDocumentTitle(d);
    }
    if (!present) missing.append(d);
  }
  if (missing.isEmpty()) return;

  // Nothing is synthesized unless some demo document is missing. Without a Mandarin voice the
  // method stops with a single problem line.
  const QList<bvx::speech::LocalVoiceInfo> voices = bvx::speech::EspeakEngine().voices();
  const QString voice = mandarinVoiceDescription(voices);
  if (voice.isEmpty()) {
    problems->append(QStringLiteral("演示文稿无法合成：没有本地国语语音"));
    return;
  }
  TSystemTTS tts(bvx::speech::EspeakEngine(), RealClock());
  TLocalDocSynthesizer local(tts, nullptr);
  TDocEditorLogic editor(TDocEditorServices{folders, &list, &local, nullptr});
  const QList<TEditorVoiceItem> items = editorVoiceItems(voices);
  editor.FormCreate(items);
  int voiceIndex = -1;
  // The editor's voice rows include headers. This finds the first data row whose default name is
  // the chosen voice's description.
  for (int i = 0; i < items.size() && voiceIndex < 0; ++i) {
    if (!items[i].Header && items[i].HasData && items[i].Data.DefaultName() == voice) voiceIndex = i;
  }
  for (const int d : missing) {
    // The editor makes the document exactly as the operator's "新建文稿" would.
    editor.ShowNew();
    // If the voice cannot be chosen, the dialog is cancelled and the remaining documents are not
    // tried.
    if (voiceIndex < 0 || !editor.scAdvLB_TTSItemClick(voiceIndex)) {
      problems->append(QStringLiteral("演示文稿无法合成：没有本地国语语音"));
      editor.scBtn_CancelClick();
      return;
    }
    editor.SetTitleText(DemoDocumentTitle(d));
    editor.SetDocText(DemoDocumentText(d));
    const TEditorResult result = editor.scBtn_OKClick();
    // A failed document is reported and its dialog cancelled, and the loop goes on to the next
    // one.
    if (!result.Ok) {
      problems->append(QStringLiteral("演示文稿“%1”无法合成：%2").arg(DemoDocumentTitle(d), result.Message));
      editor.scBtn_CancelClick();
    }
  }
}

}  // namespace

QString DemoHomeRoot() {
  QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
  // XDG_DATA_HOME is used only when it holds an absolute path. Otherwise the root is
  // $HOME/.local/share.
  if (dataHome.isEmpty() || !dataHome.startsWith(QLatin1Char('/'))) {
    dataHome = AppendBackslash(DecodeFileName(qgetenv("HOME"))) + QStringLiteral(".local/share");
  }
  return AppendBackslash(dataHome) + QStringLiteral("Brondavox-demo/");
}

QString DemoProgramHome(const QString& root) { return AppendBackslash(root); }
QString DemoDocumentsBase(const QString& root) { return AppendBackslash(root) + QStringLiteral("Documents/"); }

int DemoTrackCount() { return static_cast<int>(std::size(kTracks)); }

QString DemoTrackFileName(int index) {
  if (index < 0 || index >= DemoTrackCount()) return {};
  return QString::fromUtf8(kTracks[index].fileName);
}

QByteArray MakeDemoTrackWav(int index) {
  if (index < 0 || index >= DemoTrackCount()) return {};
  const std::vector<float> mix = renderTrack(kTracks[index]);
  // Two bytes per sample: 1.2 million stereo frames become about 4.8 MB. The RIFF size at 573 adds
  // the 36 header bytes that follow it.
  const auto dataBytes = static_cast<std::uint32_t>(mix.size() * 2);
  QByteArray wav;
  wav.reserve(static_cast<qsizetype>(44 + dataBytes));
  wav.append("RIFF");
  putLe32(wav, 36 + dataBytes);
  wav.append("WAVE");
  wav.append("fmt ");
  putLe32(wav, 16);
  putLe16(wav, 1);  // PCM
  putLe16(wav, kChannels);
  putLe32(wav, kSampleRate);
  // Byte rate is 44100·2·2 = 176400, and each frame (block align) is 4 bytes.
  putLe32(wav, kSampleRate * kChannels * 2);
  putLe16(wav, kChannels * 2);
  putLe16(wav, 16);
  wav.append("data");
  putLe32(wav, dataBytes);
  for (const float s : mix) {
    // Clamping before scaling keeps values within ±32767. The cast through int16 stores negative
    // samples as two's complement.
    const long value = std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
    putLe16(wav, static_cast<std::uint16_t>(static_cast<std::int16_t>(value)));
  }
  return wav;
}

int DemoDocumentCount() { return static_cast<int>(std::size(kDocuments)); }

QString DemoDocumentTitle(int index) {
  if (index < 0 || index >= DemoDocumentCount()) return {};
  return QString::fromUtf16(kDocuments[index].title);
}

QString DemoDocumentText(int index) {
  if (index < 0 || index >= DemoDocumentCount()) return {};
  return QString::fromUtf16(kDocuments[index].text);
}

bool PrepareDemoHome(QString* home, QString* docs, QString* error, const QString& root) {
  const QString base = root.isEmpty() ? DemoHomeRoot() : AppendBackslash(root);
  TAppFolders folders;
  Init_Folders(folders, DemoProgramHome(base), DemoDocumentsBase(base));
  QStringList problems;
  // A folder that is missing or is not a directory stops the preparation before anything is
  // generated.
  for (const QString& folder : {folders.AppDocPath, folders.AppWavPath, folders.AppMp3Path, folders.AppListPath}) {
    if (StatFile(folder).kind != FileStatus::Directory) problems.append(QStringLiteral("演示目录无法创建：") + folder);
  }
  if (!problems.isEmpty()) {
    if (error != nullptr) *error = problems.join(QLatin1Char('\n'));
    return false;
  }
  // The paths and environment variables are set before the tracks and documents are made, so they
  // hold even when this returns false for generation problems.
  if (home != nullptr) *home = folders.AppPath;
  if (docs != nullptr) *docs = folders.SysPublicDocPath;
  qputenv("BRONDAVOX_HOME", EncodeFileName(folders.AppPath));
  qputenv("BRONDAVOX_DOCS", EncodeFileName(folders.SysPublicDocPath));

  makeMissingTracks(folders.AppMp3Path, &problems);
  makeMissingDocuments(folders, &problems);
  // On success the error is set to empty, and otherwise to each problem on its own line.
  if (error != nullptr) *error = problems.join(QLatin1Char('\n'));
  return problems.isEmpty();
}
