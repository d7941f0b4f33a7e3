#include "app/ExitPassword.h"

#include <QByteArray>
#include <QSettings>

#include <sodium.h>

#include <cstring>

#include "app/PlayPolicyStore.h"

namespace {

bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The text's UTF-8 bytes, wiped when the holder goes, so no copy of a typed password lingers
// in freed memory.
class TSecretBytes {
 public:
  explicit TSecretBytes(const QString& text) : FBytes(text.toUtf8()) {}
  ~TSecretBytes() {
    if (!FBytes.isEmpty()) sodium_memzero(FBytes.data(), static_cast<size_t>(FBytes.size()));
  }
  TSecretBytes(const TSecretBytes&) = delete;
  TSecretBytes& operator=(const TSecretBytes&) = delete;
  const char* data() const { return FBytes.constData(); }
  unsigned long long size() const { return static_cast<unsigned long long>(FBytes.size()); }

 private:
  QByteArray FBytes;
};

void setError(QString* error, const QString& text) {
  if (error != nullptr) *error = text;
}

QString storeProblemText(const QString& problem) {
  return QStringLiteral("the settings store %1 cannot be used: %2").arg(PlayPolicyStorePath(), problem);
}

}  // namespace

QString ExitPasswordValueName() { return QStringLiteral("ExitPasswordHash"); }

bool ExitPasswordMatches(const QString& typed) {
  // Same care as the play policy: a FIFO or a folder under the store's name is never opened.
  if (!PlayPolicyStoreProblem().isEmpty()) return false;
  QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Hawkora"));
  settings.sync();
  if (settings.status() != QSettings::NoError) return false;
  const QVariant stored = settings.value(ExitPasswordValueName());
  const QByteArray hash = stored.isValid() ? stored.toString().toLatin1() : QByteArray();
  if (hash.isEmpty()) return typed.isEmpty();
  if (!sodiumReady() || hash.size() >= static_cast<qsizetype>(crypto_pwhash_STRBYTES)) return false;
  char hashText[crypto_pwhash_STRBYTES] = {};
  std::memcpy(hashText, hash.constData(), static_cast<size_t>(hash.size()));
  const TSecretBytes secret(typed);
  return crypto_pwhash_str_verify(hashText, secret.data(), secret.size()) == 0;
}

bool StoreExitPassword(const QString& password, QString* error) {
  const QString problem = PlayPolicyStoreProblem();
  if (!problem.isEmpty()) {
    setError(error, storeProblemText(problem));
    return false;
  }
  QString hash;
  if (!password.isEmpty()) {
    if (!sodiumReady()) {
      setError(error, QStringLiteral("the password library could not be started"));
      return false;
    }
    char hashText[crypto_pwhash_STRBYTES] = {};
    const TSecretBytes secret(password);
    if (crypto_pwhash_str(hashText, secret.data(), secret.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
      setError(error, QStringLiteral("not enough memory to hash the password"));
      return false;
    }
    hash = QString::fromLatin1(hashText);
  }
  QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Hawkora"));
  settings.sync();
  if (settings.status() != QSettings::NoError) {
    setError(error, storeProblemText(QStringLiteral("it cannot be read")));
    return false;
  }
  if (hash.isEmpty()) settings.remove(ExitPasswordValueName());
  else settings.setValue(ExitPasswordValueName(), hash);
  settings.sync();
  if (settings.status() != QSettings::NoError) {
    setError(error, storeProblemText(QStringLiteral("it cannot be written")));
    return false;
  }
  return true;
}
