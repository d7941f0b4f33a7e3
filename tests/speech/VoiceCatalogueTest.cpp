/*
 * Checks how the voice catalogue turns the voices the local engine lists, plus a fixed set of
 * online voices, into two outputs: rows for a voice list and items for the editor's voice picker.
 * It also covers language names, the rating table and voice selection. Online records take their
 * app id from an application setting, so tests write that setting before loading. Both outputs put
 * the online voices before the local ones, and the editor output adds a header item in front of
 * each group. When a document's voice is not found, selection falls back to entry 2.
 */
#include <gtest/gtest.h>

#include <QSettings>

#include "TestSupport.h"
#include "speech/VoiceCatalogue.h"

namespace {

using bvx::speech::LocalVoiceInfo;

// A short helper that turns a UTF-16 literal into a QString.
QString u(const char16_t* s) { return QString::fromUtf16(s); }

// A local voice as the engine reports it. The identifier is the description's last space-separated
// word, so "eSpeak NG yue+f2" gives "yue+f2". Age, vendor and version are fixed so tests can check
// they pass through unchanged.
LocalVoiceInfo Voice(const QString& description, const QString& name, const QString& gender = QStringLiteral("Male"),
                     const QString& language = QStringLiteral("804")) {
  LocalVoiceInfo v;
  v.description = description;
  v.identifier = description.section(QLatin1Char(' '), -1);
  v.name = name;
  v.gender = gender;
  v.age = QStringLiteral("Adult");
  v.languageCode = language;
  v.vendor = QStringLiteral("eSpeak NG");
  v.version = QStringLiteral("1.51");
  return v;
}

// The engine's six voices as it lists them.
QList<LocalVoiceInfo> EngineVoices() {
  return {Voice(QStringLiteral("eSpeak NG cmn-Latn-pinyin"), u(u"国语男声")),
          Voice(QStringLiteral("eSpeak NG cmn-Latn-pinyin+f3"), u(u"国语女声"), QStringLiteral("Female")),
          Voice(QStringLiteral("eSpeak NG yue"), u(u"粤语男声"), QStringLiteral("Male"), QStringLiteral("C04")),
          Voice(QStringLiteral("eSpeak NG yue+f2"), u(u"粤语女声"), QStringLiteral("Female"), QStringLiteral("C04")),
          Voice(QStringLiteral("eSpeak NG en"), QStringLiteral("English"), QStringLiteral("Male"), QStringLiteral("409")),
          Voice(QStringLiteral("eSpeak NG en+f3"), QStringLiteral("English"), QStringLiteral("Female"),
                QStringLiteral("409"))};
}

// Writes the app id setting and syncs it, so the value is stored before the catalogue code reads
// it.
void SetAppIdSetting(const QString& value) {
  QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Hawkora"));
  settings.setValue(QStringLiteral("OnlineAppID"), value);
  settings.sync();
}

}  // namespace

TEST(VoiceCatalogue, LanguageNames) {
  const struct {
    const char* code;
    const char16_t* name;
  } cases[] = {
      {"804", u"国语"},   {"804;404", u"国语"}, {"C04", u"粤语"},     {"c04", u"粤语"},     {"404", u"外语"},
      {"804;409", u"英语"}, {"409", u"英语"},   {"809", u"英语"},     {"411", u"日语"},     {"412", u"朝鲜语"},
      {"419", u"俄语"},   {"40c", u"法语"},     {"80C", u"法语"},     {"407", u"德语"},     {"807", u"德语"},
      {"40A", u"西班牙语"}, {"401", u"阿拉伯语"}, {"801", u"阿拉伯语"}, {"C04;804", u"外语"}, {"", u"外语"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Get_Language_Name(QLatin1String(c.code)), u(c.name));
  }
}

