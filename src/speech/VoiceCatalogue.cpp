/*
 * Builds the voice catalogue from two sources: a fixed table of online voices and the local
 * engine's voice list, each turned into a TSpeechInfo record. Local records are matched by
 * upper-cased Name against a rating table, which can replace the name, stars, detail, info and
 * picture. Records then become rows of the read-only voice page or items of the editor list, and
 * each item owns a copy of its record. Build_TTSLib_Items fixes the editor layout: a bare header
 * at 0, online voices at 1..4, the local header at 5, and local voices from 6. The Select_
 * functions search from 1 and fall back to index 2.
 */
#include "speech/VoiceCatalogue.h"

#include "common/GbkText.h"
#include "common/SettingsStore.h"
#include "log/MyLog.h"

namespace {

// One online voice. defaultName is stored as DefaultName and name as the shown Name. age is passed
// through as Age. detail and info are the two descriptive lines, and imageIndex is the picture.
struct OnlineVoice {
  const char16_t* defaultName;
  const char16_t* name;
  bool female;
  const char16_t* age;
  const char16_t* detail;
  const char16_t* info;
  int imageIndex;
};

// The service's voices, in list order.
const OnlineVoice kOnlineVoices[kOnlineVoiceCount] = {
    {u"aisjiuxu", u"许久", false, u"Adult", u"在线引擎,国语男声,推荐指数：★★★★☆",
     u"四星半,庄重男主播,发音标准清晰,自然流畅,强烈推荐使用", 11},
    {u"aisxping", u"小萍", true, u"Adult", u"在线引擎,国语女声,推荐指数：★★★★☆",
     u"四星半,成熟新闻女主播,发音标准清晰,自然流畅,成熟稳重，强烈推荐使用", 10},
    {u"aisjinger", u"小婧", true, u"Adult", u"在线引擎,国语女声,推荐指数：★★★★☆",
     u"四星半,新闻女主播,发音标准清晰,自然流畅,强烈推荐使用", 9},
    {u"aisbabyxu", u"许小宝", true, u"juvenile", u"在线引擎,国语女声,推荐指数：★★★★☆",
     u"四星半,儿童女主播, 发音标准清晰,自然流畅,音调略高,推荐使用", 12},
};

// One rating row. key is compared with a record's Name after asciiUpper, so only upper-case keys
// can ever match.
struct RatingEntry {
  const char16_t* key;
  const char16_t* name;  // nullptr: the Name stays
  double rating;
  const char16_t* starLevel;
  const char16_t* detail;
  const char16_t* info;
  int imageIndex;
};

// Voices of other makers that an operator may have installed, with our judgement of them. The
// Detail of "VW WANG" carries four and a half stars while its StarLevel has four: both as rated.
const RatingEntry kRatings[] = {
    {u"VW HUI", nullptr, 4.5, u"★★★★☆", u"本地引擎,国语女声,推荐指数：★★★★☆",
     u"四星半,发音标准清晰柔和,自然流畅,语速自然,强烈推荐使用", 0},
    {u"VW LIANG", nullptr, 4.5, u"★★★★☆", u"本地引擎,国语男声,推荐指数：★★★★☆",
     u"四星半,发音标准清晰,自然流畅,语速稍慢,强烈推荐使用", 4},
    {u"VW LILY", nullptr, 4.5, u"★★★★☆", u"本地引擎,国语女声,推荐指数：★★★★☆",
     u"四星半,台湾普通话,发音标准清晰,自然流畅,音调略高,推荐使用", 10},
    {u"VW WANG", nullptr, 4.0, u"★★★★", u"本地引擎,国语男声,推荐指数：★★★★☆",
     u"四星,发音标准清晰,流畅度稍差,语速稍慢,推荐使用", 11},
    {u"MICROSOFT LILI", nullptr, 3.5, u"★★★☆", u"本地引擎,国语女声,推荐指数：★★★☆",
     u"三星半,发音标准清晰度、流畅度稍差,语速稍快,选择使用", 1},
    {u"MICROSOFT ANNA", nullptr, 4.0, u"★★★★", u"本地引擎,英语女声,推荐指数：★★★★",
     u"四星,发音标准清晰,流畅度稍差,语速稍快,选择使用", 1},
    {u"SCANSOFT MEI-LING_FULL_22KHZ", u"美玲", 3.5, u"★★★☆", u"本地引擎,国语女声,推荐指数：★★★☆",
     u"三星半,发音标准清晰度、流畅度稍差,语速稍快,音调稍高,选择使用", 12},
    {u"SCANSOFT SIN-JI_FULL_22KHZ", u"季欣", 4.0, u"★★★★", u"本地引擎,粤语女声,推荐指数：★★★★",
     u"四星,发音标准清晰,流畅度稍有卡顿,语速适中,推荐使用", 10},
    {u"MICROSOFT SERVER SPEECH TEXT TO SPEECH VOICE (ZH-CN, HUIHUI)", u"Microsoft HUIHUI", 4.0, u"★★★★",
     u"本地引擎,国语女声,推荐指数：★★★★", u"四星,发音标准清晰,自然流畅,语速适中,推荐使用", 10},
};

QString text(const char16_t* s) { return QString::fromUtf16(s); }

// Only ASCII letters change case, as the lists compare names and codes.
QString asciiUpper(const QString& s) {
  // Subtracting 32 moves 'a'..'z' onto 'A'..'Z'. Every other character, including full-width Latin
  // letters and CJK, is left as it is, unlike QString::toUpper.
  QString upper = s;
  for (QChar& c : upper) {
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
  }
  return upper;
}

// The caption joins Name and Info with " - ", so an empty Info leaves a trailing separator, which
// the editor window trims. Data is a fresh heap copy, so the item keeps its record after the
// source is gone.
TTTSLibItem makeItem(const TSpeechInfo& info, bool header) {
  TTTSLibItem item;
  item.Caption = info.Name() + QStringLiteral(" - ") + info.Info();
  item.Detail = info.Detail();
  item.ImageIndex = info.ImageIndex();
  item.Header = header;
  item.Data = std::make_unique<TSpeechInfo>(info);
  return item;
}

// Data is dereferenced without a check, so callers pass only an index whose item has data. It
// copies the record, marks the row selected and returns true, so callers can return its result
// directly.
bool chooseItem(TTTSLibItemList& list, int index, TSpeechInfo& record) {
  record = *list.Row(index).Data;
  list.SetSelected(index);
  return true;
}

// In the layout Build_TTSLib_Items makes, index 2 is the second online voice. With two items or
// fewer, or no data there, nothing is chosen and the record is untouched.
bool chooseFallback(TTTSLibItemList& list, TSpeechInfo& record) {
  if (list.Count() > 2 && list.Row(2).Data) return chooseItem(list, 2, record);
  return false;
}

}  // namespace

