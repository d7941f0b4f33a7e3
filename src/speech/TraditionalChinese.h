#pragma once
// Simplified to Traditional Chinese (Hong Kong forms) for the Cantonese voices, over OpenCC's
// "s2hk.json", opened once per process. Any thread.

#include <QString>

// The text made half-width (ToHalfWidth), then in Traditional characters. When OpenCC cannot be
// opened the half-width text comes back unchanged and the reason is logged once.
QString To_Traditional_Chinese(const QString& text);

namespace bvx::speech {
// True when the conversion is available; otherwise `error` (when given) says why.
bool TraditionalChineseAvailable(QString* error = nullptr);
}  // namespace bvx::speech
