// The document editor without its window: a new document through a local voice (its two files,
// one new row, the list file), the input checks, cancel, an edit that updates its row, preview
// and stop, the captions of the sliders, loading a text file, the title presets, the text file's
// encodings, and nothing silent or clipped reaching the list. The online voices speak through a
// stand-in synthesizer made here.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include <sys/stat.h>

#include "TestSupport.h"
#include "audio/AudioSystem.h"
#include "audio/BAudioEngine.h"
#include "common/Clock.h"
#include "common/FileNames.h"
#include "common/GbkText.h"
#include "common/Guid.h"
#include "log/MyLog.h"
#include "speech/DocEditor.h"
#include "speech/DocSynthesizer.h"
#include "speech/EspeakEngine.h"
#include "speech/SpeechWav.h"
#include "speech/SystemTTS.h"

using namespace bvx::speech;
using bvx::test::readFileBytes;
using bvx::test::writeFileBytes;

namespace {

// Entries of the voice list as the catalogue orders it.
constexpr int kOnlineXiaoping = 2;
// catalogueItems puts an entry with no voice data at 0, four online voices at 1 to 4 and the local
// header at 5, so entry 7 is the engine's second voice. The tests expect that to be its Mandarin
// female voice, so they depend on the engine's voice order.
constexpr int kLocalMandarinFemale = 7;

// A WAV of `ms` of a 440 Hz tone at `amplitude` (1.0 = full scale), 16 kHz 16-bit mono.
QByteArray toneWav(int ms, double amplitude) {
  const TWavFormat format{16000, 16, 1};
  // Frames are the rate times the milliseconds over 1000. For example, 300 ms gives 4800 frames
  // and 9600 data bytes, the size the header is given.
  const int frames = format.sampleRate * ms / 1000;
  QByteArray wav = WavHeaderBytes(format, static_cast<std::uint32_t>(frames * 2));
  for (int i = 0; i < frames; ++i) {
    const double value = amplitude * std::sin(2 * M_PI * 440.0 * i / format.sampleRate);
    // Clamping before scaling is what makes the modes differ. Amplitude 1.5 flattens every peak at
    // ±32767, giving a clipped file, while 0.0 gives all-zero samples, a silent one.
    const auto sample = static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767));
    // Each sample is written low byte first, the little-endian order of WAV data.
    wav.append(static_cast<char>(sample & 0xFF));
    wav.append(static_cast<char>((sample >> 8) & 0xFF));
  }
  return wav;
}

// The online service as the editor sees it: writes what it is told to, and remembers what it got.
class StandInSynthesizer : public TDocSynthesizer {
 public:
  // mode picks what the next SynthesizeToFile does. calls, lastText and lastItem record the latest
  // request, so tests can check what reached the service.
  enum Mode { Good, Silent, Clipped, Error, Abort };
  Mode mode = Good;
  int calls = 0;
  QString lastText;
  TPeddleItem lastItem;

  bool Init(QString*) override { return true; }
  TDocSynthesisOutcome SynthesizeToFile(const TSpeechInfo&, const TPeddleItem& item, const QString& text,
                                        const QString& wavPath, QString* error) override {
    ++calls;
    lastText = text;
    lastItem = item;
    switch (mode) {
      // Error fills the error text and Abort only logs; neither writes a WAV. Abort leaves error
      // untouched, which the editor turns into a result with no message.
      case Error:
        *error = QStringLiteral("向讯飞平台提交文本时出错，返回码：10109");
        return DSO_Failed;
      case Abort:
        AppLogAdd(QStringLiteral("登录讯飞开放平台出错，返回码：10407"), Log_Info);
        return DSO_Aborted;
      // The three writing modes all produce 300 ms of 440 Hz tone and report DSO_Done. Only the
      // amplitude differs, so the editor's own checks must catch silent and clipped files.
      case Silent: writeFileBytes(wavPath, toneWav(300, 0.0)); break;
      case Clipped: writeFileBytes(wavPath, toneWav(300, 1.5)); break;
      case Good: writeFileBytes(wavPath, toneWav(300, 0.5)); break;
    }
    return DSO_Done;
  }
};

TSpeechInfo onlineRecord(const char* defaultName, const QString& name) {
  TSpeechInfo info;
  // The online entries differ only in their default and shown names.
  info.SetDefaultName(QString::fromLatin1(defaultName));
  info.SetName(name);
  info.SetVendor(QStringLiteral("科大讯飞"));
  info.SetDetail(QStringLiteral("在线引擎,国语女声,推荐指数：★★★★☆"));
  info.SetLanguage(QStringLiteral("804"));
  info.SetOnline(true);
  info.SetAppID(QStringLiteral("5a1b2c3d"));
  return info;
}

QList<TEditorVoiceItem> catalogueItems(const QList<LocalVoiceInfo>& localVoices) {
  QList<TEditorVoiceItem> items;
  // Entry 0 carries no voice data and entry 5 is the local header. Each engine voice follows from
  // entry 6, with its identifier as the voice path.
  items.append({true, false, {}});
  items.append({false, true, onlineRecord("aisjiuxu", QStringLiteral("许久"))});
  items.append({false, true, onlineRecord("aisxping", QStringLiteral("小萍"))});
  items.append({false, true, onlineRecord("aisjinger", QStringLiteral("小婧"))});
  items.append({false, true, onlineRecord("aisbabyxu", QStringLiteral("许小宝"))});
  TSpeechInfo header;
  header.SetDefaultName(QStringLiteral("系统语音合成"));
  header.SetName(QStringLiteral("系统语音合成"));
  header.SetInfo(QStringLiteral("本地"));
  items.append({true, true, header});
  for (const LocalVoiceInfo& voice : localVoices) {
    TSpeechInfo info;
    info.SetDefaultName(voice.description);
    info.SetVoicePath(voice.identifier);
    info.SetName(voice.name);
    info.SetGender(voice.gender);
    info.SetVendor(voice.vendor);
    items.append({false, true, info});
  }
  return items;
}