QString OnlineHeaderCaption() { return QStringLiteral("科大讯飞语音合成 - 在线"); }
QString SystemHeaderName() { return QStringLiteral("系统语音合成"); }

QString OnlineAppIdSetting() {
  QString value;
  QString error;
  // A failed read is logged as a warning and gives an empty id, the same as an unset value, so the
  // online voices still load.
  if (!ReadSettingsText(QStringLiteral("OnlineAppID"), &value, &error)) {
    AppLogAdd(QStringLiteral("读取在线语音合成的应用ID出错：") + error, Log_Warn);
    return {};
  }
  return value;
}

// The code is upper-cased so that hexadecimal letters match in either case; "c04" gives 粤语. "C04",
// "804" and "804;404" match only as whole values. The later tests look for a number anywhere in
// the value, in the order written, so "409;411" gives 日语 because the 411 test runs before the 409
// one.
QString Get_Language_Name(const QString& code) {
  const QString value = asciiUpper(code);
  const auto has = [&](const char* a, const char* b = nullptr) {
    return value.contains(QLatin1String(a)) || (b != nullptr && value.contains(QLatin1String(b)));
  };
  if (value == QLatin1String("C04")) return QStringLiteral("粤语");
  if (value == QLatin1String("804") || value == QLatin1String("804;404")) return QStringLiteral("国语");
  if (has("411")) return QStringLiteral("日语");
  if (has("412")) return QStringLiteral("朝鲜语");
  if (has("419")) return QStringLiteral("俄语");
  if (has("409", "809")) return QStringLiteral("英语");
  if (has("40C", "80C")) return QStringLiteral("法语");
  if (has("407", "807")) return QStringLiteral("德语");
  if (has("40A", "80A")) return QStringLiteral("西班牙语");
  if (has("401", "801")) return QStringLiteral("阿拉伯语");
  return QStringLiteral("外语");
}

