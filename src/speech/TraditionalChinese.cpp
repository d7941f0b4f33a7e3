/*
 * Converts text to Traditional Chinese in Hong Kong forms through OpenCC, which is loaded at run
 * time with dlopen rather than linked. One function-local static Converter looks up the five
 * library entry points and opens the s2hk.json configuration on first use. To_Traditional_Chinese
 * and TraditionalChineseAvailable both reach it through converter(). Conversions share the one
 * handle under a mutex. When the library or the configuration is missing, the half-width text
 * passes through unchanged.
 */
#include "speech/TraditionalChinese.h"

// The library's declarations give the calls their shapes; the library itself is loaded on first use.
#include <opencc/opencc.h>

#include <dlfcn.h>

#include <mutex>

#include "log/MyLog.h"
#include "speech/ChineseReading.h"

namespace bvx::speech {

namespace {

// Holds the looked-up entry points and the open handle. The handle keeps the (opencc_t)-1 value
// that opencc_open returns on failure, so usable() stays false until the configuration has opened.
struct Converter {
  decltype(&opencc_open) open = nullptr;
  decltype(&opencc_close) close = nullptr;
  decltype(&opencc_convert_utf8) convert = nullptr;
  decltype(&opencc_convert_utf8_free) freeText = nullptr;
  decltype(&opencc_error) lastError = nullptr;
  opencc_t handle = reinterpret_cast<opencc_t>(-1);
  QString error;
  std::mutex mutex;  // one conversion at a time through the one handle

  Converter() {
    // Kept loaded for the rest of the process, as the handle is.
    void* library = ::dlopen(BRONDAVOX_OPENCC_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
    if (library) {
      open = reinterpret_cast<decltype(open)>(::dlsym(library, "opencc_open"));
      close = reinterpret_cast<decltype(close)>(::dlsym(library, "opencc_close"));
      convert = reinterpret_cast<decltype(convert)>(::dlsym(library, "opencc_convert_utf8"));
      freeText = reinterpret_cast<decltype(freeText)>(::dlsym(library, "opencc_convert_utf8_free"));
      lastError = reinterpret_cast<decltype(lastError)>(::dlsym(library, "opencc_error"));
    }
    // If the library is missing or any one symbol is absent, the handle stays at the failure
    // value. The reason is the dlerror text when dlopen failed; otherwise it is the list of
    // symbols that were looked for.
    if (!open || !close || !convert || !freeText || !lastError) {
      const char* reason = library ? "opencc_open, opencc_close, opencc_convert_utf8, opencc_convert_utf8_free, opencc_error"
                                   : ::dlerror();
      error = QStringLiteral("繁体转换（OpenCC）无法载入：") + QString::fromUtf8(reason ? reason : "");
      AppLogAdd(error, Log_Error);
      return;
    }
    handle = open("s2hk.json");
    if (handle == reinterpret_cast<opencc_t>(-1)) {
      const char* reason = lastError();
      error = QStringLiteral("繁体转换（OpenCC s2hk.json）无法打开：") + QString::fromUtf8(reason ? reason : "");
      AppLogAdd(error, Log_Error);
    }
  }
  ~Converter() {
    if (usable()) close(handle);
  }
  bool usable() const { return handle != reinterpret_cast<opencc_t>(-1); }
};

// Function-local static: the language runs its construction exactly once, even when first calls
// come from several threads at once.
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
  // An empty text skips the library call. The lock is taken only after the UTF-8 copy has been
  // made.
  if (!c.usable() || halfWidth.isEmpty()) return halfWidth;
  const QByteArray utf8 = halfWidth.toUtf8();
  std::lock_guard lock(c.mutex);
  char* converted = c.convert(c.handle, utf8.constData(), static_cast<size_t>(utf8.size()));
  // A null result falls back to the half-width text. Otherwise the library's buffer is copied into
  // a QString before it goes back to the library's own free function.
  if (!converted) return halfWidth;
  const QString result = QString::fromUtf8(converted);
  c.freeText(converted);
  return result;
}