bool waitFor(const std::function<bool()>& done, int limitMs = 30000) {
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return done();
}

class DocEditorTest : public ::testing::Test {
 protected:
  // Every test needs a working eSpeak engine, so otherwise the suite stops at once with the
  // engine's init error.
  static void SetUpTestSuite() { ASSERT_TRUE(EspeakEngine().isReady()) << EspeakEngine().initError().toStdString(); }

  void SetUp() override {
    // Routing the app log into this fixture's log and collecting every line lets tests look for
    // messages the editor logs.
    log.SetOnNewLogAdd([this](const QString& line, TLogType) { lines.append(line); });
    SetAppLog(&log);
    const QString root = bvx::test::makeTempDir(QStringLiteral("editor"));
    folders.AppPath = root + QStringLiteral("/home/");
    folders.AppDocPath = root + QStringLiteral("/docs/TXT/");
    folders.AppWavPath = root + QStringLiteral("/docs/WAV/");
    folders.AppListPath = folders.AppPath + QStringLiteral("List/");
    folders.AppListDoc = folders.AppListPath + QStringLiteral("DocList.dat");
    // The four folders exist before any editor is made. AppListDoc is only a path until a list is
    // first saved.
    for (const QString& folder : {folders.AppPath, folders.AppDocPath, folders.AppWavPath, folders.AppListPath})
      ASSERT_TRUE(MakeFolders(folder));
    ASSERT_TRUE(player.Init_Player(1, 1));
  }
  // The app log points at a member of this fixture, so it is unset before the fixture goes away.
  void TearDown() override { SetAppLog(nullptr); }

  // The editor as start-up makes it, with the title presets written first when given.
  std::unique_ptr<TDocEditorLogic> makeEditor(const QByteArray& docTitleIni = {}) {
    // A null array writes nothing, but QByteArray("") is empty and not null, so it writes an empty
    // presets file; the presets test uses both.
    if (!docTitleIni.isNull()) writeFileBytes(folders.AppPath + DocTitleFileName(), docTitleIni);
    auto editor = std::make_unique<TDocEditorLogic>(TDocEditorServices{folders, &docList, &local, &online});
    editor->OnMainTitleChange = [this](const QString& caption) { captions.append(caption); };
    editor->OnButtonsEnable = [this](bool enabled) { buttons.append(enabled); };
    editor->OnShowMessage = [this](const QString& text, const QString&) { lateMessages.append(text); };
    // FormCreate gets the catalogue with the engine's real voices, so entry indexes match the
    // constants above.
    editor->FormCreate(catalogueItems(EspeakEngine().voices()));
    return editor;
  }

  // A document already listed, with its text file in `encoding`.
  TPeddleItem listedDocument(const QString& title, const QString& text, TDocTextEncoding encoding,
                             const TSpeechInfo& voice) {
    TPeddleItem item;
    item.SetsGUID(NewGuidString());
    item.SetDocTitle(title);
    item.SetTTSLib(voice.Name());
    item.SetOnLine(voice.Online());
    item.SetSpeech(voice);
    item.SetVolume(95);
    item.SetFormat(kDefaultWavFormatIndex);
    // The text goes through Doc_Text_To_File, giving CR LF line ends, and then into the chosen
    // encoding. The WAV is a 200 ms tone the editor did not make.
    EXPECT_TRUE(writeFileBytes(docFile(item), Doc_Text_Bytes(Doc_Text_To_File(text), encoding)));
    EXPECT_TRUE(writeFileBytes(wavFile(item), toneWav(200, 0.3)));
    Add_Peddle_List(docList, item);
    // The row is also saved to the list file, so tests can compare the file's bytes before and
    // after an edit.
    EXPECT_TRUE(Save_Peddle_List(docList, folders.AppListDoc));
    return item;
  }

  // Both paths come from the GUID alone, the same names the editor reports through DocFile and
  // WavFile.
  QString docFile(const TPeddleItem& item) const { return folders.AppDocPath + item.sGUID() + QStringLiteral(".txt"); }
  QString wavFile(const TPeddleItem& item) const { return folders.AppWavPath + item.sGUID() + QStringLiteral(".wav"); }
  // Anything present counts, including a folder or a pipe, since only Missing is excluded.
  bool exists(const QString& path) const { return StatFile(path).kind != FileStatus::Missing; }
  QStringList filesIn(const QString& folder) const {
    QStringList names;
    // Hidden files are listed too, so a dot-named leftover would fail an emptiness check.
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) names << name;
    return names;
  }
  bool logHas(const QString& text) const {
    // The scan holds the log's lock, the same log whose callback fills lines.
    log.Lock();
    const bool found =
        std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); });
    log.Unlock();
    return found;
  }

  // Members are built in this order, and several take earlier ones: tts and audio use clock,
  // player uses audio, and local uses tts and player. Moving any of them above what it uses would
  // pass an unbuilt object.
  TMyLog log{{}, {}, bvx::test::makeTempDir(QStringLiteral("log"))};
  QStringList lines;
  TAppFolders folders;
  TDocList docList;
  VirtualClock clock{QDateTime(QDate(2024, 5, 1), QTime(9, 5))};
  TSystemTTS tts{EspeakEngine(), clock, bvx::test::makeTempDir(QStringLiteral("pron")) + QStringLiteral("/P.txt")};
  bvx::audio::AudioSystem audio{clock, bvx::audio::OutputChoice{bvx::audio::OutputKind::Null, {}, {}}};
  TBAudioEngine player{nullptr, audio};
  TLocalDocSynthesizer local{tts, &player};
  StandInSynthesizer online;
  QStringList captions;
  QList<bool> buttons;
  QStringList lateMessages;
};

}  // namespace