// Only the first matching entry applies. A null entry name keeps the record's Name, while Rating,
// StarLevel, Detail, Info and ImageIndex are overwritten on every match. No match leaves the
// record as it was.
void Set_TTSLib_Rating(TSpeechInfo& info) {
  const QString name = asciiUpper(info.Name());
  for (const RatingEntry& entry : kRatings) {
    if (name != text(entry.key)) continue;
    if (entry.name != nullptr) info.SetName(text(entry.name));
    info.SetRating(entry.rating);
    info.SetStarLevel(text(entry.starLevel));
    info.SetDetail(text(entry.detail));
    info.SetInfo(text(entry.info));
    info.SetImageIndex(entry.imageIndex);
    return;
  }
}

// An index outside 0..kOnlineVoiceCount-1 returns a default-built record. forEditor stores
// "Female"/"Male" and the code "804"; otherwise the readable "女"/"男" and "国语" are stored. Every
// online voice gets rating 4.5, four and a half stars, Online set, and appId as its AppID.
TSpeechInfo OnlineVoiceRecord(int index, bool forEditor, const QString& appId) {
  TSpeechInfo info;
  if (index < 0 || index >= kOnlineVoiceCount) return info;
  const OnlineVoice& voice = kOnlineVoices[index];
  info.SetDefaultName(text(voice.defaultName));
  info.SetName(text(voice.name));
  if (forEditor) {
    info.SetGender(voice.female ? QStringLiteral("Female") : QStringLiteral("Male"));
    info.SetLanguage(QStringLiteral("804"));
  } else {
    info.SetGender(voice.female ? QStringLiteral("女") : QStringLiteral("男"));
    info.SetLanguage(QStringLiteral("国语"));
  }
  info.SetAge(text(voice.age));
  info.SetVendor(QStringLiteral("科大讯飞"));
  info.SetRating(4.5);
  info.SetStarLevel(QStringLiteral("★★★★☆"));
  info.SetDetail(text(voice.detail));
  info.SetInfo(text(voice.info));
  info.SetImageIndex(voice.imageIndex);
  info.SetOnline(true);
  info.SetAppID(appId);
  return info;
}

TSpeechInfo LocalVoiceRecord(const bvx::speech::LocalVoiceInfo& voice) {
  TSpeechInfo info;
  // DefaultName is the engine's description. Select_Doc_TTSLib later matches a saved document's
  // voice against it.
  info.SetDefaultName(voice.description);
  info.SetVoicePath(voice.identifier);
  info.SetAge(voice.age);
  if (!voice.gender.isEmpty()) {
    // The value is first cut to the field, then only a female voice says so.
    const QString cut = FromGbk(CutGbk(ToGbk(voice.gender), 8));
    // Any non-empty gender other than FEMALE after the cut, for example "Neutral", is recorded as
    // 男.
    info.SetGender(asciiUpper(cut) == QLatin1String("FEMALE") ? QStringLiteral("女") : QStringLiteral("男"));
  }
  // An empty language code leaves Language unset rather than giving 外语.
  if (!voice.languageCode.isEmpty()) info.SetLanguage(Get_Language_Name(voice.languageCode));
  info.SetName(voice.name);
  info.SetVendor(voice.vendor);
  info.SetVersion(voice.version);
  // The rating table is applied last, so it can override the engine's Name with its own.
  Set_TTSLib_Rating(info);
  return info;
}

void Add_TTSLib_Row(TTTSLibRowList& list, const TSpeechInfo& info) {
  TTTSLibRow row;
  row.Caption = info.Name();
  // Seven sub-items in a fixed order: kind, gender, language, version, vendor, stars, detail.
  row.SubItems = {info.Online() ? QStringLiteral("在线") : QStringLiteral("本地"),
                  info.Gender(),
                  info.Language(),
                  info.Version(),
                  info.Vendor(),
                  info.StarLevel(),
                  info.Detail()};
  row.ImageIndex = info.ImageIndex();
  row.DefaultName = info.DefaultName();
  list.AppendRow(std::move(row));
}

