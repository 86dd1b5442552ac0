/*
 * Turns the archive inside an installer file back into its decoded bytes, checking length and
 * CRC-32 as it goes. A caller pulls pieces through Next, which copies stored bytes or drives
 * Inflate and tops up its input with Refill. Pieces before the last are only summed; the last goes
 * through Finish, which compares both totals before releasing it. ArchiveProblem runs the same
 * checks and drops the output, but sums a whole stored archive in several threads without a
 * decoder. The pieces share one output buffer, so each must be used before the next call.
 */
#include "pack/archive_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/crc32.h"
#include "platform/history.h"

namespace {

// Large reads and pieces: a call and a copy into the history cost the same
// however many bytes they take.
constexpr size_t kInputBytes = 1 << 20;
constexpr uint16_t kOutputBytes = 0xFFFF;
constexpr size_t kStoredPieceBytes = 1 << 20;
constexpr uint8_t kStored = 0;
constexpr uint8_t kDeflate = 1;

// Set as the constructor's last step and cleared by the destructor. A constructor that throws
// never has its destructor run, so a refused second decoder leaves the first one's mark in place.
bool decoderLives = false;

std::string Number(uint64_t n) { return std::to_string(n); }

std::string WrongCrcText(uint32_t found, uint32_t said) {
  // With two sums of eight digits the text takes 66 characters and its terminator, so 80 are
  // enough.
  char text[80];
  std::snprintf(text, sizeof text, "the archive's CRC-32 is %08X, but its data block says %08X", found, said);
  return std::string(text) + ": it is damaged, and the installer stops with run-time error 154";
}

// Bytes a thread takes at least, and reads at a time, of a stored archive's CRC-32.
constexpr uint64_t kLeastCrcPart = 8 << 20;
constexpr size_t kCrcRead = 256 * 1024;  // stays in the cache between the read and the CRC
constexpr unsigned kMostCrcThreads = 8;

// The CRC-32 of count bytes at offset; false in whole when the file ends first.
uint32_t CrcOfRange(const InstallerFile& file, uint64_t offset, uint64_t count, bool& whole) {
  // A count of 0 gives an empty buffer, skips the loop and returns 0, the CRC-32 of no bytes.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(kCrcRead, count)));
  uint32_t crc = 0;
  for (uint64_t done = 0; done < count;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), count - done));
    if (!file.Read(offset + done, buffer.data(), want)) {
      // Only ever cleared here, never set, so the caller must pass it in as true.
      whole = false;
      return 0;
    }
    crc = UpdateCrc32(crc, buffer.data(), static_cast<uint32_t>(want));
    done += want;
  }
  return crc;
}

// A stored archive's CRC-32, its parts read and summed by several threads at once
// and joined; nothing when the file ends first.
std::optional<uint32_t> SharedCrc(const InstallerFile& file, uint64_t offset, uint64_t count) {
  // hardware_concurrency may return 0 when it cannot tell; the clamp makes that one thread.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMostCrcThreads);
  // 20 MiB / 8 MiB gives 2 parts where at least two threads are allowed; anything under 8 MiB
  // gives 0, raised to 1.
  const unsigned parts = static_cast<unsigned>(std::clamp<uint64_t>(count / kLeastCrcPart, 1, threads));
  const uint64_t step = count / parts;
  // The CRC's tables and the processor's abilities are settled before any thread asks.
  const uint8_t warm = 0;
  UpdateCrc32(0, &warm, 1);
  std::vector<uint32_t> crcs(parts);
  // Bytes and not vector<bool>, whose packed bits would make neighbouring threads write the same
  // memory.
  std::vector<uint8_t> whole(parts, 1);
  std::vector<std::exception_ptr> errors(parts);
  auto run = [&](unsigned i) {
    const uint64_t from = i * step;
    // The last part also takes the division's remainder: 20,971,523 bytes in 2 parts are
    // 10,485,761 and 10,485,762.
    const uint64_t to = i + 1 == parts ? count : from + step;
    bool ok = true;
    try {
      crcs[i] = CrcOfRange(file, offset + from, to - from, ok);
    } catch (...) {
      // An exception leaving a thread's function would end the process, so it is kept here and
      // thrown again by the caller's thread.
      errors[i] = std::current_exception();
    }
    whole[i] = ok;
  };
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < parts; ++i) workers.emplace_back(run, i);
  // The calling thread sums part 0 itself, so one thread fewer than the parts is started.
  run(0);
  for (std::thread& worker : workers) worker.join();
  // Only after every join: the workers use this function's locals, and destroying a thread still
  // joinable ends the process.
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
  if (std::find(whole.begin(), whole.end(), 0) != whole.end()) return std::nullopt;
  uint32_t crc = crcs[0];
  for (unsigned i = 1; i < parts; ++i) {
    // crc32_combine needs the length of the second range, so this must match the split in run, and
    // the parts must be joined in file order.
    const uint64_t length = i + 1 == parts ? count - i * step : step;
    crc = static_cast<uint32_t>(crc32_combine(crc, crcs[i], static_cast<z_off_t>(length)));
  }
  return crc;
}

}  // namespace

