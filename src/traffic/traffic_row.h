#pragma once
// One row of the line's traffic: a frame written, a frame received or a run of noise, with its
// times, decoded meaning, checksum verdict and the request outcome; the texts of its columns;
// CSV and plain-text lines. Shared by the line monitor and the command-line tool.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "exchange/events.h"
#include "traffic/request_outcome.h"

namespace veltor {

enum class Direction : std::uint8_t { Request, Reply, Noise };

enum class TrafficColumn : int { Time, Delta, Direction, Wire, Meaning, Checksum, Outcome, Count };

struct TrafficRow {
  std::uint64_t Seq = 0;        // 1, 2, ... in the order the rows were made
  std::int64_t WallMs = 0;      // wall clock, ms since the epoch
  std::int64_t TimeUs = 0;      // the engine's monotonic clock
  std::int64_t DeltaUs = -1;    // since the row before; -1 for the first
  Direction Dir = Direction::Request;
  FrameKind Kind = FrameKind::Poll;              // requests
  FrameVerdict Verdict = FrameVerdict::Accepted;  // replies
  ReplyRole Role = ReplyRole::None;               // replies
  std::int32_t Code = -1;       // command code, -1 when the frame has none
  std::uint64_t RequestId = 0;  // requests: their id; replies: the request they belong to
  std::int64_t ResponseUs = -1;  // replies that answer a request
  RequestOutcome Outcome;       // requests
  std::int64_t NoiseBytes = 0;  // noise rows: bytes in the run
  // The first kMaxWireKept bytes made visible (see VisibleWire); when the row had more,
  // followed by "… N more bytes".
  std::string Wire;
  std::string Meaning;
  // The checksums of a mismatch, four hex digits each (fixed arrays: a row is kept 100 000
  // times over).
  std::array<char, 4> Received{};
  std::array<char, 4> Expected{};
  std::string ReceivedText() const { return {Received.begin(), Received.end()}; }
  std::string ExpectedText() const { return {Expected.begin(), Expected.end()}; }
};

// Builds rows from the engine's events, with the request match each carries.
class TrafficRowMaker {
 public:
  // A row keeps this many bytes of the line and counts the rest, so noise and garbage cannot
  // make rows big (the ring holds 100 000 of them). Every well-formed frame fits.
  static constexpr std::size_t kMaxWireKept = 64;
  // Noise that follows other noise within this time joins its row: a slow line delivers noise
  // a byte per receive event.
  static constexpr std::int64_t kNoiseJoinUs = 20'000;

  TrafficRow Sent(const FrameWritten& frame);
  TrafficRow Received(const FrameReceived& frame);
  TrafficRow Noise(const NoiseReceived& noise);
  // Adds `noise` to `last` when that is the newest row made, is noise, and ended less than
  // kNoiseJoinUs before; false (and nothing changed) otherwise.
  bool JoinNoise(TrafficRow& last, const NoiseReceived& noise);

 private:
  TrafficRow Start(std::int64_t timeUs, std::int64_t wallMs, Direction dir);
  void DescribeNoise(TrafficRow& row, std::string_view bytes);
  // Adds the row's bytes from `before` on to its wire text, within kMaxWireKept.
  static void AddWire(TrafficRow& row, std::string_view bytes, std::int64_t before);
  std::uint64_t nextSeq_ = 1;
  std::int64_t lastUs_ = -1;
};

// Rows the operator should look at: noise, error verdicts, late replies, unanswered requests.
bool IsErrorRow(const TrafficRow& row);

const char* ColumnTitle(TrafficColumn column);
// "14:03:07.250" in local time.
std::string LocalTimeText(std::int64_t wallMs);
// "2026-12-22T14:03:07.250Z".
std::string IsoTimeText(std::int64_t wallMs);
// The text of a column; the time column in local time.
std::string ColumnText(const TrafficRow& row, TrafficColumn column);
// "→ request", "← reply", "noise".
const char* DirectionText(Direction dir);

// A CSV line with every column (the time in ISO-8601 UTC) and a line end; HeaderCsv is the
// first line of a file.
std::string CsvHeader();
std::string CsvLine(const TrafficRow& row);
// The columns separated by two blanks, with a line end.
std::string TextLine(const TrafficRow& row);

}  // namespace veltor