void Add_TTSLib_Item(TTTSLibItemList& list, const TSpeechInfo& info, bool header) {
  list.AppendRow(makeItem(info, header));
}

void Load_Online_TTSLib(TTTSLibRowList& list) { Load_Online_TTSLib(list, OnlineAppIdSetting()); }
void Load_Online_TTSLib(TTTSLibItemList& list) { Load_Online_TTSLib(list, OnlineAppIdSetting()); }

// Rows use the readable gender and language (forEditor false), while the editor items below use
// "Male"/"Female" and "804".
void Load_Online_TTSLib(TTTSLibRowList& list, const QString& appId) {
  for (int i = 0; i < kOnlineVoiceCount; ++i) Add_TTSLib_Row(list, OnlineVoiceRecord(i, false, appId));
}

void Load_Online_TTSLib(TTTSLibItemList& list, const QString& appId) {
  for (int i = 0; i < kOnlineVoiceCount; ++i) Add_TTSLib_Item(list, OnlineVoiceRecord(i, true, appId), false);
}

void Load_System_TTSLib(TTTSLibRowList& list, const QList<bvx::speech::LocalVoiceInfo>& voices) {
  for (const auto& voice : voices) Add_TTSLib_Row(list, LocalVoiceRecord(voice));
}

void Load_System_TTSLib(TTTSLibItemList& list, const QList<bvx::speech::LocalVoiceInfo>& voices) {
  for (const auto& voice : voices) Add_TTSLib_Item(list, LocalVoiceRecord(voice), false);
}

// The list is rebuilt from empty between BeginUpdate and EndUpdate. The online voices read the
// stored application id again on every rebuild.
void Reload_TTSLib_Rows(TTTSLibRowList& list, const QList<bvx::speech::LocalVoiceInfo>& voices) {
  list.BeginUpdate();
  list.Clear();
  Load_Online_TTSLib(list);
  Load_System_TTSLib(list, voices);
  list.EndUpdate();
}

void Build_TTSLib_Items(TTTSLibItemList& list, const QList<bvx::speech::LocalVoiceInfo>& voices) {
  list.BeginUpdate();
  list.Clear();
  // The first header has no Data, and both Select_ loops start at 1, so it can never be chosen.
  TTTSLibItem first;
  first.Caption = OnlineHeaderCaption();
  first.Header = true;
  list.AppendRow(std::move(first));
  Load_Online_TTSLib(list);
  // Unlike the first header, the local header carries a record whose Name is 系统语音合成 and Info is
  // 本地, so its caption reads "系统语音合成 - 本地". Its Header flag keeps the Select_ searches from taking
  // it.
  TSpeechInfo header;
  header.SetDefaultName(SystemHeaderName());
  header.SetName(SystemHeaderName());
  header.SetInfo(QStringLiteral("本地"));
  Add_TTSLib_Item(list, header, true);
  Load_System_TTSLib(list, voices);
  list.EndUpdate();
}

bool Select_Default_TTSLib(TTTSLibItemList& list, TSpeechInfo& record) {
  for (int i = 1; i < list.Count(); ++i) {
    const TTTSLibItem& item = list.Row(i);
    // Only non-header items with data qualify, and the Name is compared upper-cased, so any letter
    // case of the default voice's name matches.
    if (item.Data && !item.Header && asciiUpper(item.Data->Name()) == QLatin1String("VW HUI")) return chooseItem(list, i, record);
  }
  return chooseFallback(list, record);
}

bool Select_Doc_TTSLib(TTTSLibItemList& list, const TSpeechInfo& documentVoice, TSpeechInfo& record) {
  // Matching uses DefaultName (the engine description or the online identifier), not the shown
  // Name, which the rating table may have replaced.
  const QString wanted = asciiUpper(documentVoice.DefaultName());
  for (int i = 1; i < list.Count(); ++i) {
    const TTTSLibItem& item = list.Row(i);
    if (item.Data && !item.Header && asciiUpper(item.Data->DefaultName()) == wanted) return chooseItem(list, i, record);
  }
  return chooseFallback(list, record);
}