TEST_F(DocEditorTest, NewDocumentWithALocalVoiceWritesBothFilesAndOneListedRow) {
  auto editor = makeEditor();
  EXPECT_TRUE(logHas(QStringLiteral("语音引擎初始化成功！")));
  // No "VW HUI" here: the first voice is entry 2.
  EXPECT_EQ(editor->SelectedVoice(), kOnlineXiaoping);

  editor->ShowNew();
  EXPECT_EQ(editor->MainTitle(), QStringLiteral("新建文稿"));
  const TPeddleItem shown = editor->PeddleItem();
  ASSERT_TRUE(IsGuidString(shown.sGUID()));
  // A new document's paths exist from ShowNew on, but no file is written until OK.
  EXPECT_EQ(editor->DocFile(), docFile(shown));
  EXPECT_EQ(editor->WavFile(), wavFile(shown));
  EXPECT_TRUE(filesIn(folders.AppDocPath).isEmpty());

  ASSERT_TRUE(editor->scAdvLB_TTSItemClick(kLocalMandarinFemale));
  EXPECT_FALSE(editor->OnlineSettingsEnabled());
  editor->SetTitleText(QStringLiteral("开业促销"));
  editor->SetDocText(QStringLiteral("欢迎光临本店\n全场八折"));
  editor->SetFormatIndex(1);  // 8 kHz 8-bit stereo
  editor->scTB_TTSpeedChange(3);
  editor->scTB_TTSPitchChange(-2);
  editor->scTB_VolumeChange(80);

  // Only the two captions shown while OK generates are compared, so earlier ones are cleared.
  captions.clear();
  const TEditorResult result = editor->scBtn_OKClick();
  ASSERT_TRUE(result.Ok) << result.Message.toStdString();
  EXPECT_TRUE(result.CloseWindow);
  EXPECT_TRUE(result.Message.isEmpty());
  EXPECT_EQ(captions, (QStringList{QStringLiteral("新建文稿 - 正在生成文稿......请稍候"),
                                   QStringLiteral("新建文稿 - 文稿生成完毕！")}));
  // The buttons are turned off for the generation and back on after it.
  EXPECT_EQ(buttons, (QList<bool>{false, true}));

  // The text file in GBK without a mark, every line ended by CR LF.
  EXPECT_EQ(readFileBytes(docFile(shown)), ToGbk(QStringLiteral("欢迎光临本店\r\n全场八折\r\n")));
  WavAudioSummary summary;
  QString error;
  ASSERT_TRUE(SummarizeWav(readFileBytes(wavFile(shown)), &summary, &error)) << error.toStdString();
  EXPECT_EQ(summary.format.sampleRate, 8000);
  EXPECT_EQ(summary.format.bitsPerSample, 8);
  EXPECT_EQ(summary.format.channels, 2);
  // More than 4000 frames at 8000 Hz is more than half a second of speech.
  EXPECT_GT(summary.frames, 8000 / 2);
  // Only the document's own WAV remains in its folder.
  EXPECT_EQ(filesIn(folders.AppWavPath), QStringList{shown.sGUID() + QStringLiteral(".wav")});

  ASSERT_EQ(docList.Count(), 1);
  const TDocListRow& row = docList.Row(0);
  EXPECT_EQ(row.Caption, QStringLiteral("开业促销"));
  // The row's sub-item is the voice's shown name, and its data is the full record as filled from
  // the sliders.
  EXPECT_EQ(row.SubItem, QStringLiteral("国语女声"));
  ASSERT_TRUE(row.Data);
  EXPECT_EQ(row.Data->sGUID(), shown.sGUID());
  EXPECT_FALSE(row.Data->OnLine());
  EXPECT_EQ(row.Data->Speed(), 3);
  EXPECT_EQ(row.Data->Pitch(), -2);
  EXPECT_EQ(row.Data->Format(), 1);
  EXPECT_EQ(row.Data->Volume(), 80);
  EXPECT_EQ(row.Data->Speech().DefaultName(), QStringLiteral("eSpeak NG cmn-Latn-pinyin+f3"));
  TDocList reread;
  // Reading the list file back must give a record equal to the one in memory, so nothing is lost
  // in saving.
  ASSERT_TRUE(Read_Peddle_List(reread, folders.AppListDoc));
  ASSERT_EQ(reread.Count(), 1);
  EXPECT_EQ(*reread.Row(0).Data, *row.Data);

  // The window closing after OK removes nothing.
  editor->CloseButtonClick();
  EXPECT_TRUE(exists(docFile(shown)));
  EXPECT_TRUE(exists(wavFile(shown)));
}

TEST_F(DocEditorTest, EmptyTitleOrTextIsAMessageAndWritesNothing) {
  struct Case {
    const char* name;
    QString title;
    QString text;
    QString message;
    TEditorFocus focus;
  };
  // When both are missing, the title is reported first.
  const Case cases[] = {
      {"no title", {}, QStringLiteral("欢迎光临"), QStringLiteral("文稿标题不能为空"), EF_Title},
      {"blank title", QStringLiteral("  \t"), QStringLiteral("欢迎光临"), QStringLiteral("文稿标题不能为空"), EF_Title},
      {"no text", QStringLiteral("促销"), {}, QStringLiteral("文稿内容不能为空"), EF_Text},
      {"blank lines as text", QStringLiteral("促销"), QStringLiteral(" \n\n "), QStringLiteral("文稿内容不能为空"),
       EF_Text},
      {"neither", {}, {}, QStringLiteral("文稿标题不能为空"), EF_Title},
  };
  auto editor = makeEditor();
  editor->ShowNew();
  ASSERT_TRUE(editor->scAdvLB_TTSItemClick(kOnlineXiaoping));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    editor->SetTitleText(c.title);
    editor->SetDocText(c.text);
    buttons.clear();
    // Both OK and preview run on each case, OK first, because a braced list is evaluated left to
    // right. They must give the same message, caption and focus.
    for (const TEditorResult& result : {editor->scBtn_OKClick(), editor->sGBtn_PlayTTSClick()}) {
      EXPECT_FALSE(result.Ok);
      EXPECT_FALSE(result.CloseWindow);
      EXPECT_EQ(result.Message, c.message);
      EXPECT_EQ(result.MessageCaption, QStringLiteral("请注意"));
      EXPECT_EQ(result.Focus, c.focus);
    }
    // An empty buttons list shows that no generation started.
    EXPECT_TRUE(buttons.isEmpty());
    EXPECT_EQ(editor->MainTitle(), QStringLiteral("新建文稿"));
  }
  // Across all five cases, nothing reached the synthesizer or the disk, and no list file was ever
  // created.
  EXPECT_EQ(online.calls, 0);
  EXPECT_TRUE(filesIn(folders.AppDocPath).isEmpty());
  EXPECT_TRUE(filesIn(folders.AppWavPath).isEmpty());
  EXPECT_EQ(docList.Count(), 0);
  EXPECT_FALSE(exists(folders.AppListDoc));
}

