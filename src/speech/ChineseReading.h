#pragma once
// How the local Chinese voices read a shop's text: full-width characters made plain, numbers
// turned into the words an announcer says (years and phone numbers digit by digit, dates, times,
// percentages, prices and discounts), and the operator's pronunciation table for words the
// Mandarin voice reads wrong. Any thread.

#include <QList>
#include <QPair>
#include <QString>

namespace bvx::speech {

// Full-width digits and letters (U+FF10-FF19, U+FF21-FF3A, U+FF41-FF5A) and the ideographic space
// (U+3000) to ASCII. The Mandarin voice drops full-width digits and letters; CJK punctuation stays,
// it carries the pauses.
QString ToHalfWidth(const QString& text);

enum class ReadingStyle { Mandarin, Cantonese };

// A whole number in words: 0 -> 零, 10 -> 十, 1005 -> 一千零五, 120000 -> 十二万. `digits` holds
// ASCII digits only; a number of more than 12 digits is read digit by digit.
QString ChineseNumber(const QString& digits);
// Each digit in words (零一二...); with `yaoForOne` the 1 of a Mandarin phone number is 幺.
QString ChineseDigits(const QString& digits, bool yaoForOne = false);

// The numbers of `text` in the words the voice should say (see above). Text without digits comes
// back unchanged.
QString NormalizeForReading(const QString& text, ReadingStyle style);

// Words and their tone-numbered pinyin ("银行" -> "yin2hang2"), for the Mandarin voice.
class TPronunciationTable {
 public:
  // A few words the Mandarin voice is known to misread.
  static TPronunciationTable Defaults();
  // The defaults, then the lines of the operator's file ("word<TAB>pinyin", UTF-8, "#" starts a
  // comment, blank lines allowed); a later entry for a word replaces an earlier one. A line that is
  // damaged (no tab, an empty word, pinyin without tone numbers, bytes that are not UTF-8) is
  // skipped with a log line. A missing file adds nothing; a file that cannot be read is logged.
  static TPronunciationTable LoadWithFile(const QString& path);

  // Adds or replaces an entry; false (and nothing changes) when the word is empty or the pinyin is
  // not tone-numbered syllables.
  bool Add(const QString& word, const QString& pinyin);
  int Count() const { return static_cast<int>(FEntries.size()); }
  // Replaces each listed word by its pinyin, the longest word first where two start at one place.
  QString Apply(const QString& text) const;

 private:
  QList<QPair<QString, QString>> FEntries;
};

// The name of the operator's pronunciation file in the program home.
QString PronunciationFileName();  // "Pronunciation.txt"

}  // namespace bvx::speech
