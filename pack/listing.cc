/*
 * Turns the data read from an installer into a table for people or a JSON object for scripts. Both
 * forms go through the same helpers for the releaser, CP437 text, CRCs and codecs, so they agree
 * on those. Names differ: the table makes them printable, while the JSON takes them as HostName
 * gives them and leaves the escaping of control characters to whoever prints it. A codec or kind
 * without a name here is shown by its number and not refused.
 */
#include "pack/listing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "pack/data_block.h"
#include "pack/dos_names.h"
#include "pack/names.h"
#include "pack/release.h"

namespace {

std::string Releaser(const InstallerData& data) {
  const auto& name = data.header.release.ReleaserName;
  // The length comes from the installer and may claim more than the field holds; a length of 200
  // still reads only 10 characters.
  return ShownReleaserName(name.chars, std::min<int>(name.length, 10));
}

template <int N>
std::string ShownText(const ShortText<N>& text) {
  // The local string must outlive the call below, which reads its bytes through a pointer.
  std::string stored = StoredText(text);
  return Cp437Text(reinterpret_cast<const uint8_t*>(stored.data()), static_cast<int>(stored.size()));
}

std::string CellsText(double cells) {
  // Whole numbers print without a fraction, so 6.0 gives "6" and 0.5 falls through to "%g".
  // Infinity and values from 1e15 up must not reach the cast, which is undefined for a number that
  // long long cannot hold.
  if (std::isfinite(cells) && cells == std::floor(cells) && std::fabs(cells) < 1e15)
    return std::to_string(static_cast<long long>(cells));
  char text[64];
  std::snprintf(text, sizeof text, "%g", cells);
  return text;
}

std::string CrcText(uint32_t crc) {
  // Eight hex digits and the closing zero; a small CRC such as 1F is filled up to 0000001F.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", crc);
  return text;
}

std::string CodecText(uint8_t codec) {
  if (codec == kStoredCodec) return "stored";
  if (codec == kDeflateCodec) return "deflate";
  return "codec " + std::to_string(codec);
}

std::string StoredLine(const BuildDataHeader& h) {
  std::string line = std::to_string(h.StoredArchiveSize) + " bytes, " + CodecText(h.Codec);
  if (h.Codec == kDeflateCodec) line += " with a window of " + std::to_string(h.WindowBits) + " bits";
  return line;
}

std::string KindText(uint8_t kind) {
  if (kind == kFileEntry) return "file";
  if (kind == kExecutableEntry) return "executable";
  if (kind == kDirectoryEntry) return "dir";
  return "kind " + std::to_string(kind);
}

std::string Padded(const std::string& text, size_t width, bool right) {
  // Widths are counted in bytes, which matches the screen only for ASCII. The padded columns hold
  // numbers and kind words; the name, which may hold other characters, comes last and is not
  // padded.
  if (text.size() >= width) return text;
  std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

}  // namespace

std::string ListTable(const InstallerData& data) {
  const BuildDataHeader& h = data.header;
  std::ostringstream out;
  out << "target      " << data.target << "\n"
      << "stub image  " << h.StubImageSize << " bytes\n"
      << "archive     " << h.ArchiveSize << " bytes, CRC-32 " << CrcText(h.ArchiveCrc) << "\n"
      << "stored      " << StoredLine(h) << "\n"
      << "entries     " << h.EntryCount << ", " << CellsText(h.CellsPerEntry) << " progress cells each\n"
      << "releaser    " << Releaser(data) << "\n"
      << "date        " << ShownText(h.release.ReleaseDate) << "\n"
      << "time        " << ShownText(h.release.ReleaseTime) << "\n";
  // Without entries the text ends here, with no blank line or column titles.
  if (data.entries.empty()) return out.str();

  std::vector<std::array<std::string, 5>> rows;
  rows.push_back({"#", "kind", "offset", "size", "name"});
  for (size_t i = 0; i < data.entries.size(); ++i) {
    const PackageEntry& e = data.entries[i];
    std::string name = PrintableName(HostName(StoredText(e.Name)));
    if (const std::optional<std::string> longForm = LongFormOf(e))
      name += "  (short for " + Quoted(HostName(*longForm)) + ")";
    rows.push_back({std::to_string(i + 1), KindText(e.Kind), std::to_string(e.Offset), std::to_string(e.Size), name});
  }
  // The fifth column, the name, needs no width. The title row is measured with the others, so
  // "offset" keeps its column at least 6 wide even when each offset has one digit.
  std::array<size_t, 4> widths{};
  for (const auto& row : rows)
    for (size_t c = 0; c < widths.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  out << "\n";
  for (const auto& row : rows) {
    out << Padded(row[0], widths[0], true) << "  " << Padded(row[1], widths[1], false) << "  "
        << Padded(row[2], widths[2], true) << "  " << Padded(row[3], widths[3], true) << "  " << row[4] << "\n";
  }
  return out.str();
}

nlohmann::ordered_json ListJson(const InstallerData& data) {
  const BuildDataHeader& h = data.header;
  // Made an array from the start, so an installer without entries gives [] and not null.
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const PackageEntry& e : data.entries) {
    nlohmann::ordered_json entry = {{"name", HostName(StoredText(e.Name))},
                                    {"offset", int32_t{e.Offset}},
                                    {"size", int32_t{e.Size}},
                                    {"kind", int{e.Kind}}};
    // The long name a --short-names build made the short one from.
    if (const std::optional<std::string> longForm = LongFormOf(e)) entry["long_name"] = HostName(*longForm);
    entries.push_back(entry);
  }
  // The ordered type prints the keys in the order written here. The CRC is given as eight hex
  // digits in a string, the sizes as numbers.
  return {{"stub_image_size", int32_t{h.StubImageSize}},
          {"entry_count", h.EntryCount},
          {"cells_per_entry", double{h.CellsPerEntry}},
          {"releaser", Releaser(data)},
          {"date", ShownText(h.release.ReleaseDate)},
          {"time", ShownText(h.release.ReleaseTime)},
          {"archive_size", uint32_t{h.ArchiveSize}},
          {"archive_crc32", CrcText(h.ArchiveCrc)},
          {"stored_archive_size", uint32_t{h.StoredArchiveSize}},
          {"codec", CodecText(h.Codec)},
          {"window_bits", int{h.WindowBits}},
          {"target", data.target},
          {"entries", entries}};
}
