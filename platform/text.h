// Length-prefixed texts with a fixed maximum, the installer's only string type.
// Storing a longer text keeps its first characters; nothing allocates.
#pragma once

#include <stdint.h>

template <int Capacity>
struct ShortText {
  static_assert(Capacity > 0 && Capacity <= 255, "one length byte");
  uint8_t length;
  uint8_t chars[Capacity];

  static constexpr int capacity = Capacity;

  // 1-based, as every index in the installer's algorithms is.
  uint8_t& At(int index) { return chars[index - 1]; }
  uint8_t At(int index) const { return chars[index - 1]; }
  uint8_t Last() const { return chars[length - 1]; }
  bool Empty() const { return length == 0; }
};

using Text = ShortText<255>;

// The text's characters followed by a NUL, for the host calls that take a C string.
inline void TerminatedText(const Text& text, char (&out)[Text::capacity + 1]) {
  for (int i = 0; i < text.length; ++i) out[i] = static_cast<char>(text.chars[i]);
  out[text.length] = 0;
}

template <int To>
void Assign(ShortText<To>& target, const uint8_t* chars, int count) {
  if (count > To) count = To;
  if (count < 0) count = 0;
  for (int i = 0; i < count; ++i) target.chars[i] = chars[i];
  target.length = static_cast<uint8_t>(count);
}

template <int To, int From>
void Assign(ShortText<To>& target, const ShortText<From>& source) {
  Assign(target, source.chars, source.length);
}

// A C string literal, for the installer's fixed messages.
template <int To>
void Assign(ShortText<To>& target, const char* literal) {
  int count = 0;
  while (literal[count] != 0) ++count;
  Assign(target, reinterpret_cast<const uint8_t*>(literal), count);
}

template <int To>
void AppendChar(ShortText<To>& target, uint8_t c) {
  if (target.length < To) target.chars[target.length++] = c;
}

template <int To, int From>
void AppendText(ShortText<To>& target, const ShortText<From>& source) {
  for (int i = 0; i < source.length; ++i) AppendChar(target, source.chars[i]);
}

template <int To>
void AppendText(ShortText<To>& target, const char* literal) {
  for (int i = 0; literal[i] != 0; ++i) AppendChar(target, static_cast<uint8_t>(literal[i]));
}

template <int To>
void PrependText(ShortText<To>& target, const char* literal) {
  ShortText<To> joined;
  Assign(joined, literal);
  AppendText(joined, target);
  target = joined;
}

// Removes count characters starting at the 1-based index, as the Pascal Delete.
template <int To>
void DeleteChars(ShortText<To>& target, int index, int count) {
  if (index < 1 || index > target.length || count <= 0) return;
  if (count > target.length - index + 1) count = target.length - index + 1;
  for (int i = index - 1; i + count < target.length; ++i) target.chars[i] = target.chars[i + count];
  target.length = static_cast<uint8_t>(target.length - count);
}

// Inserts c before the 1-based index (index length + 1 appends); a full text stays as it is.
template <int To>
void InsertChar(ShortText<To>& target, uint8_t c, int index) {
  if (target.length >= To || index < 1 || index > target.length + 1) return;
  for (int i = target.length; i >= index; --i) target.chars[i] = target.chars[i - 1];
  target.chars[index - 1] = c;
  ++target.length;
}

// 1-based position of needle in haystack, 0 when absent; an empty needle is never found.
template <int A, int B>
int FindText(const ShortText<A>& needle, const ShortText<B>& haystack) {
  if (needle.length == 0 || needle.length > haystack.length) return 0;
  for (int start = 0; start + needle.length <= haystack.length; ++start) {
    int i = 0;
    while (i < needle.length && haystack.chars[start + i] == needle.chars[i]) ++i;
    if (i == needle.length) return start + 1;
  }
  return 0;
}

template <int A, int B>
bool SameText(const ShortText<A>& a, const ShortText<B>& b) {
  if (a.length != b.length) return false;
  for (int i = 0; i < a.length; ++i)
    if (a.chars[i] != b.chars[i]) return false;
  return true;
}

template <int A>
bool SameText(const ShortText<A>& a, const char* literal) {
  int i = 0;
  for (; literal[i] != 0; ++i)
    if (i >= a.length || a.chars[i] != static_cast<uint8_t>(literal[i])) return false;
  return i == a.length;
}
