#pragma once
// The voice catalogue: the four voices of the online service and the local engine's voices, each
// as one TSpeechInfo, shown in two lists without a window: the voice page's rows (read only) and
// the editor's items, from which a document's voice is picked and copied whole into its record.
// UI thread (the lists are row models); the table functions from any thread.

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include "common/RowList.h"
#include "documents/Records.h"
#include "speech/LocalSpeechEngine.h"

// One row of the voice page: caption (the voice's Name) and its seven sub-items: "在线" or
// "本地", gender, language, version, vendor, stars, detail; the picture. A row keeps no record;
// DefaultName is not shown, it names the voice for scripts (brondavox-cli voices).
struct TTTSLibRow {
  QString Caption;
  QStringList SubItems;
  int ImageIndex = 0;
  QString DefaultName;
};

class TTTSLibRowList : public bvx::RowList<TTTSLibRow> {};

// One item of the editor's voice list: caption Name + " - " + Info, a grey detail line, the
// picture, whether it is a header item, and its own copy of the voice (absent for the first
// header item).
struct TTTSLibItem {
  QString Caption;
  QString Detail;
  int ImageIndex = 0;
  bool Header = false;
  std::unique_ptr<TSpeechInfo> Data;
};

class TTTSLibItemList : public bvx::RowList<TTTSLibItem> {
 public:
  using RowList::Row;
};

// The caption of the editor list's first item, and the name of the header before the local voices.
QString OnlineHeaderCaption();  // "科大讯飞语音合成 - 在线"
QString SystemHeaderName();     // "系统语音合成"

// The service application id of the online voices: the setting "OnlineAppID" of the settings
// store; empty when it is not set or the store cannot be read (logged). Any thread.
QString OnlineAppIdSetting();

// The name of a language from its identifier value ("804" → "国语", "C04" → "粤语", "409" → "英语" ...;
// "外语" for anything else). Any thread.
QString Get_Language_Name(const QString& code);

// Fills Name (for some), Rating, StarLevel, Detail, Info and ImageIndex from the rating table when
// the record's Name, upper-cased, is one of its keys; otherwise leaves them. Any thread.
void Set_TTSLib_Rating(TSpeechInfo& info);

// The record of online voice `index` (0..3, the list order) as the main list (`forEditor` false:
// gender "男"/"女", language "国语") or the editor list (gender "Male"/"Female", language "804")
// keeps it, with `appId` as its AppID. Any thread.
TSpeechInfo OnlineVoiceRecord(int index, bool forEditor, const QString& appId);
inline constexpr int kOnlineVoiceCount = 4;

// The record of a local engine voice: DefaultName its description, VoicePath its identifier,
// Gender "女"/"男" (empty when the engine gives none), Age, Language (Get_Language_Name), Name,
// Vendor, Version, then the rating table. Any thread.
TSpeechInfo LocalVoiceRecord(const bvx::speech::LocalVoiceInfo& voice);

// One row of the voice page / one item of the editor list, made from a record.
void Add_TTSLib_Row(TTTSLibRowList& list, const TSpeechInfo& info);
void Add_TTSLib_Item(TTTSLibItemList& list, const TSpeechInfo& info, bool header);

// Appends the four online voices with the setting's application id (`appId` when given instead).
void Load_Online_TTSLib(TTTSLibRowList& list);
void Load_Online_TTSLib(TTTSLibItemList& list);
void Load_Online_TTSLib(TTTSLibRowList& list, const QString& appId);
void Load_Online_TTSLib(TTTSLibItemList& list, const QString& appId);

// Appends one entry per local voice, in the engine's order.
void Load_System_TTSLib(TTTSLibRowList& list, const QList<bvx::speech::LocalVoiceInfo>& voices);
void Load_System_TTSLib(TTTSLibItemList& list, const QList<bvx::speech::LocalVoiceInfo>& voices);

// The voice page as start-up and "语音库更新" build it: emptied, then the online voices and the
// local ones.
void Reload_TTSLib_Rows(TTTSLibRowList& list, const QList<bvx::speech::LocalVoiceInfo>& voices);
// The editor's list as the editor builds it once: the online header item, the online voices, the
// header item of the local voices (its record is its data) and the local voices from index 6.
void Build_TTSLib_Items(TTTSLibItemList& list, const QList<bvx::speech::LocalVoiceInfo>& voices);

// The editor's first voice: the first item from index 1 with data whose Name upper-cased is
// "VW HUI", else the item at index 2 when it has data. Copies its record into `record`, selects
// the item and returns true; false (nothing changed) when neither exists.
bool Select_Default_TTSLib(TTTSLibItemList& list, TSpeechInfo& record);

// An existing document's voice: the first item from index 1 with data whose DefaultName equals the
// document voice's, letter case aside, else (a voice no longer installed) the item at index 2 when
// it has data. Copies, selects and returns as Select_Default_TTSLib.
bool Select_Doc_TTSLib(TTTSLibItemList& list, const TSpeechInfo& documentVoice, TSpeechInfo& record);