TEST_F(DocEditorTest, CancelRemovesANewDocumentsFilesAndKeepsAnExistingOnes) {
  auto editor = makeEditor();

  // A new document after an online preview: the preview's WAV goes with the cancel.
  editor->ShowNew();
  // No voice is picked here, so the online entry 2 selected at creation makes the preview. It
  // writes the document's WAV but no text file.
  const TPeddleItem fresh = editor->PeddleItem();
  editor->SetTitleText(QStringLiteral("新品"));
  editor->SetDocText(QStringLiteral("新品上市"));
  ASSERT_TRUE(editor->sGBtn_PlayTTSClick().Ok);
  EXPECT_TRUE(exists(wavFile(fresh)));
  EXPECT_FALSE(exists(docFile(fresh)));
  editor->scBtn_CancelClick();
  EXPECT_FALSE(exists(wavFile(fresh)));

  // A new document whose synthesis failed: its text file was saved and goes too.
  editor->ShowNew();
  const TPeddleItem failed = editor->PeddleItem();
  ASSERT_NE(failed.sGUID(), fresh.sGUID());
  editor->SetTitleText(QStringLiteral("新品"));
  editor->SetDocText(QStringLiteral("新品上市"));
  online.mode = StandInSynthesizer::Error;
  // In Error mode, OK saves the text file first and then fails, passing the service's message on
  // in the result.
  const TEditorResult result = editor->scBtn_OKClick();
  EXPECT_FALSE(result.Ok);
  EXPECT_TRUE(result.Message.contains(QStringLiteral("10109"))) << result.Message.toStdString();
  EXPECT_TRUE(exists(docFile(failed)));
  EXPECT_EQ(docList.Count(), 0);
  // Closing the window after a failed new document removes both its files, as cancel does.
  editor->CloseButtonClick();
  EXPECT_TRUE(filesIn(folders.AppDocPath).isEmpty());
  EXPECT_TRUE(filesIn(folders.AppWavPath).isEmpty());

  // An existing document: the preview's WAV replaces its own and stays after cancel.
  online.mode = StandInSynthesizer::Good;
  const TPeddleItem listed = listedDocument(QStringLiteral("老店"), QStringLiteral("老店新开"),
                                            TDocTextEncoding::Gbk, editor->Voices().at(kOnlineXiaoping).Data);
  const QByteArray before = readFileBytes(wavFile(listed));
  // For a listed document, the preview overwrites its own WAV, and cancel keeps that WAV and the
  // text file.
  editor->ShowEdit(listed);
  ASSERT_TRUE(editor->sGBtn_PlayTTSClick().Ok);
  EXPECT_NE(readFileBytes(wavFile(listed)), before);
  editor->scBtn_CancelClick();
  EXPECT_TRUE(exists(wavFile(listed)));
  EXPECT_TRUE(exists(docFile(listed)));
}

TEST_F(DocEditorTest, EditUpdatesItsRowAndTheListFile) {
  auto editor = makeEditor();
  const TSpeechInfo xiaoping = editor->Voices().at(kOnlineXiaoping).Data;
  const TPeddleItem first = listedDocument(QStringLiteral("早间"), QStringLiteral("早上好"), TDocTextEncoding::Gbk, xiaoping);
  // Entry 3 is stored with its default name upper-cased, so opening it checks that the voice is
  // found whatever the letter case.
  TSpeechInfo storedVoice = editor->Voices().at(3).Data;
  // The list keeps the voice's name in another letter case than the catalogue.
  storedVoice.SetDefaultName(QStringLiteral("AISJINGER"));
  const TPeddleItem second = listedDocument(QStringLiteral("午间"), QStringLiteral("午间特价\n限时抢购"),
                                            TDocTextEncoding::Utf8Bom, storedVoice);

  editor->ShowEdit(second);
  EXPECT_EQ(editor->MainTitle(), QStringLiteral("编辑文稿"));
  EXPECT_EQ(editor->TitleText(), QStringLiteral("午间"));
  EXPECT_EQ(editor->DocText(), QStringLiteral("午间特价\n限时抢购"));
  EXPECT_EQ(editor->SelectedVoice(), 3);
  EXPECT_EQ(editor->SpeechInfo().Name(), QStringLiteral("小婧"));

  editor->SetTitleText(QStringLiteral("午间档"));
  editor->SetDocText(QStringLiteral("午间特价，限时抢购"));
  // Switching to entry 1 and moving the online speed slider must both reach the saved row.
  ASSERT_TRUE(editor->scAdvLB_TTSItemClick(1));
  editor->scTB_iFlySpeedChange(70);
  const TEditorResult result = editor->scBtn_OKClick();
  ASSERT_TRUE(result.Ok) << result.Message.toStdString();
  EXPECT_TRUE(result.CloseWindow);
  EXPECT_EQ(online.lastText, QStringLiteral("午间特价，限时抢购"));

  ASSERT_EQ(docList.Count(), 2);
  EXPECT_EQ(docList.Row(0).Caption, QStringLiteral("早间"));
  // The other row stays exactly as listed.
  EXPECT_EQ(*docList.Row(0).Data, first);
  const TDocListRow& row = docList.Row(1);
  EXPECT_EQ(row.Caption, QStringLiteral("午间档"));
  EXPECT_EQ(row.SubItem, QStringLiteral("许久"));
  EXPECT_EQ(row.Data->sGUID(), second.sGUID());
  EXPECT_EQ(row.Data->Speech().DefaultName(), QStringLiteral("aisjiuxu"));
  EXPECT_EQ(row.Data->Speed(), 70);
  // Format stays at the listed default, since this edit never touched it.
  EXPECT_EQ(row.Data->Format(), kDefaultWavFormatIndex);
  TDocList reread;
  ASSERT_TRUE(Read_Peddle_List(reread, folders.AppListDoc));
  ASSERT_EQ(reread.Count(), 2);
  EXPECT_EQ(*reread.Row(1).Data, *row.Data);
  EXPECT_TRUE(logHas(QStringLiteral("文稿记录已更新：午间档")));
  // The text file keeps the encoding it was loaded in.
  EXPECT_EQ(readFileBytes(docFile(second)),
            Doc_Text_Bytes(QStringLiteral("午间特价，限时抢购\r\n"), TDocTextEncoding::Utf8Bom));

  // A document whose voice is gone opens with entry 2, and one whose text file is gone opens empty.
  TPeddleItem orphan = first;
  TSpeechInfo gone = xiaoping;
  gone.SetDefaultName(QStringLiteral("eSpeak NG xx-removed"));
  orphan.SetSpeech(gone);
  // The orphan shares first's GUID, so removing first's text file makes it the document whose text
  // is gone.
  ASSERT_TRUE(RemoveFileInside(docFile(first), folders.AppDocPath));
  // A local voice is selected first, so ShowEdit's fall-back to entry 2 shows as a change rather
  // than a kept selection.
  ASSERT_TRUE(editor->scAdvLB_TTSItemClick(kLocalMandarinFemale));
  editor->ShowEdit(orphan);
  EXPECT_EQ(editor->SelectedVoice(), 2);
  EXPECT_EQ(editor->SpeechInfo().DefaultName(), QStringLiteral("aisxping"));
  EXPECT_TRUE(editor->DocText().isEmpty());
  EXPECT_TRUE(logHas(QStringLiteral("文稿记录指定的文本文件不存在，载入取消")));
}