// Sums the CRC-32 of the bytes it is given in a thread of its own, a MiB at a
// time, so the inflater does not wait for it.
class BackgroundCrc {
 public:
  static constexpr size_t kSlotBytes = 1 << 20;

  BackgroundCrc() : slots_(kSlots, std::vector<uint8_t>(kSlotBytes)), worker_([this] { Run(); }) {}
  ~BackgroundCrc() { Stop(); }
  BackgroundCrc(const BackgroundCrc&) = delete;
  BackgroundCrc& operator=(const BackgroundCrc&) = delete;

  // Copies the bytes, so the caller may overwrite its buffer at once. Pieces may straddle slots:
  // after 16 pieces of 65,535 bytes a slot has room for 16 more, so the 17th puts 16 there and
  // 65,519 into the next.
  void Add(const uint8_t* bytes, size_t count) {
    while (count > 0) {
      const size_t take = std::min(count, kSlotBytes - fill_);
      // Needs no lock: the worker reads only published slots, and Publish has waited until this
      // one was summed.
      std::memcpy(slots_[published_ % kSlots].data() + fill_, bytes, take);
      fill_ += take;
      bytes += take;
      count -= take;
      if (fill_ == kSlotBytes) Publish();
    }
  }

  // The CRC-32 of every byte given.
  uint32_t Result() {
    // The last slot is seldom full and goes out with its shorter size. Nothing may be added
    // afterwards, because Stop ends the worker; its join also makes crc_ readable here without the
    // lock.
    if (fill_ > 0) Publish();
    Stop();
    return crc_;
  }

 private:
  // With published_ at 4 and summed_ at 0 the next slot to fill would be 0 again, still unsummed,
  // so Publish waits until summed_ is 1.
  static constexpr size_t kSlots = 4;

  void Publish() {
    std::unique_lock lock(mutex_);
    sizes_[published_ % kSlots] = fill_;
    ++published_;
    fill_ = 0;
    changed_.notify_all();
    // The slot filled next must have been summed.
    changed_.wait(lock, [&] { return published_ - summed_ < kSlots; });
  }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return summed_ < published_ || stopping_; });
      // Stopping alone does not end the loop: slots already published are summed first, so Result
      // misses none.
      if (summed_ == published_) return;
      const size_t slot = summed_ % kSlots;
      // Summing happens outside the lock so that the inflater's thread can go on publishing. The
      // slot stays untouched meanwhile, since summed_ moves on only afterwards.
      lock.unlock();
      crc_ = UpdateCrc32(crc_, slots_[slot].data(), static_cast<uint32_t>(sizes_[slot]));
      lock.lock();
      ++summed_;
      changed_.notify_all();
    }
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    // Stop runs twice when Result was called, then again from the destructor; the second time
    // there is nothing left to join.
    if (worker_.joinable()) worker_.join();
  }

  std::vector<std::vector<uint8_t>> slots_;
  size_t sizes_[kSlots] = {};
  size_t fill_ = 0;         // of the slot being filled
  uint64_t published_ = 0;  // slots handed to the worker
  uint64_t summed_ = 0;
  bool stopping_ = false;
  uint32_t crc_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread worker_;  // last, so it starts once the rest is made
};

ArchiveLayout LayoutOf(const InstallerData& data) {
  const BuildDataHeader& h = data.header;
  return ArchiveLayout{static_cast<uint64_t>(h.StubImageSize), h.StoredArchiveSize, h.ArchiveSize, h.ArchiveCrc, h.Codec,
                       h.WindowBits};
}

