// brondavox-cli tag FILE... : tags each file with its start and end points as the music library
// does. brondavox-cli tag --show FILE : prints the items of the file's APEv2 tag.

#include "apetag/APEv2Tag.h"
#include "audio/AudioSystem.h"
#include "audio/BAudioEngine.h"
#include "common/Clock.h"
#include "cli/CliSupport.h"
#include "music/StartEndTags.h"

namespace {

using bvx::cli::printError;
using bvx::cli::printRecord;

// One item as "NAME=value"; several values of one item stay apart as "\0", binary items show
// their size only.
QString itemLine(const TAPEv2Frame& frame) {
  const QString value = frame.IsBinary()
                            ? QStringLiteral("[binary, %1 bytes]").arg(frame.Value.size())
                            : bvx::cli::escapeField(frame.Text()).replace(QChar(0), QStringLiteral("\\0"));
  return bvx::cli::escapeField(QString::fromLatin1(frame.Name)) + QLatin1Char('=') + value;
}

int showTag(const QString& file) {
  TAPEv2Tag tag;
  const int result = tag.LoadFromFile(file);
  if (result != APE_OK) {
    const QString reason = tag.LastError().isEmpty() ? TAPEv2Tag::ResultText(result) : tag.LastError();
    printError(bvx::cli::escapeField(file) + QStringLiteral(": ") + reason);
    return 1;
  }
  for (const TAPEv2Frame& frame : tag.Frames()) bvx::cli::printLine(itemLine(frame));
  return 0;
}

int tagFiles(const QStringList& files) {
  // The probing engine only opens and measures files; it never sounds, so it needs no sound
  // server.
  bvx::audio::OutputChoice choice;
  choice.kind = bvx::audio::OutputKind::Null;
  bvx::audio::AudioSystem audio(RealClock(), choice);
  TBAudioEngine player(nullptr, audio);
  player.SetName(QStringLiteral("PLAYER_INFO"));
  QString lastError;
  player.OnError = [&lastError](TBAudioEngine*, int, const QString& text, const QString&) { lastError = text; };
  player.Init_Player(1, 3);

  int failures = 0;
  for (const QString& file : files) {
    lastError.clear();
    QString reason;
    const TTagOutcome outcome = Tag_Music_File(player, file, QString(), &reason);
    bool failed = true;
    switch (outcome) {
      case TTagOutcome::OpenFailed:
        reason = lastError.isEmpty() ? QStringLiteral("cannot be opened") : lastError;
        break;
      case TTagOutcome::Missing:
      case TTagOutcome::WriteFailed:
      case TTagOutcome::Outside:
      case TTagOutcome::Changed:
        // The cause as the file system gave it: "is a directory", "no space left", "in use"...
        if (reason.isEmpty()) reason = QStringLiteral("cannot be written");
        break;
      case TTagOutcome::Tagged:
      case TTagOutcome::Appended:
      case TTagOutcome::AlreadyTagged: failed = false; break;
    }
    if (failed) {
      ++failures;
      printRecord({file, QStringLiteral("error"), reason});
      continue;
    }
    TAPEv2Tag tag;
    tag.LoadFromFile(file);
    printRecord({file, TagOutcomeName(outcome), tag.ReadFrameByNameAsText(SponitItemName()),
                 tag.ReadFrameByNameAsText(EponitItemName()), tag.ReadFrameByNameAsText(LengthItemName())});
  }
  return failures == 0 ? 0 : 1;
}

int runTag(const QStringList& args) {
  if (!args.isEmpty() && args.first() == QLatin1String("--show")) {
    if (args.size() != 2) {
      printError(QStringLiteral("usage: tag --show FILE"));
      return 2;
    }
    return showTag(args.at(1));
  }
  if (args.isEmpty()) {
    printError(QStringLiteral("usage: tag FILE... | tag --show FILE"));
    return 2;
  }
  return tagFiles(args);
}

}  // namespace

BRONDAVOX_CLI_COMMAND(tag, "tag FILE... | tag --show FILE",
                      "tags each file with its start and end points as the music library does "
                      "(prints path, outcome, SPONIT, EPONIT, LENGTH; or path, error, reason) / "
                      "prints NAME=value for each item of the file's APEv2 tag",
                      runTag)
