// The run-time error stop's one line, the same on every target.
#pragma once

#include "platform/files.h"

// Room for the message and a two-character line end.
constexpr int kRunErrorMessageRoom = 34;

// "Runtime error " + the code in three digits + " at " + module and line as four
// upper-case hex digits each + "." + lineEnd; returns the length written.
inline int FormatRunError(int code, CallPlace at, const char* lineEnd, char (&out)[kRunErrorMessageRoom]) {
  const char fixed[] = "Runtime error 000 at 0000:0000.";
  int length = 0;
  for (; fixed[length] != 0; ++length) out[length] = fixed[length];
  for (int i = 0; lineEnd[i] != 0 && length < kRunErrorMessageRoom; ++i) out[length++] = lineEnd[i];
  const int shown = code < 0 ? 0 : code % 1000;
  out[14] = static_cast<char>('0' + shown / 100);
  out[15] = static_cast<char>('0' + shown / 10 % 10);
  out[16] = static_cast<char>('0' + shown % 10);
  static const char digits[] = "0123456789ABCDEF";
  uint32_t module = at.module;
  uint32_t line = at.line & 0xFFFF;
  for (int i = 3; i >= 0; --i) {
    out[21 + i] = digits[module & 15];
    out[26 + i] = digits[line & 15];
    module >>= 4;
    line >>= 4;
  }
  return length;
}
