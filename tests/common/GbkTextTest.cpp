#include <gtest/gtest.h>

#include "common/GbkText.h"

TEST(GbkText, KnownCharactersAndReplacement) {
  struct Case {
    const char* name;
    QString text;
    QByteArray gbk;
  };
  const Case cases[] = {
      {"male", QStringLiteral("男"), QByteArray("\xC4\xD0")},
      {"female", QStringLiteral("女"), QByteArray("\xC5\xAE")},
      {"ascii", QStringLiteral("Male"), QByteArray("Male")},
      {"mixed", QStringLiteral("国语A"), QByteArray("\xB9\xFA\xD3\xEF" "A")},
      {"outside GBK becomes ?", QStringLiteral("a😀b"), QByteArray("a?b")},
      {"empty", QString(), QByteArray()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToGbk(c.text), c.gbk) << c.name;
    if (!c.text.contains(QStringLiteral("😀"))) {
      EXPECT_EQ(FromGbk(c.gbk), c.text) << c.name;
    }
  }
}

TEST(GbkText, BrokenBytesDecodeToReplacementCharacters) {
  const QString text = FromGbk(QByteArray("A\xFF" "B"));
  EXPECT_TRUE(text.startsWith(QLatin1Char('A')));
  EXPECT_TRUE(text.endsWith(QLatin1Char('B')));
  EXPECT_TRUE(text.contains(QChar(0xFFFD)));
}

TEST(GbkText, CutStepsBackToAWholeCharacter) {
  const QByteArray gbk = ToGbk(QStringLiteral("国语A"));  // 2 + 2 + 1 bytes
  struct Case {
    int maxBytes;
    QByteArray expected;
  };
  const Case cases[] = {
      {0, QByteArray()},
      {1, QByteArray()},
      {2, gbk.left(2)},
      {3, gbk.left(2)},
      {4, gbk.left(4)},
      {5, gbk},
      {9, gbk},
  };
  for (const Case& c : cases) EXPECT_EQ(CutGbk(gbk, c.maxBytes), c.expected) << c.maxBytes;
  // An ASCII byte after a lead byte is still read as one two-byte character.
  EXPECT_EQ(CutGbk(QByteArray("a\x81" "bc"), 2), QByteArray("a"));
}