TEST_F(DocEditorTest, NothingSilentOrClippedReachesTheList) {
  struct Case {
    const char* name;
    StandInSynthesizer::Mode mode;
    QString message;  // empty: no message box (an abort, logged where it happened)
  };
  const Case cases[] = {
      {"silent", StandInSynthesizer::Silent, QStringLiteral("没有声音")},
      {"clipped", StandInSynthesizer::Clipped, QStringLiteral("削波")},
      {"error", StandInSynthesizer::Error, QStringLiteral("返回码：10109")},
      {"aborted", StandInSynthesizer::Abort, {}},
  };
  auto editor = makeEditor();
  const TPeddleItem listed = listedDocument(QStringLiteral("旧稿"), QStringLiteral("旧稿内容"), TDocTextEncoding::Gbk,
                                            editor->Voices().at(kOnlineXiaoping).Data);
  const QByteArray listedWav = readFileBytes(wavFile(listed));
  const QByteArray listFile = readFileBytes(folders.AppListDoc);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    online.mode = c.mode;
    // Each failure is tried on a new document and on an edit of the listed one, cancelling after
    // each.
    for (const bool isNew : {true, false}) {
      SCOPED_TRACE(isNew ? "new" : "edited");
      if (isNew) {
        editor->ShowNew();
      } else {
        editor->ShowEdit(listed);
      }
      editor->SetTitleText(QStringLiteral("特价"));
      editor->SetDocText(QStringLiteral("今日特价"));
      buttons.clear();
      const TEditorResult result = editor->scBtn_OKClick();
      EXPECT_FALSE(result.Ok);
      EXPECT_FALSE(result.CloseWindow);
      if (c.message.isEmpty()) {
        EXPECT_TRUE(result.Message.isEmpty()) << result.Message.toStdString();
      } else {
        EXPECT_TRUE(result.Message.contains(c.message)) << result.Message.toStdString();
      }
      EXPECT_EQ(buttons, (QList<bool>{false, true}));
      // After the failure, the title returns to the window's caption and no longer shows progress.
      EXPECT_EQ(editor->MainTitle(), editor->Caption());
      // This passes when the WAV is absent or when editing: only a new document must lose a bad
      // WAV.
      EXPECT_FALSE(exists(editor->WavFile()) && isNew);
      editor->scBtn_CancelClick();
    }
    ASSERT_EQ(docList.Count(), 1);
    EXPECT_EQ(docList.Row(0).Caption, QStringLiteral("旧稿"));
    // The listed WAV, the list file and the WAV folder are byte for byte as before, so a failed
    // synthesis replaced nothing.
    EXPECT_EQ(readFileBytes(wavFile(listed)), listedWav);
    EXPECT_EQ(readFileBytes(folders.AppListDoc), listFile);
    EXPECT_EQ(filesIn(folders.AppWavPath), QStringList{listed.sGUID() + QStringLiteral(".wav")});
  }
  EXPECT_TRUE(logHas(QStringLiteral("登录讯飞开放平台出错，返回码：10407")));
}

