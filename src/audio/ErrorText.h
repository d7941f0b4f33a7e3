#pragma once
// The engine's error texts, indexed by the audio layer's error code. Any thread.

#include <QString>

// The text of an error code 0..46; codes outside the table give "未知错误" and the code.
QString BASSErrorText(int errorCode);
