#include "common/Version.h"

QString GetAppVersionText() {
#if defined(BRONDAVOX_VERSION_MAJOR) && defined(BRONDAVOX_VERSION_MINOR)
  const int parts[4] = {BRONDAVOX_VERSION_MAJOR + 0, BRONDAVOX_VERSION_MINOR + 0,
                        BRONDAVOX_VERSION_PATCH + 0, BRONDAVOX_VERSION_TWEAK + 0};
  return QStringLiteral("%1.%2.%3.%4").arg(parts[0]).arg(parts[1]).arg(parts[2]).arg(parts[3]);
#else
  return QStringLiteral("8.0.0.1");
#endif
}