TEST_F(DocEditorTest, LocalPreviewPlaysThroughThePlayerAndStops) {
  auto editor = makeEditor();
  editor->ShowNew();
  ASSERT_TRUE(editor->scAdvLB_TTSItemClick(kLocalMandarinFemale));
  editor->SetTitleText(QStringLiteral("试听"));
  editor->SetDocText(QStringLiteral("欢迎光临本店，祝您购物愉快"));
  const TEditorResult result = editor->sGBtn_PlayTTSClick();
  ASSERT_TRUE(result.Ok) << result.Message.toStdString();
  // Local speech is made off this thread, so the test waits either for playback or for a message
  // arriving through OnShowMessage.
  ASSERT_TRUE(waitFor([&] { return player.PlayState() == PS_PLAYING || !lateMessages.isEmpty(); }));
  EXPECT_TRUE(lateMessages.isEmpty()) << lateMessages.join(QLatin1Char(' ')).toStdString();
  // The preview writes no file.
  EXPECT_TRUE(filesIn(folders.AppDocPath).isEmpty());
  EXPECT_TRUE(filesIn(folders.AppWavPath).isEmpty());

  editor->sGBtn_StopTTSClick();
  EXPECT_EQ(player.PlayState(), PS_STOPPED);
  EXPECT_TRUE(logHas(QStringLiteral("语音人工停止播放")));

  // Stopped while the speech is still being made: it never plays, and nothing is reported.
  ASSERT_TRUE(editor->sGBtn_PlayTTSClick().Ok);
  editor->sGBtn_StopTTSClick();
  // A later synthesis waits behind the dropped one on the engine's thread.
  QString error;
  SpeechPcm pcm;
  ASSERT_TRUE(EspeakEngine().speak({QStringLiteral("cmn-Latn-pinyin"), QStringLiteral("好"), 0, 100}, &pcm, &error));
  // Pumping events after that call lets any result the dropped synthesis posted reach the editor
  // before the checks.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(player.PlayState(), PS_STOPPED);
  EXPECT_TRUE(lateMessages.isEmpty());

  // A voice the engine does not have cannot be previewed, and says so at once.
  QList<TEditorVoiceItem> items = catalogueItems(EspeakEngine().voices());
  // A catalogue whose entry 7 names a voice the engine lacks goes to a second editor sharing the
  // same services.
  items[kLocalMandarinFemale].Data.SetDefaultName(QStringLiteral("eSpeak NG xx-removed"));
  TDocEditorLogic stale(TDocEditorServices{folders, &docList, &local, &online});
  stale.FormCreate(items);
  stale.ShowNew();
  ASSERT_TRUE(stale.scAdvLB_TTSItemClick(kLocalMandarinFemale));
  stale.SetTitleText(QStringLiteral("试听"));
  stale.SetDocText(QStringLiteral("欢迎"));
  const TEditorResult refused = stale.sGBtn_PlayTTSClick();
  EXPECT_FALSE(refused.Ok);
  EXPECT_TRUE(refused.Message.contains(QStringLiteral("本地语音不存在"))) << refused.Message.toStdString();
  // OK is refused with the same message, so a missing local voice never produces a document.
  const TEditorResult notMade = stale.scBtn_OKClick();
  EXPECT_FALSE(notMade.Ok);
  EXPECT_TRUE(notMade.Message.contains(QStringLiteral("本地语音不存在"))) << notMade.Message.toStdString();
}

