#include "speech/TraditionalChinese.h"

#include <opencc/opencc.h>

#include <mutex>

#include "log/MyLog.h"
#include "speech/ChineseReading.h"

namespace bvx::speech {

namespace {

struct Converter {
  opencc_t handle = reinterpret_cast<opencc_t>(-1);
  QString error;
  std::mutex mutex;  // one conversion at a time through the one handle

  Converter() {
    handle = opencc_open("s2hk.json");
    if (handle == reinterpret_cast<opencc_t>(-1)) {
      const char* reason = opencc_error();
      error = QStringLiteral("繁体转换（OpenCC s2hk.json）无法打开：") + QString::fromUtf8(reason ? reason : "");
      AppLogAdd(error, Log_Error);
    }
  }
  ~Converter() {
    if (usable()) opencc_close(handle);
  }
  bool usable() const { return handle != reinterpret_cast<opencc_t>(-1); }
};

Converter& converter() {
  static Converter instance;
  return instance;
}

}  // namespace

bool TraditionalChineseAvailable(QString* error) {
  Converter& c = converter();
  if (error) *error = c.error;
  return c.usable();
}

}  // namespace bvx::speech

QString To_Traditional_Chinese(const QString& text) {
  const QString halfWidth = bvx::speech::ToHalfWidth(text);
  auto& c = bvx::speech::converter();
  if (!c.usable() || halfWidth.isEmpty()) return halfWidth;
  const QByteArray utf8 = halfWidth.toUtf8();
  std::lock_guard lock(c.mutex);
  char* converted = opencc_convert_utf8(c.handle, utf8.constData(), static_cast<size_t>(utf8.size()));
  if (!converted) return halfWidth;
  const QString result = QString::fromUtf8(converted);
  opencc_convert_utf8_free(converted);
  return result;
}
