// Run-time error places in this module read 0004:line.
#define ZEV_MODULE 0x0004
#include "unpack/word_stream.h"

#include "platform/files.h"

namespace {

constexpr uint16_t kWordBlockWords = 2048;
constexpr char kConversionName[] = "TEMPUNP.TMP";

// Raw bytes of one block of words; composed by hand so the byte order is the
// file's, not the host's.
uint8_t WordBlock[kWordBlockWords * 2];
uint8_t ByteBlock[kWordBlockWords];

}  // namespace

void ConvertWordStream(Text sourceName, Text targetName) {
  FileVar source;
  FileVar output;
  Text outputName;
  Assign(outputName, kConversionName);
  BindName(source, sourceName);
  BindName(output, outputName);
  OpenExisting(source, 2);
  CreateFile(output, 1);
  do {
    uint16_t words = 0;
    ReadBlock(source, WordBlock, kWordBlockWords, words);
    for (int k = 0; k < words; ++k) {
      const uint16_t stored = static_cast<uint16_t>(WordBlock[2 * k] | (WordBlock[2 * k + 1] << 8));
      ByteBlock[k] = DecodeWord(static_cast<int16_t>(stored));
    }
    WriteBlock(output, ByteBlock, words);
  } while (!AtEndOfFile(source));
  CloseFile(source);
  CloseFile(output);
  RenameFile(output, targetName);
  EraseFile(source);
}