TEST_F(DocEditorTest, CaptionsFollowTheSliders) {
  auto editor = makeEditor();
  // The defaults are online speed and pitch 50, local ones 0 and volume 95. The online caption has
  // a space after its comma and the local one has none.
  EXPECT_EQ(editor->iFlyGroupCaption(), QStringLiteral("讯飞语音库：[语速：50， 音调：50]"));
  EXPECT_EQ(editor->SystemGroupCaption(), QStringLiteral("系统语音库：[语速：0，音调：0]"));
  EXPECT_EQ(editor->VolumeCaption(), QStringLiteral("95"));
  struct Case {
    const char* name;
    std::function<void(TDocEditorLogic&)> move;
    QString online;
    QString system;
    QString volume;
  };
  // The cases run in order on one editor, so each starts from the sliders the last one left. That
  // is why later cases still show 70 and 30.
  const Case cases[] = {
      {"online bars", [](TDocEditorLogic& e) { e.scTB_iFlySpeedChange(70); e.scTB_iFlyPitchChange(30); },
       QStringLiteral("讯飞语音库：[语速：70， 音调：30]"), QStringLiteral("系统语音库：[语速：0，音调：0]"),
       QStringLiteral("95")},
      {"local bars", [](TDocEditorLogic& e) { e.scTB_TTSpeedChange(-3); e.scTB_TTSPitchChange(10); },
       QStringLiteral("讯飞语音库：[语速：70， 音调：30]"), QStringLiteral("系统语音库：[语速：-3，音调：10]"),
       QStringLiteral("95")},
      {"volume", [](TDocEditorLogic& e) { e.scTB_VolumeChange(0); }, QStringLiteral("讯飞语音库：[语速：70， 音调：30]"),
       QStringLiteral("系统语音库：[语速：-3，音调：10]"), QStringLiteral("0")},
      {"beyond the ranges",
       [](TDocEditorLogic& e) {
         // Out-of-range values clamp: online to 0–100, local to −10–10 and volume to at most 100,
         // so 255 shows as 100.
         e.scTB_iFlySpeedChange(101); e.scTB_iFlyPitchChange(-1); e.scTB_TTSpeedChange(11);
         e.scTB_TTSPitchChange(-11); e.scTB_VolumeChange(255);
       },
       QStringLiteral("讯飞语音库：[语速：100， 音调：0]"), QStringLiteral("系统语音库：[语速：10，音调：-10]"),
       QStringLiteral("100")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.move(*editor);
    EXPECT_EQ(editor->iFlyGroupCaption(), c.online);
    EXPECT_EQ(editor->SystemGroupCaption(), c.system);
    EXPECT_EQ(editor->VolumeCaption(), c.volume);
  }
}

TEST_F(DocEditorTest, FillDocRecordTakesTheVoicesOwnSettings) {
  auto editor = makeEditor();
  editor->scTB_iFlySpeedChange(60);
  editor->scTB_iFlyPitchChange(40);
  editor->scTB_TTSpeedChange(-4);
  editor->scTB_TTSPitchChange(5);
  editor->SetFormatIndex(35);
  editor->SetFormatIndex(36);  // not a format: ignored
  editor->SetUseBGM(true);
  editor->scTB_VolumeChange(60);
  editor->SetTitleText(QStringLiteral("一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二"));

  TPeddleItem record;
  record.SetsGUID(QStringLiteral("0B1C2D3E-0000-4000-8000-123456789ABC"));
  const TSpeechInfo onlineVoice = editor->Voices().at(1).Data;
  // Fill_Doc_Record takes speed and pitch from the sliders of the given voice's kind: 60 and 40
  // for an online voice, −4 and 5 for a local one.
  editor->Fill_Doc_Record(record, onlineVoice);
  EXPECT_EQ(record.DocTitle().size(), 40);  // the field's 40 units, without a terminator
  EXPECT_EQ(record.TTSLib(), QStringLiteral("许久"));
  EXPECT_TRUE(record.OnLine());
  EXPECT_EQ(record.Speed(), 60);
  EXPECT_EQ(record.Pitch(), 40);
  // An online voice stores format 15 though 35 was chosen, while the local voice below keeps 35.
  EXPECT_EQ(record.Format(), 15);
  EXPECT_TRUE(record.UseBGM());
  EXPECT_EQ(record.Volume(), 60);
  EXPECT_EQ(record.Speech(), onlineVoice);
  EXPECT_EQ(record.sGUID(), QStringLiteral("0B1C2D3E-0000-4000-8000-123456789ABC"));

  const TSpeechInfo localVoice = editor->Voices().at(kLocalMandarinFemale).Data;
  editor->Fill_Doc_Record(record, localVoice);
  EXPECT_FALSE(record.OnLine());
  EXPECT_EQ(record.TTSLib(), QStringLiteral("国语女声"));
  EXPECT_EQ(record.Speed(), -4);
  EXPECT_EQ(record.Pitch(), 5);
  EXPECT_EQ(record.Format(), 35);
  // UseBGM, set on the editor, stays set whichever voice fills the record.
  EXPECT_TRUE(record.UseBGM());
}

TEST_F(DocEditorTest, LoadingATextFile) {
  auto editor = makeEditor();
  editor->ShowNew();
  const QString dir = bvx::test::makeTempDir(QStringLiteral("load"));

  // Longer than typing allows, in GBK: loaded whole.
  QString longText;
  while (longText.size() < 10000) longText += QStringLiteral("商品大减价，");
  ASSERT_TRUE(writeFileBytes(dir + QStringLiteral("/long.txt"), ToGbk(longText + QStringLiteral("\r\n末行\r\n"))));
  TEditorResult result = editor->scBtn_LoadFileClick(dir + QStringLiteral("/long.txt"));
  ASSERT_TRUE(result.Ok) << result.Message.toStdString();
  // Line ends become \n, and the last line's end is dropped: "...\r\n末行\r\n" loads as "...\n末行".
  EXPECT_EQ(editor->DocText(), longText + QStringLiteral("\n末行"));
  EXPECT_GT(editor->DocText().size(), TDocEditorLogic::MaxTypedChars);
  // The encoding the file was read in is kept, and a later save uses it.
  EXPECT_EQ(editor->TextEncoding(), TDocTextEncoding::Gbk);

  // A UTF-16 file with its mark; a name that is not UTF-8.
  const QString oddName = dir + QLatin1Char('/') + DecodeFileName(QByteArray("\xd6\xd0\xce\xc4.txt"));
  ASSERT_TRUE(writeFileBytes(oddName, Doc_Text_Bytes(QStringLiteral("双语\r\nBilingual"), TDocTextEncoding::Utf16LeBom)));
  result = editor->scBtn_LoadFileClick(oddName);
  ASSERT_TRUE(result.Ok) << result.Message.toStdString();
  EXPECT_EQ(editor->DocText(), QStringLiteral("双语\nBilingual"));
  EXPECT_EQ(editor->TextEncoding(), TDocTextEncoding::Utf16LeBom);

  // What cannot be read is a message, and the text stays.
  ASSERT_EQ(::mkfifo(EncodeFileName(dir + QStringLiteral("/pipe.txt")).constData(), 0644), 0);
  ASSERT_TRUE(MakeFolders(dir + QStringLiteral("/folder.txt")));
  for (const QString& name : {QStringLiteral("/missing.txt"), QStringLiteral("/pipe.txt"), QStringLiteral("/folder.txt")}) {
    SCOPED_TRACE(name.toStdString());
    result = editor->scBtn_LoadFileClick(dir + name);
    EXPECT_FALSE(result.Ok);
    EXPECT_TRUE(result.Message.startsWith(QStringLiteral("文稿内容载入失败："))) << result.Message.toStdString();
    EXPECT_EQ(editor->DocText(), QStringLiteral("双语\nBilingual"));
  }

  struct Listed {
    const char* name;
    bool isFolder;
    bool shown;
  };
  // scShellLVAddFolder shows folders and any name ending in .txt, in any letter case. It hides a
  // .txt that is not the ending, a bare txt and other types.
  for (const Listed& c : {Listed{"notes.txt", false, true}, Listed{"NOTES.TXT", false, true},
                          Listed{"a.Txt", false, true}, Listed{"notes.txt.bak", false, false},
                          Listed{"txt", false, false}, Listed{"song.mp3", false, false},
                          Listed{"folder", true, true}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scShellLVAddFolder(QString::fromLatin1(c.name), c.isFolder), c.shown);
  }
}

TEST_F(DocEditorTest, TitlePresetsFromDocTitleIni) {
  struct Case {
    const char* name;
    QByteArray bytes;  // null: no file
    bool folder;       // a folder under the name
    QStringList titles;
    QString logged;
  };
  // Blank lines are dropped and surrounding spaces trimmed. In the damaged case, the explicit
  // length 14 keeps the NUL byte and what follows it, which a char* constructor would cut off; the
  // two bad lines are counted in the log.
  const Case cases[] = {
      {"missing", QByteArray(), false, {}, {}},
      {"folder under the name", QByteArray(), true, {}, QStringLiteral("文稿标题预设文件无法读取")},
      {"empty", QByteArray(""), false, {}, {}},
      {"GBK lines, blank ones left out", ToGbk(QStringLiteral("开业大吉\r\n\r\n  周末特惠 \r\n清仓")), false,
       {QStringLiteral("开业大吉"), QStringLiteral("周末特惠"), QStringLiteral("清仓")}, {}},
      {"UTF-8 with mark", Doc_Text_Bytes(QStringLiteral("新品\n会员日\n"), TDocTextEncoding::Utf8Bom), false,
       {QStringLiteral("新品"), QStringLiteral("会员日")}, {}},
      {"damaged lines", ToGbk(QStringLiteral("好货\r\n")) + QByteArray("\x81\x20\xff\r\nbin\x00" "ary\r\n", 14) +
                            ToGbk(QStringLiteral("特价")),
       false, {QStringLiteral("好货"), QStringLiteral("特价")}, QStringLiteral("2 行无法识别")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh home folder, so no presets file leaks from the case before.
    folders.AppPath = bvx::test::makeTempDir(QStringLiteral("home")) + QLatin1Char('/');
    if (c.folder) {
      ASSERT_TRUE(MakeFolders(folders.AppPath + DocTitleFileName()));
    }
    lines.clear();
    auto editor = makeEditor(c.bytes);
    EXPECT_EQ(editor->TitlePresets(), c.titles);
    if (!c.logged.isEmpty()) {
      EXPECT_TRUE(logHas(c.logged));
    }
    editor->ShowNew();
    // ShowNew fills the title with the first preset, or with an empty string when there are none,
    // as value(0) gives.
    EXPECT_EQ(editor->TitleText(), c.titles.value(0));
  }
}

TEST_F(DocEditorTest, TextFilesKeepTheirEncodingAcrossSaves) {
  struct Case {
    const char* name;
    TDocTextEncoding encoding;
    QString text;
    TDocTextEncoding saved;
  };
  const Case cases[] = {
      {"GBK", TDocTextEncoding::Gbk, QStringLiteral("欢迎光临"), TDocTextEncoding::Gbk},
      {"UTF-8 mark", TDocTextEncoding::Utf8Bom, QStringLiteral("欢迎光临"), TDocTextEncoding::Utf8Bom},
      {"UTF-16 LE mark", TDocTextEncoding::Utf16LeBom, QStringLiteral("欢迎光临"), TDocTextEncoding::Utf16LeBom},
      {"UTF-16 BE mark", TDocTextEncoding::Utf16BeBom, QStringLiteral("欢迎光临"), TDocTextEncoding::Utf16BeBom},
      // GBK would turn these into "?": the text keeps them in UTF-8.
      {"GBK with characters GBK lacks", TDocTextEncoding::Gbk, QStringLiteral("欢迎光临 \U0001F600 €"),
       TDocTextEncoding::Utf8Bom},
  };
  auto editor = makeEditor();
  const TSpeechInfo voice = editor->Voices().at(kOnlineXiaoping).Data;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case lists a new document with its own GUID, so files from earlier cases are never
    // reread.
    const TPeddleItem item = listedDocument(QStringLiteral("标题"), QStringLiteral("旧的\n两行"), c.encoding, voice);
    editor->ShowEdit(item);
    EXPECT_EQ(editor->TextEncoding(), c.encoding);
    EXPECT_EQ(editor->DocText(), QStringLiteral("旧的\n两行"));
    editor->SetDocText(c.text + QStringLiteral("\n\n第三行"));
    ASSERT_TRUE(editor->scBtn_OKClick().Ok);
    const QByteArray bytes = readFileBytes(docFile(item));
    // The saved bytes are the edited text with CR LF line ends, including a final one, in the
    // expected encoding. Reading them back restores the editor's text.
    EXPECT_EQ(bytes, Doc_Text_Bytes(c.text + QStringLiteral("\r\n\r\n第三行\r\n"), c.saved));
    TDocTextFile reread;
    ASSERT_TRUE(Read_Doc_Text_File(docFile(item), &reread));
    EXPECT_EQ(Doc_Text_From_File(reread.Text), c.text + QStringLiteral("\n\n第三行"));
  }

  struct Lines {
    const char* name;
    QString editor;
    QString file;
  };
  // Doc_Text_To_File ends every line with CR LF. A lone CR and U+2029 also break lines, a trailing
  // \n becomes an empty last line, and converting a file's text back and forth changes nothing.
  for (const Lines& c : {Lines{"one line", QStringLiteral("a"), QStringLiteral("a\r\n")},
                         Lines{"empty last line", QStringLiteral("a\n"), QStringLiteral("a\r\n\r\n")},
                         Lines{"carriage returns", QStringLiteral("a\r\nb\rc"), QStringLiteral("a\r\nb\r\nc\r\n")},
                         Lines{"paragraphs", QStringLiteral("a") + QChar(0x2029) + QStringLiteral("b"),
                               QStringLiteral("a\r\nb\r\n")}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Doc_Text_To_File(c.editor), c.file);
    EXPECT_EQ(Doc_Text_To_File(Doc_Text_From_File(c.file)), c.file);
  }
}

TEST_F(DocEditorTest, ADocumentFileThatCannotBeWrittenKeepsTheWindowOpen) {
  auto editor = makeEditor();
  editor->ShowNew();
  const TPeddleItem item = editor->PeddleItem();
  ASSERT_TRUE(MakeFolders(docFile(item)));  // a folder under the text file's name
  editor->SetTitleText(QStringLiteral("促销"));
  editor->SetDocText(QStringLiteral("促销活动"));
  const TEditorResult result = editor->scBtn_OKClick();
  EXPECT_FALSE(result.Ok);
  EXPECT_FALSE(result.CloseWindow);
  EXPECT_TRUE(result.Message.startsWith(QStringLiteral("文稿保存失败："))) << result.Message.toStdString();
  // The failed save ends the run before any synthesis, and the buttons still come back on.
  EXPECT_EQ(online.calls, 0);
  EXPECT_EQ(docList.Count(), 0);
  EXPECT_EQ(buttons, (QList<bool>{false, true}));
}
