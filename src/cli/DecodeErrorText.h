#pragma once
// The error field of probe and scan: the engine's text for the decoder's code, with the reason
// when the file itself could not be read (missing, a folder, a FIFO, no right to read it).

#include <QString>

#include "audio/Decoder.h"
#include "audio/ErrorText.h"
#include "common/FileNames.h"

namespace bvx::cli {

inline QString decodeErrorText(const QString& path, int error) {
  QString text = BASSErrorText(error);
  if (error == bvx::audio::AE_FILEOPEN) {
    const QString problem = ReadableFileProblem(path);
    if (!problem.isEmpty()) text += QStringLiteral(" (") + problem + QStringLiteral(")");
  }
  return text;
}

}  // namespace bvx::cli
