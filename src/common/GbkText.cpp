#include "common/GbkText.h"

#include <QList>

#include <iconv.h>

#include <cerrno>

namespace {

// One iconv converter per direction and thread, opened once: opening the system's GBK tables
// costs far more than converting a short text.
class Converter {
 public:
  Converter(const char* to, const char* from) : FHandle(iconv_open(to, from)) {}
  ~Converter() {
    if (valid()) iconv_close(FHandle);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }

  // Converts the whole input. A sequence the target lacks is replaced and skipped: `skipBytes`
  // input bytes are dropped and `replacement` is written in their place.
  QByteArray convert(const QByteArray& input, int skipBytes, const QByteArray& replacement) {
    if (!valid()) return {};
    iconv(FHandle, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state
    QByteArray output;
    output.reserve(input.size() * 2 + 8);
    char* in = const_cast<char*>(input.constData());
    size_t inLeft = static_cast<size_t>(input.size());
    char buffer[4096];
    while (inLeft > 0) {
      char* out = buffer;
      size_t outLeft = sizeof buffer;
      const size_t rc = iconv(FHandle, &in, &inLeft, &out, &outLeft);
      output.append(buffer, static_cast<qsizetype>(sizeof buffer - outLeft));
      if (rc != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: an unmappable or broken sequence.
      output.append(replacement);
      const size_t skip = inLeft < static_cast<size_t>(skipBytes) ? inLeft : static_cast<size_t>(skipBytes);
      in += skip;
      inLeft -= skip;
    }
    return output;
  }

 private:
  iconv_t FHandle;
};

}  // namespace

QByteArray ToGbk(const QString& text) {
  if (text.isEmpty()) return {};
  // UTF-32 input lets a skip step over exactly one character, surrogate pairs included.
  QByteArray utf32;
  const QList<uint> codePoints = text.toUcs4();
  utf32.resize(codePoints.size() * 4);
  for (qsizetype i = 0; i < codePoints.size(); ++i) {
    const uint cp = codePoints[i];
    utf32[i * 4 + 0] = static_cast<char>(cp & 0xFF);
    utf32[i * 4 + 1] = static_cast<char>((cp >> 8) & 0xFF);
    utf32[i * 4 + 2] = static_cast<char>((cp >> 16) & 0xFF);
    utf32[i * 4 + 3] = static_cast<char>((cp >> 24) & 0xFF);
  }
  thread_local Converter toGbk("GBK", "UTF-32LE");
  return toGbk.convert(utf32, 4, QByteArrayLiteral("?"));
}

QString FromGbk(const QByteArray& bytes) {
  if (bytes.isEmpty()) return {};
  thread_local Converter fromGbk("UTF-16LE", "GBK");
  const QByteArray utf16 = fromGbk.convert(bytes, 1, QByteArrayLiteral("\xFD\xFF"));
  return QString(reinterpret_cast<const QChar*>(utf16.constData()), utf16.size() / 2);
}

QByteArray CutGbk(const QByteArray& gbk, int maxBytes) {
  if (maxBytes <= 0) return {};
  if (gbk.size() <= maxBytes) return gbk;
  int end = 0;
  while (end < gbk.size()) {
    const auto lead = static_cast<unsigned char>(gbk[end]);
    const int width = (lead >= 0x81 && lead <= 0xFE && end + 1 < gbk.size()) ? 2 : 1;
    if (end + width > maxBytes) break;
    end += width;
  }
  return gbk.left(end);
}
