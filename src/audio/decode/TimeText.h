#pragma once
// The short time texts of the player: "nn:ss" and "hh:nn:ss".

#include <QString>

namespace bvx::audio {

// Seconds as "nn:ss": taken to the nearest millisecond as a time of day, then shown in whole
// seconds (the milliseconds dropped); hours do not appear, so 1 h 2 min 3 s reads "02:03".
// A negative or not-a-number value reads "00:00". Any thread.
QString SecondsToNNSS(double seconds);
// The same as "hh:nn:ss"; days do not appear. A negative or not-a-number value reads "00:00:00".
// Any thread.
QString SecondsToHHNNSS(double seconds);

}  // namespace bvx::audio
