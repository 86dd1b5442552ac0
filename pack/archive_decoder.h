// An installer's archive as its separation makes TEMPINST.ZEV of it: stored
// bytes copied, or the deflate stream decoded by the installer's own inflater,
// a piece at a time in fixed memory, whatever the archive's size. The length and
// the CRC-32 are checked as the installer checks them, once the last piece is out.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pack/installer_reader.h"
#include "unpack/inflate.h"

// Where the archive lies and what it decodes to, as the data block says.
struct ArchiveLayout {
  uint64_t offset = 0;       // in the file: the stub image and the block before it
  uint32_t storedSize = 0;   // bytes of archive in the file
  uint32_t decodedSize = 0;  // bytes of TEMPINST.ZEV
  uint32_t crc = 0;          // CRC-32 of those
  uint8_t codec = 0;         // 0 stored, 1 raw deflate
  uint8_t windowBits = 0;    // deflate's window: 2^windowBits bytes
};

// The layout an installer's data block gives its archive.
ArchiveLayout LayoutOf(const InstallerData& data);

// Why the installer would stop at its separation.
struct ArchiveDecodeError : DamagedInstaller {
  enum class Fault {
    kUnknownCodec,  // a codec or window the installer does not take: 154
    kCutShort,    // the file ends within the stored archive: run-time error 100
    kDamaged,     // the inflater refuses the stream: 154
    kWrongSize,   // the stream decodes to another length: 154
    kWrongCrc,    // the decoded bytes' CRC-32 differs: 154
  };
  ArchiveDecodeError(Fault f, InflateStatus s, const std::string& message)
      : DamagedInstaller(message), fault(f), status(s) {}
  Fault fault;
  InflateStatus status;  // the refusal, for kDamaged
};

// What an inflater refusal means, in words.
const char* RefusalText(InflateStatus status);

class BackgroundCrc;

// One decoder at a time: the inflater's history is the platform's one window.
class ArchiveDecoder {
 public:
  // Throws ArchiveDecodeError (kUnknownCodec) for a codec or window the
  // installer does not take, std::logic_error while another decoder lives.
  // checked: the archive's CRC-32 was found right already, so it is not
  // computed again (the length still is).
  ArchiveDecoder(const InstallerFile& file, const ArchiveLayout& layout, bool checked = false);
  ~ArchiveDecoder();
  ArchiveDecoder(const ArchiveDecoder&) = delete;
  ArchiveDecoder& operator=(const ArchiveDecoder&) = delete;

  // The next decoded bytes, valid until the next call; empty once the whole
  // archive is out and checked. Throws ArchiveDecodeError where the installer
  // would stop, DamagedInstaller when the file cannot be read.
  std::span<const uint8_t> Next();

  // Bytes handed out so far.
  uint64_t Decoded() const { return decoded_; }

 private:
  bool Refill();
  void AddToCrc(size_t count);
  std::span<const uint8_t> Finish(size_t count);

  const InstallerFile& file_;
  ArchiveLayout layout_;
  std::vector<uint8_t> input_;
  std::vector<uint8_t> output_;
  uint64_t given_ = 0;  // archive bytes read from the file
  uint64_t decoded_ = 0;
  uint32_t crc_ = 0;
  std::unique_ptr<BackgroundCrc> background_;  // sums the CRC-32 of a long stream beside the inflater
  bool checked_ = false;
  bool done_ = false;
  Inflater inflater_{};
};

struct ArchiveFault {
  std::string rule;  // "file size", "archive length", "archive stream" or "archive CRC-32"
  std::string message;
};

// What the installer refuses at its separation, before it unpacks anything: a
// file longer than it can measure (5), an archive shorter than the block says
// (100), a deflate stream it cannot decode or that decodes to another length
// (154), an archive whose CRC-32 differs (154). Reads and decodes the whole
// archive once, in bounded memory. Nothing when it unpacks.
std::optional<ArchiveFault> ArchiveProblem(const InstallerFile& file, const InstallerData& data);
