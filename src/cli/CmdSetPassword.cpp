// brondavox-cli set-password: the exit password from one line of standard input.

#include <QStringDecoder>

#include <cerrno>
#include <cstdio>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "app/ExitPassword.h"
#include "cli/CliSupport.h"
#include "common/FileNames.h"

namespace {

// The password box takes at most this many characters; a longer password could never be typed.
constexpr int kMaxPasswordChars = 255;
// A line longer than this is no password at all; reading stops there.
constexpr qsizetype kMaxLineBytes = 64 * 1024;

enum class TReadResult { Line, NoLine, TooLong, Failed };

// Reads up to the first newline (not included) or the end of input, byte by byte, so nothing
// past the line is taken from a shared input.
TReadResult readLine(QByteArray* line, int* errorNumber) {
  bool any = false;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      *errorNumber = errno;
      return TReadResult::Failed;
    }
    if (n == 0) return any ? TReadResult::Line : TReadResult::NoLine;
    any = true;
    if (c == '\n') break;
    if (line->size() >= kMaxLineBytes) return TReadResult::TooLong;
    line->append(c);
  }
  if (line->endsWith('\r')) line->chop(1);
  return TReadResult::Line;
}

// Echo off while a person types at a terminal; restored on every path out.
class TNoEcho {
 public:
  TNoEcho() {
    if (::isatty(STDIN_FILENO) == 0 || ::tcgetattr(STDIN_FILENO, &FSaved) != 0) return;
    termios quiet = FSaved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    FActive = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~TNoEcho() {
    if (!FActive) return;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &FSaved);
    std::fputc('\n', stderr);
  }
  TNoEcho(const TNoEcho&) = delete;
  TNoEcho& operator=(const TNoEcho&) = delete;
  bool active() const { return FActive; }

 private:
  termios FSaved{};
  bool FActive = false;
};

void wipe(QByteArray& bytes) {
  if (!bytes.isEmpty()) ::explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
}
void wipe(QString& text) {
  if (!text.isEmpty()) ::explicit_bzero(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
}

int runSetPassword(const QStringList& args) {
  if (!args.isEmpty()) {
    bvx::cli::printError(QStringLiteral("usage: set-password (the new password is one line of standard input)"));
    return 2;
  }
  QByteArray line;
  int errorNumber = 0;
  TReadResult result = TReadResult::Failed;
  {
    TNoEcho noEcho;
    if (noEcho.active()) {
      std::fputs("New exit password (an empty line clears it): ", stderr);
      std::fflush(stderr);
    }
    result = readLine(&line, &errorNumber);
  }
  switch (result) {
    case TReadResult::Line: break;
    case TReadResult::NoLine:
      // No line at all is not an empty line: an input closed by mistake never clears the password.
      bvx::cli::printError(QStringLiteral("no password line on standard input; nothing changed"));
      return 2;
    case TReadResult::TooLong:
      wipe(line);
      bvx::cli::printError(QStringLiteral("the password is longer than %1 characters; nothing changed").arg(kMaxPasswordChars));
      return 2;
    case TReadResult::Failed:
      wipe(line);
      bvx::cli::printError(QStringLiteral("cannot read standard input: %1").arg(FileErrorText(errorNumber)));
      return 1;
  }

  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString password = decoder.decode(line);
  wipe(line);
  // The same password must be typeable in the password box later; refuse what it cannot take.
  QString refusal;
  if (decoder.hasError()) {
    refusal = QStringLiteral("the password is not UTF-8 text");
  } else if (password.size() > kMaxPasswordChars) {
    refusal = QStringLiteral("the password is longer than %1 characters").arg(kMaxPasswordChars);
  } else {
    for (const QChar c : password) {
      if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
        refusal = QStringLiteral("the password holds a control character, which cannot be typed");
        break;
      }
    }
  }
  if (!refusal.isEmpty()) {
    wipe(password);
    bvx::cli::printError(refusal + QStringLiteral("; nothing changed"));
    return 2;
  }

  QString error;
  const bool stored = StoreExitPassword(password, &error);
  wipe(password);
  if (!stored) {
    bvx::cli::printError(error + QStringLiteral("; nothing changed"));
    return 1;
  }
  return 0;
}

}  // namespace

// Registered by hand: the command's name holds a hyphen, which the registering macro cannot spell.
namespace {
const bool registeredSetPassword = bvx::cli::registerCommand(
    {QStringLiteral("set-password"), QStringLiteral("set-password"),
     QStringLiteral("reads the new exit password as one line from standard input (an empty line clears it); "
                    "only a salted hash is stored"),
     runSetPassword});
}  // namespace