TEST(VoiceCatalogue, RatingTable) {
  const struct {
    const char* name;  // the voice's Name
    const char16_t* newName;
    double rating;
    const char16_t* stars;
    const char16_t* detail;
    int image;
  } cases[] = {
      {"VW Hui", u"VW Hui", 4.5, u"★★★★☆", u"本地引擎,国语女声,推荐指数：★★★★☆", 0},
      {"vw liang", u"vw liang", 4.5, u"★★★★☆", u"本地引擎,国语男声,推荐指数：★★★★☆", 4},
      {"VW Lily", u"VW Lily", 4.5, u"★★★★☆", u"本地引擎,国语女声,推荐指数：★★★★☆", 10},
      {"VW Wang", u"VW Wang", 4.0, u"★★★★", u"本地引擎,国语男声,推荐指数：★★★★☆", 11},
      {"Microsoft Lili", u"Microsoft Lili", 3.5, u"★★★☆", u"本地引擎,国语女声,推荐指数：★★★☆", 1},
      {"Microsoft Anna", u"Microsoft Anna", 4.0, u"★★★★", u"本地引擎,英语女声,推荐指数：★★★★", 1},
      {"ScanSoft Mei-Ling_Full_22kHz", u"美玲", 3.5, u"★★★☆", u"本地引擎,国语女声,推荐指数：★★★☆", 12},
      {"ScanSoft Sin-Ji_Full_22kHz", u"季欣", 4.0, u"★★★★", u"本地引擎,粤语女声,推荐指数：★★★★", 10},
      {"Microsoft Server Speech Text to Speech Voice (zh-CN, HuiHui)", u"Microsoft HUIHUI", 4.0, u"★★★★",
       u"本地引擎,国语女声,推荐指数：★★★★", 10},
      {"VW Hui 16K", u"VW Hui 16K", 0, u"", u"", 0},
      {"国语男声", u"国语男声", 0, u"", u"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSpeechInfo info;
    info.SetName(QString::fromUtf8(c.name));
    Set_TTSLib_Rating(info);
    EXPECT_EQ(info.Name(), u(c.newName));
    EXPECT_EQ(info.Rating(), c.rating);
    EXPECT_EQ(info.StarLevel(), u(c.stars));
    EXPECT_EQ(info.Detail(), u(c.detail));
    // Info is empty exactly when the voice has no rating.
    EXPECT_EQ(info.Info().isEmpty(), c.rating == 0);
    EXPECT_EQ(info.ImageIndex(), c.image);
  }
  TSpeechInfo hui;
  hui.SetName(QStringLiteral("VW HUI"));
  // An all-capitals name still matches and receives the full info text.
  Set_TTSLib_Rating(hui);
  EXPECT_EQ(hui.Info(), u(u"四星半,发音标准清晰柔和,自然流畅,语速自然,强烈推荐使用"));
}

TEST(VoiceCatalogue, OnlineVoicesInBothLists) {
  const struct {
    const char* defaultName;
    const char16_t* name;
    bool female;
    const char* age;
    const char16_t* detail;
    const char16_t* info;
    int image;
  } voices[] = {
      {"aisjiuxu", u"许久", false, "Adult", u"在线引擎,国语男声,推荐指数：★★★★☆",
       u"四星半,庄重男主播,发音标准清晰,自然流畅,强烈推荐使用", 11},
      {"aisxping", u"小萍", true, "Adult", u"在线引擎,国语女声,推荐指数：★★★★☆",
       u"四星半,成熟新闻女主播,发音标准清晰,自然流畅,成熟稳重，强烈推荐使用", 10},
      {"aisjinger", u"小婧", true, "Adult", u"在线引擎,国语女声,推荐指数：★★★★☆",
       u"四星半,新闻女主播,发音标准清晰,自然流畅,强烈推荐使用", 9},
      {"aisbabyxu", u"许小宝", true, "juvenile", u"在线引擎,国语女声,推荐指数：★★★★☆",
       u"四星半,儿童女主播, 发音标准清晰,自然流畅,音调略高,推荐使用", 12},
  };
  // The setting is written before loading because each online record copies the app id at load
  // time.
  SetAppIdSetting(QStringLiteral("5b7e1a2c"));
  TTTSLibRowList rows;
  // The same overloaded loader fills both kinds of list with the same four voices in the same
  // order.
  Load_Online_TTSLib(rows);
  TTTSLibItemList items;
  Load_Online_TTSLib(items);
  ASSERT_EQ(rows.Count(), 4);
  ASSERT_EQ(items.Count(), 4);
  for (int i = 0; i < 4; ++i) {
    const auto& v = voices[i];
    SCOPED_TRACE(v.defaultName);
    const TTTSLibRow& row = rows.Row(i);
    EXPECT_EQ(row.Caption, u(v.name));
    // Seven sub-items per row: kind, gender, language, an empty version, vendor, stars and detail.
    EXPECT_EQ(row.SubItems, (QStringList{u(u"在线"), v.female ? u(u"女") : u(u"男"), u(u"国语"), QString(),
                                         u(u"科大讯飞"), u(u"★★★★☆"), u(v.detail)}));
    EXPECT_EQ(row.ImageIndex, v.image);
    EXPECT_EQ(row.DefaultName, QLatin1String(v.defaultName));

    const TTTSLibItem& item = items.Row(i);
    // An item's caption is the voice name, " - ", then its info text.
    EXPECT_EQ(item.Caption, u(v.name) + QStringLiteral(" - ") + u(v.info));
    EXPECT_EQ(item.Detail, u(v.detail));
    EXPECT_FALSE(item.Header);
    ASSERT_TRUE(item.Data);
    const TSpeechInfo& s = *item.Data;
    EXPECT_EQ(s.DefaultName(), QLatin1String(v.defaultName));
    EXPECT_EQ(s.Gender(), v.female ? QStringLiteral("Female") : QStringLiteral("Male"));
    EXPECT_EQ(s.Language(), QStringLiteral("804"));
    EXPECT_EQ(s.Age(), QLatin1String(v.age));
    EXPECT_EQ(s.Vendor(), u(u"科大讯飞"));
    EXPECT_EQ(s.Rating(), 4.5);
    EXPECT_TRUE(s.Online());
    EXPECT_EQ(s.AppID(), QStringLiteral("5b7e1a2c"));
    EXPECT_EQ(s.ImageIndex(), v.image);
    // Online records carry no class id, voice path or version.
    EXPECT_TRUE(s.CLSID().isEmpty());
    EXPECT_TRUE(s.VoicePath().isEmpty());
    EXPECT_TRUE(s.Version().isEmpty());
  }
  // Not set: the voices are listed with an empty id (online synthesis then says so).
  SetAppIdSetting(QString());
  // With the setting empty, a record built now carries an empty app id instead of failing.
  EXPECT_TRUE(OnlineVoiceRecord(1, true, OnlineAppIdSetting()).AppID().isEmpty());
}

TEST(VoiceCatalogue, LocalVoiceRecords) {
  const struct {
    const char* name;
    LocalVoiceInfo voice;
    const char16_t* gender;
    const char16_t* language;
  } cases[] = {
      {"female in capitals", Voice(QStringLiteral("v a"), QStringLiteral("A"), QStringLiteral("FEMALE")), u"女", u"国语"},
      {"female in small letters", Voice(QStringLiteral("v b"), QStringLiteral("B"), QStringLiteral("female")), u"女",
       u"国语"},
      {"neutral counts as male", Voice(QStringLiteral("v c"), QStringLiteral("C"), QStringLiteral("Neutral"),
                                       QStringLiteral("C04")),
       u"男", u"粤语"},
      {"no gender, no language", Voice(QStringLiteral("v d"), QStringLiteral("D"), QString(), QString()), u"", u""},
      {"a long language name is cut to whole characters",
       Voice(QStringLiteral("v e"), QStringLiteral("E"), QStringLiteral("Male"), QStringLiteral("412")), u"男",
       u"朝鲜"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TSpeechInfo s = LocalVoiceRecord(c.voice);
    EXPECT_EQ(s.DefaultName(), c.voice.description);
    EXPECT_EQ(s.VoicePath(), c.voice.identifier);
    EXPECT_EQ(s.Gender(), u(c.gender));
    EXPECT_EQ(s.Language(), u(c.language));
    EXPECT_EQ(s.Age(), QStringLiteral("Adult"));
    EXPECT_EQ(s.Vendor(), QStringLiteral("eSpeak NG"));
    EXPECT_EQ(s.Version(), QStringLiteral("1.51"));
    EXPECT_FALSE(s.Online());
    EXPECT_TRUE(s.AppID().isEmpty());
    // Local voices get no rating or image from the rating table here, since none of these names
    // are in it.
    EXPECT_EQ(s.Rating(), 0);
    EXPECT_EQ(s.ImageIndex(), 0);
  }
}

TEST(VoiceCatalogue, ListsInCatalogueOrderAndRebuiltWhole) {
  SetAppIdSetting(QStringLiteral("0123abcd"));
  TTTSLibRowList rows;
  int changes = 0;
  rows.OnChanged = [&] { ++changes; };
  // A second reload replaces the rows rather than adding to them, so the count stays 10: four
  // online rows plus six local ones in the engine's order.
  Reload_TTSLib_Rows(rows, EngineVoices());
  Reload_TTSLib_Rows(rows, EngineVoices());
  EXPECT_EQ(changes, 2);  // once per rebuild
  ASSERT_EQ(rows.Count(), 10);
  EXPECT_EQ(rows.Row(0).DefaultName, QStringLiteral("aisjiuxu"));
  EXPECT_EQ(rows.Row(4).DefaultName, QStringLiteral("eSpeak NG cmn-Latn-pinyin"));
  EXPECT_EQ(rows.Row(5).Caption, u(u"国语女声"));
  // Local rows leave the stars and detail empty because they have no rating.
  EXPECT_EQ(rows.Row(5).SubItems,
            (QStringList{u(u"本地"), u(u"女"), u(u"国语"), QStringLiteral("1.51"), QStringLiteral("eSpeak NG"),
                         QString(), QString()}));
  EXPECT_EQ(rows.Row(6).SubItems.at(2), u(u"粤语"));
  EXPECT_EQ(rows.Row(9).SubItems.at(2), u(u"英语"));

  TTTSLibItemList items;
  Build_TTSLib_Items(items, EngineVoices());
  // 12 items: the online header, four online voices, the local header, then six local voices.
  ASSERT_EQ(items.Count(), 12);
  EXPECT_EQ(items.Row(0).Caption, u(u"科大讯飞语音合成 - 在线"));
  EXPECT_TRUE(items.Row(0).Header);
  // The online header carries no record, while the local header at 5 carries one named like its
  // caption.
  EXPECT_FALSE(items.Row(0).Data);
  EXPECT_EQ(items.Row(1).Data->DefaultName(), QStringLiteral("aisjiuxu"));
  EXPECT_EQ(items.Row(5).Caption, u(u"系统语音合成 - 本地"));
  EXPECT_TRUE(items.Row(5).Header);
  ASSERT_TRUE(items.Row(5).Data);
  EXPECT_EQ(items.Row(5).Data->DefaultName(), u(u"系统语音合成"));
  EXPECT_EQ(items.Row(6).Data->DefaultName(), QStringLiteral("eSpeak NG cmn-Latn-pinyin"));
  // A local caption ends in " - " with nothing after it, because an unrated voice has empty info.
  EXPECT_EQ(items.Row(6).Caption, u(u"国语男声 - "));
  // The voice path is the identifier, the description's last word.
  EXPECT_EQ(items.Row(11).Data->VoicePath(), QStringLiteral("en+f3"));

  // No local voices at all: the online ones (and in the editor the two headers) still.
  TTTSLibRowList onlyOnline;
  Reload_TTSLib_Rows(onlyOnline, {});
  EXPECT_EQ(onlyOnline.Count(), 4);
  TTTSLibItemList editorOnly;
  Build_TTSLib_Items(editorOnly, {});
  // With no local voices the editor still gets both headers plus the four online voices, 6 items
  // in all.
  EXPECT_EQ(editorOnly.Count(), 6);
}

TEST(VoiceCatalogue, SelectingTheEditorsVoice) {
  TTTSLibItemList items;
  Build_TTSLib_Items(items, EngineVoices());
  // A document's voice record holding only DefaultName, since lookup goes by that name.
  const auto docVoice = [](const QString& defaultName) {
    TSpeechInfo s;
    s.SetDefaultName(defaultName);
    return s;
  };
  const struct {
    const char* name;
    QString defaultName;
    int selected;
  } cases[] = {
      {"online voice", QStringLiteral("aisjinger"), 3},
      {"letter case aside", QStringLiteral("AISBABYXU"), 4},
      {"local voice", QStringLiteral("eSpeak NG yue+f2"), 9},
      {"voice no longer installed: entry 2", QStringLiteral("VW Hui"), 2},
      {"the header's name is no voice", u(u"系统语音合成"), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSpeechInfo chosen;
    // Matching is by DefaultName regardless of letter case, across data rows only. An unknown
    // name, or the local header's name, falls back to entry 2. The call returns true and copies
    // the selected record into chosen.
    ASSERT_TRUE(Select_Doc_TTSLib(items, docVoice(c.defaultName), chosen));
    EXPECT_EQ(items.Selected(), c.selected);
    EXPECT_EQ(chosen, *items.Row(c.selected).Data);
  }

  // The default: VW Hui when installed, else entry 2 (小萍).
  TSpeechInfo chosen;
  // With no preferred voice installed, the default is entry 2.
  ASSERT_TRUE(Select_Default_TTSLib(items, chosen));
  EXPECT_EQ(items.Selected(), 2);
  EXPECT_EQ(chosen.DefaultName(), QStringLiteral("aisxping"));
  QList<LocalVoiceInfo> withHui = EngineVoices();
  // The added local voice's Name, in lowercase, matches the one the default looks for; as the 13th
  // item it lands at index 12.
  withHui.append(Voice(QStringLiteral("VW Hui 22k"), QStringLiteral("vw hui"), QStringLiteral("Female")));
  TTTSLibItemList withHuiItems;
  Build_TTSLib_Items(withHuiItems, withHui);
  ASSERT_TRUE(Select_Default_TTSLib(withHuiItems, chosen));
  EXPECT_EQ(withHuiItems.Selected(), 12);
  EXPECT_EQ(chosen.DefaultName(), QStringLiteral("VW Hui 22k"));

  // Too short a list to hold entry 2: nothing changes.
  TTTSLibItemList tiny;
  TTTSLibItem header;
  header.Header = true;
  // A list holding only one header is too short to have an entry 2, so both selectors return
  // false, leave chosen untouched and keep the selection at -1.
  tiny.AppendRow(std::move(header));
  TSpeechInfo untouched;
  untouched.SetName(QStringLiteral("kept"));
  EXPECT_FALSE(Select_Doc_TTSLib(tiny, docVoice(QStringLiteral("aisxping")), untouched));
  EXPECT_FALSE(Select_Default_TTSLib(tiny, untouched));
  EXPECT_EQ(untouched.Name(), QStringLiteral("kept"));
  EXPECT_EQ(tiny.Selected(), -1);
}
