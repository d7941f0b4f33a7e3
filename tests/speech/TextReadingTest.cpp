// How a text reaches the local engine: numbers read as an announcer says them, the pronunciation
// table, full-width characters, the SAPI markup translated to SSML, and Traditional characters for
// Cantonese. No engine runs here.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "TestSupport.h"
#include "log/MyLog.h"
#include "speech/ChineseReading.h"
#include "speech/SapiMarkup.h"
#include "speech/TraditionalChinese.h"

using namespace bvx::speech;

namespace {

// A case row: a name for SCOPED_TRACE, plus input and expected text as UTF-16 literals, so the
// Chinese strings do not depend on the source file's narrow encoding.
struct TextCase {
  const char* name;
  const char16_t* input;
  const char16_t* expected;
};

}  // namespace

TEST(ChineseReading, NumbersAsAnAnnouncerSaysThem) {
  // The cases pin several rules. A year is read digit by digit. A dash or slash date is read as a
  // date only with a valid month; month 13 falls back to plain numbers with the dashes kept. Phone
  // numbers are read digit by digit with 幺 for 1. A lone 2 before a measure word becomes 两, but 20
  // does not. Leading zeros are read one by one.
  const TextCase cases[] = {
      {"year digit by digit", u"2024年", u"二零二四年"},
      {"expanded date", u"2018年8月10日", u"二零一八年八月十日"},
      {"date with dashes", u"2024-05-01开业", u"二零二四年五月一日开业"},
      {"date with slashes", u"2024/12/31", u"二零二四年十二月三十一日"},
      {"not a date: month 13", u"2024-13-01", u"二千零二十四-十三-零一"},
      {"time with a one-digit minute", u"9点过5分", u"九点过五分"},
      {"time with two digits", u"15点30分", u"十五点三十分"},
      {"clock time", u"营业时间9:05", u"营业时间九点零五分"},
      {"clock time on the hour", u"18:00关门", u"十八点整关门"},
      {"full-width colon", u"21：30", u"二十一点三十分"},
      {"percentage", u"优惠15%", u"优惠百分之十五"},
      {"decimal percentage", u"12.5%", u"百分之十二点五"},
      {"full-width percent sign", u"50％", u"百分之五十"},
      {"discount with a decimal", u"全场8.5折", u"全场八五折"},
      {"whole discount", u"8折", u"八折"},
      {"price with yuan sign", u"只要¥19.90", u"只要十九元九角"},
      {"price with fen", u"¥19.99", u"十九元九角九分"},
      {"price with fen only", u"¥8.06", u"八元零六分"},
      {"price under one yuan", u"¥0.50", u"五角"},
      {"full-width yuan sign", u"￥100", u"一百元"},
      {"price with 元", u"19.90元", u"十九元九角"},
      {"whole yuan", u"99元", u"九十九元"},
      {"mobile phone", u"电话13812345678", u"电话幺三八幺二三四五六七八"},
      {"mobile phone with dashes", u"138-1234-5678", u"幺三八 幺二三四 五六七八"},
      {"landline", u"010-87654321", u"零幺零 八七六五四三二幺"},
      {"eight digits", u"88886666", u"八八八八六六六六"},
      {"two of something", u"买2件", u"买两件"},
      {"twenty is not two", u"20件", u"二十件"},
      {"ten", u"10", u"十"},
      {"teens", u"第15名", u"第十五名"},
      {"hundreds with a zero", u"105", u"一百零五"},
      {"thousands with zeros", u"1005", u"一千零五"},
      {"ten thousands", u"120000", u"十二万"},
      {"ten thousand and ten", u"100010", u"十万零一十"},
      {"decimal", u"3.14", u"三点一四"},
      {"leading zero", u"007", u"零零七"},
      {"zero", u"0", u"零"},
      {"no digits unchanged", u"欢迎光临，ABC！", u"欢迎光临，ABC！"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the Mandarin style; the Cantonese difference is checked separately below.
    EXPECT_EQ(NormalizeForReading(QString::fromUtf16(c.input), ReadingStyle::Mandarin), QString::fromUtf16(c.expected));
  }
  // A gap of zeros inside a large number is spoken as a single 零 after the 亿 unit.
  EXPECT_EQ(ChineseNumber(QStringLiteral("100000001")), QStringLiteral("一亿零一"));
  // A 13-digit number is not read with units at all; it comes out digit by digit.
  EXPECT_EQ(ChineseNumber(QStringLiteral("1000000000000")), QStringLiteral("一零零零零零零零零零零零零"));
  // Cantonese has no 幺 in phone numbers.
  EXPECT_EQ(NormalizeForReading(QStringLiteral("13812345678"), ReadingStyle::Cantonese),
            QStringLiteral("一三八一二三四五六七八"));
}

TEST(ChineseReading, FullWidthDigitsAndLettersBecomeAscii) {
  // Full-width digits, Latin letters and the ideographic space U+3000 become ASCII. Full-width
  // punctuation such as the comma, full stop and brackets stays as it is.
  EXPECT_EQ(ToHalfWidth(QStringLiteral("０１９ＡＺａｚ\u3000，。！（）")), QStringLiteral("019AZaz ，。！（）"));
}

TEST(ChineseReading, PronunciationTableFromTheOperatorsFile) {
  // The log writes into a temporary folder, and the callback collects each line so the test can
  // count the loader's reports.
  TMyLog log({}, {}, bvx::test::makeTempDir(QStringLiteral("log")));
  QStringList lines;
  log.SetOnNewLogAdd([&](const QString& line, TLogType) { lines.append(line); });
  // The loader reports through the application log installed here. It is reset to nullptr at the
  // end because this log is a local that would otherwise dangle.
  SetAppLog(&log);
  const QString dir = bvx::test::makeTempDir(QStringLiteral("pron"));
  const QString path = dir + QStringLiteral("/Pronunciation.txt");
  // The file opens with a UTF-8 byte order mark and a # comment line; neither becomes an entry nor
  // a report.
  QByteArray content = "\xEF\xBB\xBF# words the voice misreads\n";
  content += QStringLiteral("长大\tzhang3da4\n").toUtf8();
  content += QStringLiteral("银行\tYIN2 HANG2\r\n").toUtf8();  // replaces the built-in entry
  content += QStringLiteral("没有制表符 zhang3\n").toUtf8();
  content += QStringLiteral("\tzhang3\n").toUtf8();
  content += QStringLiteral("拼音\tpinyin\n").toUtf8();
  content += "\xB3\xA4\xB4\xF3\tzhang3da4\n";  // GBK, not UTF-8
  content += "\n";
  ASSERT_TRUE(bvx::test::writeFileBytes(path, content));

  const TPronunciationTable table = TPronunciationTable::LoadWithFile(path);
  // Only one entry is added: 长大 is new, while 银行 replaces a built-in entry, and every other line
  // is rejected.
  EXPECT_EQ(table.Count(), TPronunciationTable::Defaults().Count() + 1);
  // Each matched word is replaced by its reading with a space on each side, so 银行 becomes "
  // yin2hang2 ". A reading given in capitals with a space inside is lowered and joined, so "YIN2
  // HANG2" becomes "yin2hang2".
  EXPECT_EQ(table.Apply(QStringLiteral("孩子长大了去银行")), QStringLiteral("孩子 zhang3da4 了去 yin2hang2 "));
  // The longer word wins where two start at one place.
  EXPECT_EQ(table.Apply(QStringLiteral("银行长")), QStringLiteral(" yin2hang2 长"));

  int skipped = 0;
  for (const QString& line : lines)
    if (line.contains(QStringLiteral("读音表第"))) ++skipped;
  // Four lines are reported with a message containing 读音表第: the line without a tab, the one with
  // an empty word, the 拼音 line, and the non-UTF-8 line. The blank line is not reported.
  EXPECT_EQ(skipped, 4);

  // A folder under the name is reported, not read; a missing file is no error.
  const auto before = lines.size();
  // A directory under the file's name still yields just the defaults, and it adds exactly one log
  // line.
  EXPECT_EQ(TPronunciationTable::LoadWithFile(dir).Count(), TPronunciationTable::Defaults().Count());
  EXPECT_EQ(lines.size(), before + 1);
  // A missing file also yields the defaults, but the line count stays the same, so nothing is
  // logged for it.
  EXPECT_EQ(TPronunciationTable::LoadWithFile(dir + QStringLiteral("/none.txt")).Count(),
            TPronunciationTable::Defaults().Count());
  EXPECT_EQ(lines.size(), before + 1);
  SetAppLog(nullptr);
}

TEST(SapiMarkup, UpperCasedSapiTagsBecomeLowerCaseSsml) {
  // Numbers in the cases trace the mappings. Absolute pitch is 50 + 3 × value, clamped: 10 gives
  // 80, -10 gives 20, 0 gives 50, and 99 is clamped to 80. Relative pitch moves 6% per step: -5
  // gives -30% and 1 gives +6%. Absolute speed 10 gives 300%, and relative speed -10 gives 33%.
  const TextCase cases[] = {
      {"pitch absmiddle", u"<PITCH ABSMIDDLE=\"10\">A</PITCH>", u"<prosody pitch=\"80\">A</prosody>"},
      {"negative absolute pitch", u"<pitch absmiddle=\"-10\">A</pitch>", u"<prosody pitch=\"20\">A</prosody>"},
      {"relative pitch", u"<PITCH MIDDLE=\"-5\">A</PITCH>", u"<prosody pitch=\"-30%\">A</prosody>"},
      {"absolute speed", u"<RATE ABSSPEED=\"10\">A</RATE>", u"<prosody rate=\"300%\">A</prosody>"},
      {"relative speed", u"<Rate Speed='-10'>A</Rate>", u"<prosody rate=\"33%\">A</prosody>"},
      {"volume", u"<VOLUME LEVEL=\"50\">A</VOLUME>", u"<prosody volume=\"50\">A</prosody>"},
      {"silence", u"A<SILENCE MSEC=\"500\"/>B", u"A<break time=\"500ms\"/>B"},
      {"emphasis", u"<EMPH>A</EMPH>", u"<emphasis>A</emphasis>"},
      {"spell", u"<SPELL>VIP</SPELL>", u"<say-as interpret-as=\"characters\">VIP</say-as>"},
      {"other tags dropped, text kept", u"<VOICE REQUIRED=\"GENDER=FEMALE\">A</VOICE><BOOKMARK MARK=\"X\"/>B", u"AB"},
      {"xml declaration and comment dropped", u"<?XML VERSION=\"1.0\"?><!-- NOTE -->A", u"A"},
      {"bare ampersand", u"A & B", u"A &amp; B"},
      {"bare less-than", u"A < 5 B", u"A &lt; 5 B"},
      {"less-than before a digit", u"<100元>", u"&lt;100元&gt;"},
      {"unclosed tag is text", u"A <PITCH ABSMIDDLE=\"5\" B", u"A &lt;PITCH ABSMIDDLE=\"5\" B"},
      {"entities decoded and escaped again", u"&AMP;&lt;&#20013;&#x6587;", u"&amp;&lt;中文"},
      {"unknown entity is text", u"&NBSP;", u"&amp;NBSP;"},
      {"unclosed element closed at the end", u"<EMPH>A", u"<emphasis>A</emphasis>"},
      {"stray closing tag dropped", u"A</PITCH>B", u"AB"},
      {"closing an outer element closes the inner", u"<PITCH MIDDLE=\"1\"><EMPH>A</PITCH>B",
       u"<prosody pitch=\"+6%\"><emphasis>A</emphasis></prosody>B"},
      {"self-closed pitch holds to the end", u"<PITCH ABSMIDDLE=\"0\"/>A", u"<prosody pitch=\"50\">A</prosody>"},
      {"out of range clamped", u"<PITCH ABSMIDDLE=\"99\">A</PITCH>", u"<prosody pitch=\"80\">A</prosody>"},
      {"value that is no number", u"<PITCH ABSMIDDLE=\"HIGH\">A</PITCH>", u"A"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // SapiToSsml is called with its default arguments: no base rate and no reading callback.
    EXPECT_EQ(SapiToSsml(QString::fromUtf16(c.input)), QString::fromUtf16(c.expected));
  }
}

TEST(SapiMarkup, DocumentPitchWrapAndTextReading) {
  // WrapInPitchMarkup writes lowercase SAPI markup, not SSML, so the result still goes through
  // SapiToSsml like any other document text.
  EXPECT_EQ(WrapInPitchMarkup(QStringLiteral("A"), -10), QStringLiteral("<pitch absmiddle=\"-10\">A</pitch>"));
  EXPECT_EQ(WrapInPitchMarkup(QStringLiteral("A"), 10), QStringLiteral("<pitch absmiddle=\"10\">A</pitch>"));
  // An absolute speed is a factor of the rate the engine already speaks at.
  EXPECT_EQ(SapiToSsml(QStringLiteral("<RATE ABSSPEED=\"5\">A</RATE>"), 5),
            QStringLiteral("<prosody rate=\"100%\">A</prosody>"));
  // Only the text between tags is read; the reading's own "<" is escaped.
  const auto read = [](const QString& run) -> QString {
    // The "<" added here shows that the callback's output is escaped after the callback runs, so
    // it cannot inject markup.
    return NormalizeForReading(run, ReadingStyle::Mandarin) + QStringLiteral("<");
  };
  // The callback reads only the text run "2024年"; the tag itself is translated, and absolute pitch
  // 5 becomes 65 (50 + 3 × 5).
  EXPECT_EQ(SapiToSsml(QStringLiteral("<PITCH ABSMIDDLE=\"5\">2024年</PITCH>"), 0, read),
            QStringLiteral("<prosody pitch=\"65\">二零二四年&lt;</prosody>"));
}

TEST(TraditionalChinese, CantoneseTextInHongKongForms) {
  QString error;
  // Conversion depends on data that may be unavailable, so availability is asserted first and any
  // error text is printed.
  ASSERT_TRUE(TraditionalChineseAvailable(&error)) << error.toStdString();
  // The full-width digits become ASCII while the full-width percent sign stays, the same way
  // ToHalfWidth treats punctuation.
  EXPECT_EQ(To_Traditional_Chinese(QStringLiteral("欢迎光临，全场优惠１０％")),
            QStringLiteral("歡迎光臨，全場優惠10％"));
  // Markup is ASCII and passes unchanged.
  EXPECT_EQ(To_Traditional_Chinese(QStringLiteral("<prosody pitch=\"50\">广东</prosody>")),
            QStringLiteral("<prosody pitch=\"50\">廣東</prosody>"));
  // Empty input gives empty output, with no failure.
  EXPECT_EQ(To_Traditional_Chinese(QString()), QString());
}
