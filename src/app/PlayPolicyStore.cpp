#include "app/PlayPolicyStore.h"

#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <limits>

#include "common/FileNames.h"

namespace {

QSettings::Status openStatus(QSettings& settings) {
  settings.sync();
  return settings.status();
}

}  // namespace

QString PlayPolicyStorePath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Orvane/Hawkora.conf");
}

QString PlayPolicyStoreProblem() {
  // Checked before the store is opened at all: opening reads the file, and a FIFO would hold the
  // program; a save replaces the file, and a device or folder under its name must stay.
  const FileStatus status = StatFile(PlayPolicyStorePath());
  switch (status.kind) {
    case FileStatus::Missing: return status.errorNumber == ENOENT ? QString() : FileErrorText(status.errorNumber);
    case FileStatus::Regular: return {};
    case FileStatus::Directory: return FileErrorText(EISDIR);
    case FileStatus::Fifo:
    case FileStatus::Other: return QStringLiteral("not a regular file");
  }
  return {};
}

bool PlayPolicyValueRange(const QString& name, std::int32_t* minimum, std::int32_t* maximum) {
  std::int32_t low = 0;
  std::int32_t high = 0;
  if (name == QLatin1String("DocPlayInterval")) high = 1;
  else if (name == QLatin1String("DocIntervalSec")) high = 43200;
  else if (name == QLatin1String("DocIntervalBGM")) high = 100;
  else if (name == QLatin1String("DocPlayMode")) high = 2;
  else if (name == QLatin1String("FadeIn") || name == QLatin1String("FadeOut") || name == QLatin1String("FadePause")) high = 10000;
  else return false;
  if (minimum != nullptr) *minimum = low;
  if (maximum != nullptr) *maximum = high;
  return true;
}
const QStringList& PlayPolicyValueNames() {
  static const QStringList names{
      QStringLiteral("DocPlayInterval"), QStringLiteral("DocIntervalSec"), QStringLiteral("DocIntervalBGM"),
      QStringLiteral("DocPlayMode"),     QStringLiteral("FadeIn"),         QStringLiteral("FadeOut"),
      QStringLiteral("FadePause")};
  return names;
}

std::optional<std::int32_t> ParsePolicyInt32(const QString& text) {
  bool ok = false;
  const qlonglong value = text.trimmed().toLongLong(&ok, 10);
  if (!ok || value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

bool SetPlayPolicyValue(TPlayPolicySetup& policy, const QString& name, std::int32_t value) {
  const auto low8 = [](std::int32_t v) { return static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) & 0xFFu); };
  if (name == QLatin1String("DocPlayInterval")) {
    policy.DocTimeInterval = value != 0;
  } else if (name == QLatin1String("DocIntervalSec")) {
    policy.DocIntervalSec = value;
  } else if (name == QLatin1String("DocIntervalBGM")) {
    policy.DocIntervalBGM = low8(value);
  } else if (name == QLatin1String("DocPlayMode")) {
    policy.DocPlayMode = low8(value);
  } else if (name == QLatin1String("FadeIn")) {
    policy.FadeIn = value;
  } else if (name == QLatin1String("FadeOut")) {
    policy.FadeOut = value;
  } else if (name == QLatin1String("FadePause")) {
    policy.FadePause = value;
  } else {
    return false;
  }
  return true;
}

std::int32_t PlayPolicyValue(const TPlayPolicySetup& policy, const QString& name) {
  if (name == QLatin1String("DocPlayInterval")) return policy.DocTimeInterval ? 1 : 0;
  if (name == QLatin1String("DocIntervalSec")) return policy.DocIntervalSec;
  if (name == QLatin1String("DocIntervalBGM")) return policy.DocIntervalBGM;
  if (name == QLatin1String("DocPlayMode")) return policy.DocPlayMode;
  if (name == QLatin1String("FadeIn")) return policy.FadeIn;
  if (name == QLatin1String("FadeOut")) return policy.FadeOut;
  if (name == QLatin1String("FadePause")) return policy.FadePause;
  return 0;
}

bool Load_Play_Policy(TPlayPolicySetup& policy) {
  if (!PlayPolicyStoreProblem().isEmpty()) return false;
  QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Hawkora"));
  if (openStatus(settings) != QSettings::NoError) return false;
  const TPlayPolicySetup defaults;
  bool wroteDefault = false;
  for (const QString& name : PlayPolicyValueNames()) {
    const QVariant stored = settings.value(name);
    const std::optional<std::int32_t> value =
        stored.isValid() ? ParsePolicyInt32(stored.toString()) : std::nullopt;
    if (value) {
      SetPlayPolicyValue(policy, name, *value);
    } else {
      const std::int32_t fallback = PlayPolicyValue(defaults, name);
      settings.setValue(name, fallback);
      SetPlayPolicyValue(policy, name, fallback);
      wroteDefault = true;
    }
  }
  if (!wroteDefault) return true;
  settings.sync();
  return settings.status() == QSettings::NoError;
}

bool Save_Play_Policy(const TPlayPolicySetup& policy) {
  if (!PlayPolicyStoreProblem().isEmpty()) return false;
  QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Hawkora"));
  if (openStatus(settings) != QSettings::NoError) return false;
  // Only what differs is set: a store that already holds the policy is left untouched.
  bool changed = false;
  for (const QString& name : PlayPolicyValueNames()) {
    const std::int32_t value = PlayPolicyValue(policy, name);
    const QVariant stored = settings.value(name);
    if (stored.isValid() && ParsePolicyInt32(stored.toString()) == value) continue;
    settings.setValue(name, value);
    changed = true;
  }
  if (!changed) return true;
  settings.sync();
  return settings.status() == QSettings::NoError;
}
