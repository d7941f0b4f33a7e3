/*
 * Tests the exit password, kept as a hash in the same QSettings store as the play policy. It
 * checks which typed texts match with and without a stored password. It checks that only a salted
 * argon2id hash reaches the file, and that policy saves and password saves leave each other's
 * values alone. It checks that a damaged stored value, or a FIFO under the store's name, lets no
 * text through.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

#include <sys/stat.h>

#include <functional>

#include "TestSupport.h"
#include "app/ExitPassword.h"
#include "app/PlayPolicyStore.h"
#include "common/FileNames.h"

namespace {

void clearStore() {
  QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Hawkora"));
  // sync puts the emptied store on disk before the code under test reads it.
  settings.clear();
  settings.sync();
}

QString storedHash() {
  return QSettings(QStringLiteral("Orvane"), QStringLiteral("Hawkora")).value(ExitPasswordValueName()).toString();
}

}  // namespace

TEST(ExitPassword, WhatMatches) {
  clearStore();
  struct Case {
    const char* name;
    QString typed;
    bool matches;
  };
  // Nothing stored: only the empty text lets the program end.
  for (const Case& c : {Case{"empty", QString(), true}, Case{"anything", QStringLiteral("x"), false},
                        Case{"space", QStringLiteral(" "), false}}) {
    EXPECT_EQ(ExitPasswordMatches(c.typed), c.matches) << "no password: " << c.name;
  }

  const QString password = QStringLiteral("店长 Secret9");
  QString error;
  ASSERT_TRUE(StoreExitPassword(password, &error)) << error.toStdString();
  // Matching is exact: a different case, a prefix or a trailing space all fail.
  const Case cases[] = {
      {"the password", password, true},
      {"empty", QString(), false},
      {"other case", QStringLiteral("店长 secret9"), false},
      {"prefix", QStringLiteral("店长 Secret"), false},
      {"longer", password + QLatin1Char(' '), false},
      {"the cancelled result's kind of text", QStringLiteral("7$3#9!0%1^8&2*6(4)5@_+=?"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(ExitPasswordMatches(c.typed), c.matches) << c.name;

  // An empty password clears it: back to "no password".
  ASSERT_TRUE(StoreExitPassword(QString()));
  EXPECT_TRUE(ExitPasswordMatches(QString()));
  EXPECT_FALSE(ExitPasswordMatches(password));
  EXPECT_FALSE(QSettings(QStringLiteral("Orvane"), QStringLiteral("Hawkora")).contains(ExitPasswordValueName()));
}

TEST(ExitPassword, OnlyASaltedHashIsStoredBesideThePolicy) {
  clearStore();
  TPlayPolicySetup policy;
  policy.Init();
  policy.FadeIn = 1234;
  // The policy is saved first, so the file already holds other values when the hash is added.
  ASSERT_TRUE(Save_Play_Policy(policy));
  const QString password = QStringLiteral("hunter2-口令");
  ASSERT_TRUE(StoreExitPassword(password));
  const QString first = storedHash();
  EXPECT_TRUE(first.startsWith(QStringLiteral("$argon2id$"))) << first.toStdString();
  const QByteArray file = bvx::test::readFileBytes(PlayPolicyStorePath());
  // Neither the ASCII part nor the whole UTF-8 password may appear anywhere in the file.
  EXPECT_FALSE(file.contains("hunter2"));
  EXPECT_FALSE(file.contains(password.toUtf8()));
  // A fresh salt every time: the same password never gives the same text.
  ASSERT_TRUE(StoreExitPassword(password));
  EXPECT_NE(storedHash(), first);
  EXPECT_TRUE(ExitPasswordMatches(password));
  // The policy's values are untouched by the password, and the password by the policy.
  TPlayPolicySetup loaded;
  loaded.Init();
  ASSERT_TRUE(Load_Play_Policy(loaded));
  EXPECT_EQ(loaded.FadeIn, 1234);
  policy.FadeOut = 99;
  // Saving the policy after the password must keep the password.
  ASSERT_TRUE(Save_Play_Policy(policy));
  EXPECT_TRUE(ExitPasswordMatches(password));
}

TEST(ExitPassword, AStoreThatCannotBeTrustedLetsNobodyOutAndTakesNothing) {
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"stored value is no hash",
       [] { QSettings(QStringLiteral("Orvane"), QStringLiteral("Hawkora")).setValue(ExitPasswordValueName(), QStringLiteral("plain")); }},
      {"stored hash cut short",
       [] {
         ASSERT_TRUE(StoreExitPassword(QStringLiteral("pw")));
         QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Hawkora"));
         // Cutting the hash to 40 characters keeps its prefix but loses the rest.
         settings.setValue(ExitPasswordValueName(), settings.value(ExitPasswordValueName()).toString().left(40));
       }},
      {"stored value far too long",
       [] {
         QSettings(QStringLiteral("Orvane"), QStringLiteral("Hawkora"))
             .setValue(ExitPasswordValueName(), QString(QStringLiteral("$argon2id$") + QString(500, QLatin1Char('a'))));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearStore();
    c.damage();
    // A damaged value must not count as "no password", so even the empty text is refused.
    for (const QString& typed : {QString(), QStringLiteral("pw"), QStringLiteral("plain")}) {
      EXPECT_FALSE(ExitPasswordMatches(typed)) << typed.toStdString();
    }
    // Setting a new password repairs it.
    ASSERT_TRUE(StoreExitPassword(QStringLiteral("new")));
    EXPECT_TRUE(ExitPasswordMatches(QStringLiteral("new")));
  }

  // A FIFO under the store's name is never opened nor replaced.
  const QString store = PlayPolicyStorePath();
  // The store is removed and a FIFO made under its name.
  QFile::remove(store);
  ASSERT_EQ(::mkfifo(EncodeFileName(store).constData(), 0600), 0);
  EXPECT_FALSE(ExitPasswordMatches(QString()));
  QString error;
  // Both setting and clearing fail with an error naming the file kind, and the FIFO is still there
  // afterwards.
  EXPECT_FALSE(StoreExitPassword(QStringLiteral("x"), &error));
  EXPECT_TRUE(error.contains(QStringLiteral("not a regular file"))) << error.toStdString();
  EXPECT_FALSE(StoreExitPassword(QString(), &error));
  EXPECT_EQ(StatFile(store).kind, FileStatus::Fifo);
  // The FIFO is removed so later tests get a regular store again.
  QFile::remove(store);
}