const char* RefusalText(InflateStatus status) {
  switch (status) {
    case kInflateBadBlockType: return "a block has the reserved type 3";
    case kInflateBadStoredLength: return "a stored block's length does not match its complement";
    case kInflateTooManyCodes: return "a block declares more than 286 length or 30 distance codes";
    case kInflateBadCodeLengths: return "a block's Huffman code is over-subscribed or incomplete";
    case kInflateBadRepeat: return "a block's code lengths repeat where they cannot";
    case kInflateNoEndOfBlock: return "a block's code has no end-of-block symbol";
    case kInflateBadSymbol: return "the stream holds a code no symbol has";
    case kInflateDistanceBeforeStart: return "a match reaches back before the archive's first byte";
    case kInflateDistanceBeyondWindow: return "a match reaches back further than the window";
    case kInflateTooLong: return "the stream decodes to more bytes than the data block says";
    case kInflateEndsEarly: return "the stream ends before its final block does";
    case kInflateEndsLate: return "bytes follow the end of the stream";
    default: return "the stream is damaged";
  }
}

ArchiveDecoder::ArchiveDecoder(const InstallerFile& file, const ArchiveLayout& layout, bool checked)
    : file_(file), layout_(layout), checked_(checked) {
  // Checked before OpenHistory, so that a refused decoder does not disturb the history the living
  // one uses.
  if (decoderLives) throw std::logic_error("one archive decoder at a time");
  using Fault = ArchiveDecodeError::Fault;
  if (layout.codec == kDeflate) {
    if (!OpenHistory(layout.windowBits) || !StartInflate(inflater_, layout.windowBits, layout.decodedSize))
      throw ArchiveDecodeError(Fault::kUnknownCodec, kInflateDone,
                               "the archive's deflate window of " + Number(layout.windowBits) +
                                   " bits is not one of 8 to 15: the installer stops with run-time error 154");
    input_.resize(kInputBytes);
    // No input is held yet, so the first Refill has nothing to move.
    inflater_.next = inflater_.end = input_.data();
    inflater_.last = layout.storedSize == 0;
  } else if (layout.codec != kStored) {
    throw ArchiveDecodeError(Fault::kUnknownCodec, kInflateDone,
                             "the archive's codec " + Number(layout.codec) +
                                 " is none the installer knows: it stops with run-time error 154");
  }
  output_.resize(layout.codec == kStored ? kStoredPieceBytes : kOutputBytes);
  // From 2 MiB of output on, the sum gets its own thread; shorter streams and stored archives are
  // summed in the calling thread by AddToCrc.
  if (!checked && layout.codec == kDeflate && layout.decodedSize >= 2 * BackgroundCrc::kSlotBytes)
    background_ = std::make_unique<BackgroundCrc>();
  inflater_.output = output_.data();
  inflater_.outputSize = kOutputBytes;
  decoderLives = true;
}

ArchiveDecoder::~ArchiveDecoder() { decoderLives = false; }

bool ArchiveDecoder::Refill() {
  const size_t held = static_cast<size_t>(inflater_.end - inflater_.next);
  std::memmove(input_.data(), inflater_.next, held);
  // Reads what fits behind the held bytes, but never past the archive. Of 1,500,000 stored bytes
  // the first call reads 1,048,576; with 10 still held, the second reads the remaining 451,424 and
  // marks the input as last.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(input_.size() - held, layout_.storedSize - given_));
  if (!file_.Read(layout_.offset + given_, input_.data() + held, want)) return false;
  given_ += want;
  inflater_.next = input_.data();
  inflater_.end = input_.data() + held + want;
  inflater_.last = given_ == layout_.storedSize;
  return true;
}

void ArchiveDecoder::AddToCrc(size_t count) {
  if (background_)
    background_->Add(output_.data(), count);
  else if (!checked_)
    crc_ = UpdateCrc32(crc_, output_.data(), static_cast<uint32_t>(count));
}

