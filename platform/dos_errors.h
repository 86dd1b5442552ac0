// DOS's error numbers, which the file operations record and a run-time error
// shows, on every host alike.
#pragma once

constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kNotEnoughMemory = 8;
constexpr int kInvalidDrive = 15;
constexpr int kDiskReadError = 100;
constexpr int kDiskWriteError = 101;
constexpr int kWriteProtected = 150;
constexpr int kCrcError = 154;  // 150 plus device error 4, "CRC error in data"
constexpr int kWriteFault = 160;
constexpr int kReadFault = 161;
