/*
 * Checks the fixed binary layout of TPeddleItem and its embedded TSpeechInfo: a 2144-byte record
 * whose 1328-byte speech part starts at offset 816. filledItem gives every field a distinct value,
 * so EveryFieldAtItsOffset can find each one by raw byte position. The round-trip test then reads
 * the same values back through the getters after toBytes and fromBytes. Further tests cover how
 * setters cut over-long text, which bytes a later write leaves untouched, how bytes from another
 * producer are read and kept, and the text limits of TBGMItem.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "documents/Records.h"

namespace {

// A record with every field set to a value unlike its neighbours'.
TPeddleItem filledItem() {
  // The speech record is filled on its own and then placed into the item by SetSpeech, which puts
  // it at offset 816.
  TSpeechInfo speech;
  speech.SetCLSID(QStringLiteral("{CLSID-1}"));
  speech.SetDefaultName(QStringLiteral("xiaoyan"));
  speech.SetVoicePath(QStringLiteral("/voices/zh"));
  speech.SetAge(QStringLiteral("Adult"));
  // Gender and Language go into length-prefixed short fields; the length bytes checked later (2
  // for one character, 4 for two) show two bytes per Chinese character there.
  speech.SetGender(QStringLiteral("女"));
  speech.SetLanguage(QStringLiteral("国语"));
  speech.SetName(QStringLiteral("小燕"));
  speech.SetVendor(QStringLiteral("Vendor"));
  speech.SetVersion(QStringLiteral("5.1"));
  speech.SetRating(4.5);
  speech.SetStarLevel(QStringLiteral("★★★★☆"));
  speech.SetDetail(QStringLiteral("在线 国语 女 ★★★★☆"));
  speech.SetOnline(true);
  speech.SetAppID(QStringLiteral("5a1b2c3d"));
  speech.SetInfo(QStringLiteral("info"));
  speech.SetImageIndex(3);

  TPeddleItem item;
  item.SetsGUID(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
  item.SetDocTitle(QStringLiteral("开业大酬宾"));
  item.SetTTSLib(QStringLiteral("小燕"));
  item.SetOnLine(true);
  item.SetSpeed(50);
  // A negative pitch exercises the sign: -7 must appear little-endian as F9 FF FF FF at offset
  // 288.
  item.SetPitch(-7);
  item.SetFormat(15);
  item.SetVolume(95);
  item.SetUseBGM(true);
  item.SetSpeech(speech);
  return item;
}

}  // namespace

TEST(Records, SizesAndBlankState) {
  TPeddleItem item;
  // 2144 is 816 bytes of item fields and reserve plus the 1328-byte speech record.
  EXPECT_EQ(TPeddleItem::Size, 2144);
  EXPECT_EQ(TSpeechInfo::Size, 1328);
  // A fresh item is all zero bytes, which is why its text fields read back empty.
  EXPECT_EQ(item.toBytes(), QByteArray(2144, '\0'));
  EXPECT_TRUE(item.sGUID().isEmpty());
  EXPECT_TRUE(item.DocTitle().isEmpty());
  item = filledItem();
  // Init must return a used record to the same all-zero state, not merely clear its text fields.
  item.Init();
  EXPECT_EQ(item.toBytes(), QByteArray(2144, '\0'));
  TPlayPolicySetup policy;
  policy.FadeIn = 1;
  // Init must produce exactly these values whatever was set before it; the braced list gives the
  // fields in declaration order.
  policy.Init();
  EXPECT_EQ(policy, (TPlayPolicySetup{true, 30, 1, 0, 300, 250, 500}));
}

TEST(Records, EveryFieldAtItsOffset) {
  const QByteArray bytes = filledItem().toBytes();
  // Reads one byte as unsigned so values such as 0xF9 compare as 249 rather than as a negative
  // char.
  const auto u8 = [&](int offset) { return static_cast<unsigned char>(bytes[offset]); };
  // Compares the raw UTF-16 units of text, in host byte order, with the bytes at offset; no
  // terminator is checked here.
  const auto utf16At = [&](int offset, const QString& text) {
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2) ==
           bytes.mid(offset, text.size() * 2);
  };
  struct Case {
    const char* field;
    bool holds;
  };
  // Offsets inside the speech record are written as s plus the field's own offset, e.g. Age at 816
  // + 752 = 1568.
  const int s = 816;  // Speech
  // sGUID is a length byte plus 36 ASCII characters, then three zero bytes so DocTitle starts at
  // 40; DocTitle's five units take 10 bytes, so its terminator sits at 50..51.
  const Case cases[] = {
      {"sGUID length byte at 0", u8(0) == 36},
      {"sGUID text at 1", bytes.mid(1, 36) == QByteArray("0F8FAD5B-D9CB-469F-A165-70867728950E")},
      {"padding at 37..39 zero", u8(37) == 0 && u8(38) == 0 && u8(39) == 0},
      {"DocTitle at 40", utf16At(40, QStringLiteral("开业大酬宾")) && u8(50) == 0 && u8(51) == 0},
      {"TTSLib at 120", utf16At(120, QStringLiteral("小燕"))},
      {"OnLine at 280", u8(280) == 1},
      {"WavFile at 281 and padding zero", u8(281) == 0 && u8(282) == 0 && u8(283) == 0},
      {"Speed at 284", u8(284) == 50 && u8(285) == 0},
      {"Pitch at 288, little-endian -7", u8(288) == 0xF9 && u8(289) == 0xFF && u8(291) == 0xFF},
      {"Format at 292", u8(292) == 15},
      {"Volume at 296", u8(296) == 95},
      {"UseBGM at 297", u8(297) == 1},
      {"reserved 298..815 zero", bytes.mid(298, 816 - 298) == QByteArray(816 - 298, '\0')},
      {"Speech.CLSID at 816", utf16At(s + 0, QStringLiteral("{CLSID-1}"))},
      {"Speech.DefaultName at 896", utf16At(s + 80, QStringLiteral("xiaoyan"))},
      {"Speech.VoicePath at 1056", utf16At(s + 240, QStringLiteral("/voices/zh"))},
      {"Speech.Age at 1568", u8(s + 752) == 5 && bytes.mid(s + 753, 5) == QByteArray("Adult")},
      {"Speech.Gender at 1589: C5 AE", u8(s + 773) == 2 && u8(s + 774) == 0xC5 && u8(s + 775) == 0xAE},
      {"Speech.Language at 1598", u8(s + 782) == 4 && bytes.mid(s + 783, 4) == QByteArray("\xB9\xFA\xD3\xEF")},
      {"Speech.Name at 1604", utf16At(s + 788, QStringLiteral("小燕"))},
      {"Speech.Vendor at 1764", utf16At(s + 948, QStringLiteral("Vendor"))},
      {"Speech.Version at 1924", u8(s + 1108) == 3 && bytes.mid(s + 1109, 3) == QByteArray("5.1")},
      {"Speech.Rating at 1936", bytes.mid(1936, 8) == QByteArray("\x00\x00\x00\x00\x00\x00\x12\x40", 8)},
      {"Speech.StarLevel at 1944", utf16At(s + 1128, QStringLiteral("★★★★☆"))},
      {"Speech.Detail at 1956", utf16At(s + 1140, QStringLiteral("在线 国语 女 ★★★★☆"))},
      {"Speech.Online at 2036", u8(2036) == 1},
      {"Speech.AppID at 2037", u8(2037) == 8 && bytes.mid(2038, 8) == QByteArray("5a1b2c3d")},
      {"Speech.CharSet at 2048 zero", bytes.mid(2048, 12) == QByteArray(12, '\0')},
      {"Speech.Info at 2060", utf16At(s + 1244, QStringLiteral("info"))},
      {"Speech.ImageIndex at 2140", u8(2140) == 3 && u8(2143) == 0},
  };
  // Each case carries its own name so a failure says which field moved.
  for (const Case& c : cases) EXPECT_TRUE(c.holds) << c.field;
}

TEST(Records, EveryFieldRoundTripsThroughBytes) {
  TPeddleItem copy;
  ASSERT_TRUE(copy.fromBytes(filledItem().toBytes()));
  // Whole-record equality shows the bytes match; the getter checks below show each field also
  // decodes to the value it was given.
  EXPECT_EQ(copy, filledItem());
  EXPECT_EQ(copy.sGUID(), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
  EXPECT_EQ(copy.DocTitle(), QStringLiteral("开业大酬宾"));
  EXPECT_EQ(copy.TTSLib(), QStringLiteral("小燕"));
  EXPECT_TRUE(copy.OnLine());
  EXPECT_EQ(copy.Speed(), 50);
  EXPECT_EQ(copy.Pitch(), -7);
  EXPECT_EQ(copy.Format(), 15);
  EXPECT_EQ(copy.Volume(), 95);
  EXPECT_TRUE(copy.UseBGM());
  const TSpeechInfo speech = copy.Speech();
  EXPECT_EQ(speech.CLSID(), QStringLiteral("{CLSID-1}"));
  EXPECT_EQ(speech.DefaultName(), QStringLiteral("xiaoyan"));
  EXPECT_EQ(speech.VoicePath(), QStringLiteral("/voices/zh"));
  EXPECT_EQ(speech.Age(), QStringLiteral("Adult"));
  EXPECT_EQ(speech.Gender(), QStringLiteral("女"));
  EXPECT_EQ(speech.Language(), QStringLiteral("国语"));
  EXPECT_EQ(speech.Name(), QStringLiteral("小燕"));
  EXPECT_EQ(speech.Vendor(), QStringLiteral("Vendor"));
  EXPECT_EQ(speech.Version(), QStringLiteral("5.1"));
  EXPECT_EQ(speech.Rating(), 4.5);
  EXPECT_EQ(speech.StarLevel(), QStringLiteral("★★★★☆"));
  EXPECT_EQ(speech.Detail(), QStringLiteral("在线 国语 女 ★★★★☆"));
  EXPECT_TRUE(speech.Online());
  EXPECT_EQ(speech.AppID(), QStringLiteral("5a1b2c3d"));
  EXPECT_EQ(speech.Info(), QStringLiteral("info"));
  EXPECT_EQ(speech.ImageIndex(), 3);
  // One byte short of 2144: fromBytes reports failure and the record keeps its previous contents,
  // as the next check shows.
  EXPECT_FALSE(copy.fromBytes(QByteArray(2143, '\0')));
  EXPECT_EQ(copy, filledItem());
}

TEST(Records, TitleWidths) {
  // 39 CJK units plus 'Z' make exactly the 40 UTF-16 units that DocTitle holds between bytes 40
  // and 120.
  const QString forty = QString(39, QChar(u'标')) + QLatin1Char('Z');
  struct Case {
    const char* name;
    QString title;
    QString readBack;
  };
  // 39 units leave room for a terminator; 40 fill the field with none and the getter stops at the
  // field end; a 41st unit is dropped.
  const Case cases[] = {
      {"empty", QString(), QString()},
      {"39 units gets a terminator", forty.left(39), forty.left(39)},
      {"40 units fill the field without a terminator", forty, forty},
      {"41 units are cut to 40", forty + QLatin1Char('!'), forty},
  };
  for (const Case& c : cases) {
    TPeddleItem item;
    item.SetTTSLib(QStringLiteral("voice"));
    item.SetDocTitle(c.title);
    EXPECT_EQ(item.DocTitle(), c.readBack) << c.name;
    // TTSLib starts right after DocTitle at byte 120, so a title of 40 or more units must not
    // spill into it.
    EXPECT_EQ(item.TTSLib(), QStringLiteral("voice")) << c.name;  // never overwritten
  }
  // Units behind a terminator keep what the record held.
  TPeddleItem item;
  item.SetDocTitle(forty);
  item.SetDocTitle(QStringLiteral("ab"));
  EXPECT_EQ(item.DocTitle(), QStringLiteral("ab"));
  // After "ab", units 0..1 hold the text and unit 2 the terminator; unit 3, at byte 40 + 3*2 = 46,
  // still holds the low byte of the old '标'.
  EXPECT_EQ(item.data()[40 + 6], forty.at(3).unicode() & 0xFF);
}

TEST(Records, ShortTextsCutAtWholeCharacters) {
  struct Case {
    const char* name;
    QString gender;
    QString readBack;
    int lengthByte;
  };
  // Gender holds at most 8 bytes behind its length byte. 'A男女男女' needs 1 + 4*2 = 9 bytes, and
  // dropping one byte would split the last character, so the whole character goes and 7 bytes
  // stay.
  const Case cases[] = {
      {"male GBK", QStringLiteral("男"), QStringLiteral("男"), 2},
      {"online Male", QStringLiteral("Male"), QStringLiteral("Male"), 4},
      {"online Female", QStringLiteral("Female"), QStringLiteral("Female"), 6},
      {"8 bytes fit", QStringLiteral("男女男女"), QStringLiteral("男女男女"), 8},
      {"a ninth byte would split a character", QStringLiteral("A男女男女"), QStringLiteral("A男女男"), 7},
  };
  for (const Case& c : cases) {
    TSpeechInfo speech;
    speech.SetGender(c.gender);
    EXPECT_EQ(speech.Gender(), c.readBack) << c.name;
    // The length byte counts bytes, not characters.
    EXPECT_EQ(speech.data()[TSpeechInfo::OfsGender], c.lengthByte) << c.name;
  }
}

TEST(Records, ForeignBytesStillRead) {
  TPeddleItem item = filledItem();
  // Reserved fields set by another producer, and a length byte beyond its field.
  item.data()[281] = 7;
  item.data()[300] = 0xAA;
  item.data()[2048] = 0x55;
  // 816 plus OfsGender is the Gender length byte inside the embedded speech record; 200 points far
  // beyond its 8-byte field.
  item.data()[int{TPeddleItem::OfsSpeech} + int{TSpeechInfo::OfsGender}] = 200;
  item.data()[280] = 2;  // only exactly 1 is true
  EXPECT_EQ(item.DocTitle(), QStringLiteral("开业大酬宾"));
  EXPECT_FALSE(item.OnLine());
  EXPECT_EQ(item.Speech().Gender(), QStringLiteral("女"));  // 8 bytes at most, up to the first NUL
  TPeddleItem copy;
  // A round trip through fromBytes must not normalise the foreign bytes in reserved fields,
  // WavFile or the oversized length byte.
  copy.fromBytes(item.toBytes());
  EXPECT_EQ(copy.toBytes(), item.toBytes());  // kept byte for byte
}

TEST(Records, MusicItemWidths) {
  TBGMItem bgm;
  // Caption is cut to 256 characters and Duration to its first 8, so '00:03:05:99' loses ':99'.
  bgm.SetCaption(QString(300, QLatin1Char('c')));
  bgm.SetDuration(QStringLiteral("00:03:05:99"));
  bgm.SetFileName(QStringLiteral("/music/") + QString(400, QLatin1Char('f')));
  EXPECT_EQ(bgm.Caption.size(), 256);
  EXPECT_EQ(bgm.Duration, QStringLiteral("00:03:05"));
  EXPECT_EQ(bgm.FileName.size(), 407);  // a full path is never cut: the file must stay reachable
  // Init empties all three text fields.
  bgm.Init();
  EXPECT_TRUE(bgm.Caption.isEmpty() && bgm.Duration.isEmpty() && bgm.FileName.isEmpty());
}