std::span<const uint8_t> ArchiveDecoder::Finish(size_t count) {
  using Fault = ArchiveDecodeError::Fault;
  AddToCrc(count);
  decoded_ += count;
  // The length comes first, so a stream of the wrong length is reported as that and not as a wrong
  // CRC-32. Earlier pieces are already with the caller by then, so they count as checked only once
  // Next has returned empty.
  if (decoded_ != layout_.decodedSize)
    throw ArchiveDecodeError(Fault::kWrongSize, kInflateDone,
                             "the archive decodes to " + Number(decoded_) + " bytes, but its data block says " +
                                 Number(layout_.decodedSize) + ": the installer stops with run-time error 154");
  // Waits for the worker to sum all it was given.
  if (background_) crc_ = background_->Result();
  if (!checked_ && crc_ != layout_.crc)
    throw ArchiveDecodeError(Fault::kWrongCrc, kInflateDone, WrongCrcText(crc_, layout_.crc));
  done_ = true;
  return {output_.data(), count};
}

std::span<const uint8_t> ArchiveDecoder::Next() {
  using Fault = ArchiveDecodeError::Fault;
  if (done_) return {};
  auto cutShort = [&] {
    return ArchiveDecodeError(Fault::kCutShort, kInflateEndsEarly,
                              "the file ends within the archive, which the data block says has " +
                                  Number(layout_.codec == kStored ? layout_.decodedSize : layout_.storedSize) +
                                  " bytes: the installer stops with run-time error 100");
  };
  if (layout_.codec == kStored) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(output_.size(), layout_.decodedSize - decoded_));
    if (!file_.Read(layout_.offset + decoded_, output_.data(), want)) throw cutShort();
    // The last piece must skip the two lines below, because Finish does its own adding. An archive
    // of 3,000,000 bytes goes out as two pieces of 1,048,576 and one of 902,848 through Finish.
    if (decoded_ + want == layout_.decodedSize) return Finish(want);
    AddToCrc(want);
    decoded_ += want;
    return {output_.data(), want};
  }
  for (;;) {
    const InflateStatus status = Inflate(inflater_);
    switch (status) {
      case kInflateNeedInput:
        if (!Refill()) throw cutShort();
        // Continues the outer loop: Inflate resumes with the new input, and no piece is returned.
        continue;
      case kInflateOutputFull:
        AddToCrc(inflater_.put);
        decoded_ += inflater_.put;
        return {output_.data(), inflater_.put};
      case kInflateDone:
        return Finish(inflater_.put);
      default:
        throw ArchiveDecodeError(Fault::kDamaged, status,
                                 std::string("the archive's deflate stream is damaged (") + RefusalText(status) +
                                     " after " + Number(InflatedBytes(inflater_)) +
                                     " bytes): the installer stops with run-time error 154");
    }
  }
}

std::optional<ArchiveFault> ArchiveProblem(const InstallerFile& file, const InstallerData& data) {
  if (file.Size() > kLargestInstallerFile)
    return ArchiveFault{"file size", "the file has " + Number(file.Size()) + " bytes, more than the " + Number(kLargestInstallerFile) +
           " an installer can measure of itself: the installer stops with run-time error 5"};
  // A file that ends where its stored archive begins is the empty package, which the
  // installer ends at once; a deflate stream is never empty.
  if (EndsAtItsArchive(file, data)) return std::nullopt;
  using Fault = ArchiveDecodeError::Fault;
  const ArchiveLayout layout = LayoutOf(data);
  // A whole stored archive needs no decoder: its CRC-32 is the check.
  if (layout.codec == kStored && file.Size() >= layout.offset + layout.decodedSize) {
    // Nothing comes back when a read falls short; the decoder below then meets the same end and
    // words the fault.
    if (std::optional<uint32_t> crc = SharedCrc(file, layout.offset, layout.decodedSize)) {
      if (*crc == layout.crc) return std::nullopt;
      return ArchiveFault{"archive CRC-32", WrongCrcText(*crc, layout.crc)};
    }
  }
  try {
    ArchiveDecoder decoder(file, layout);
    while (!decoder.Next().empty()) {
    }
  } catch (const ArchiveDecodeError& e) {
    // An unknown codec, a damaged stream and a wrong length all fall under "archive stream". Other
    // exceptions, such as the logic_error while another decoder lives, pass through to the caller.
    const char* rule = e.fault == Fault::kCutShort    ? "archive length"
                       : e.fault == Fault::kWrongCrc ? "archive CRC-32"
                                                     : "archive stream";
    return ArchiveFault{rule, e.what()};
  }
  return std::nullopt;
}
