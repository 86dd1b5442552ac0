// Release information as the installer stores and shows it.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

constexpr int kReleaserLength = 10;

struct ReleaseMoment {
  std::string date;  // DD-MM-YY
  std::string time;  // HH:MM
};

// The text itself when it is a real date (DD-MM-YY) or time (HH:MM); otherwise a Refusal.
std::string CheckedDate(std::string_view text);
std::string CheckedTime(std::string_view text);

ReleaseMoment MomentOf(std::time_t when, bool utc);

// SOURCE_DATE_EPOCH (seconds, UTC) when given, otherwise now in local time.
ReleaseMoment DefaultMoment(const std::optional<std::string>& sourceDateEpoch, std::time_t now);

// The name in code page 437, padded with NULs to 10 and raised by kNameShift.
std::array<uint8_t, kReleaserLength> StoredReleaserName(std::string_view utf8Name);

// The stored characters lowered again, trailing NULs dropped, as UTF-8.
std::string ShownReleaserName(const uint8_t* stored, int length);

// Code page 437 characters as UTF-8.
std::string Cp437Text(const uint8_t* chars, int length);
