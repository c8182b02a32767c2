/*
 * Builds monitor rows from frame and noise events and renders them as columns, CSV or plain text.
 * The row maker numbers the rows and measures each delay from the event before, so events must
 * reach it in the order they happened; noise may extend the newest row instead of starting
 * another. ColumnText supplies the cell text for the display and for both line formats, which
 * differ from it only in writing the time as UTC with the date.
 */
#include "traffic/traffic_row.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "traffic/frame_meaning.h"

namespace veltor {

namespace {

std::string MsWithTenths(std::int64_t us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(us) / 1000.0);
  return text;
}

std::string Id(std::uint64_t id) { return "#" + std::to_string(id); }

// The outcome column for a received frame: how it relates to the request it was matched with.
// Request rows use OutcomeText instead.
std::string RoleText(const TrafficRow& row) {
  switch (row.Role) {
    case ReplyRole::None: return {};
    case ReplyRole::Answer: return "reply to " + Id(row.RequestId) + " after " + MsWithTenths(row.ResponseUs);
    case ReplyRole::LateAnswer: return "late reply to " + Id(row.RequestId) + " after " + MsWithTenths(row.ResponseUs);
    case ReplyRole::OtherNumber: return "from another number during " + Id(row.RequestId);
    case ReplyRole::Damaged: return "damaged reply during " + Id(row.RequestId);
    case ReplyRole::Echo: return "echo of " + Id(row.RequestId);
  }
  return {};
}

std::string TimeText(std::int64_t wallMs, bool utc) {
  const std::time_t seconds = static_cast<std::time_t>(wallMs / 1000);
  // The _r functions fill this local structure rather than a buffer shared by the whole process.
  std::tm parts{};
  if (utc) {
    gmtime_r(&seconds, &parts);
  } else {
    localtime_r(&seconds, &parts);
  }
  char text[48];
  // The part of the second that the division above cut off: 1,234 ms in UTC gives
  // "1970-01-01T00:00:01.234Z".
  const int ms = static_cast<int>(wallMs % 1000);
  if (utc) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, ms);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", parts.tm_hour, parts.tm_min, parts.tm_sec, ms);
  }
  return text;
}

std::string CsvField(const std::string& text) {
  // Only text with a comma, quote or line break needs quoting. Inner quotes are doubled, so a "b"
  // becomes "a ""b""".
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

TrafficRow TrafficRowMaker::Start(std::int64_t timeUs, std::int64_t wallMs, Direction dir) {
  TrafficRow row;
  row.Seq = nextSeq_++;
  row.TimeUs = timeUs;
  row.WallMs = wallMs;
  // A negative lastUs_ means there was no earlier event; the -1 stored here makes ColumnText leave
  // the delay empty.
  row.DeltaUs = lastUs_ < 0 ? -1 : timeUs - lastUs_;
  row.Dir = dir;
  lastUs_ = timeUs;
  return row;
}

TrafficRow TrafficRowMaker::Sent(const FrameWritten& frame) {
  const RequestMatch& step = frame.Match;
  TrafficRow row = Start(frame.TimeUs, frame.WallMs, Direction::Request);
  row.Kind = frame.Kind;
  row.Code = frame.Code;
  // Id 0 marks a row that was matched to no request.
  row.RequestId = step.Id.value_or(0);
  AddWire(row, frame.Wire, 0);
  row.Meaning = RequestMeaning(frame);
  return row;
}

TrafficRow TrafficRowMaker::Received(const FrameReceived& frame) {
  const RequestMatch& step = frame.Match;
  TrafficRow row = Start(frame.TimeUs, frame.WallMs, Direction::Reply);
  row.Verdict = frame.Verdict;
  row.Role = step.Role;
  row.RequestId = step.Id.value_or(0);
  row.ResponseUs = step.ResponseUs;
  // The code is copied only where the fields can be relied on. A reply with a bad checksum leaves
  // row.Code at its default, even though its meaning text may name a command.
  switch (frame.Verdict) {
    case FrameVerdict::Accepted:
    case FrameVerdict::OtherAddress: row.Code = frame.Fields.CommandCode; break;
    case FrameVerdict::Echo:
      if (frame.FieldsRead) row.Code = frame.Fields.CommandCode;
      break;
    default: break;
  }
  AddWire(row, frame.Raw, 0);
  row.Meaning = ReplyMeaning(frame);
  // Both checksums are kept for a mismatch only, because VerdictText prints them for no other
  // verdict.
  if (frame.Verdict == FrameVerdict::ChecksumMismatch) {
    std::copy_n(frame.ReceivedChecksum.begin(), std::min<std::size_t>(4, frame.ReceivedChecksum.size()), row.Received.begin());
    std::copy_n(frame.ExpectedChecksum.begin(), std::min<std::size_t>(4, frame.ExpectedChecksum.size()), row.Expected.begin());
  }
  return row;
}

// Appends bytes to the row's wire text, where `before` is the number of bytes the row already
// stands for. The limit counts wire bytes, not the longer visible text. With a limit of 100, 90
// bytes before and 25 new ones, 10 are shown and the text ends in "… 15 more bytes". An earlier
// count is cut off first, so that only one remains, at the end.
void TrafficRowMaker::AddWire(TrafficRow& row, std::string_view bytes, std::int64_t before) {
  const auto cap = static_cast<std::int64_t>(kMaxWireKept);
  // The visible text is plain ASCII, so the first "…" is where the count of the rest begins.
  const std::size_t cut = row.Wire.find("…");
  if (cut != std::string::npos) row.Wire.resize(cut);
  if (before < cap) row.Wire += VisibleWire(bytes.substr(0, static_cast<std::size_t>(cap - before)));
  const std::int64_t more = before + static_cast<std::int64_t>(bytes.size()) - cap;
  if (more > 0) row.Wire += "… " + std::to_string(more) + (more == 1 ? " more byte" : " more bytes");
}

void TrafficRowMaker::DescribeNoise(TrafficRow& row, std::string_view bytes) {
  // AddWire needs the total from before these bytes, so NoiseBytes may grow only afterwards.
  AddWire(row, bytes, row.NoiseBytes);
  row.NoiseBytes += static_cast<std::int64_t>(bytes.size());
  row.Meaning = NoiseMeaning(row.NoiseBytes);
}

TrafficRow TrafficRowMaker::Noise(const NoiseReceived& noise) {
  TrafficRow row = Start(noise.TimeUs, noise.WallMs, Direction::Noise);
  DescribeNoise(row, noise.Bytes);
  return row;
}

bool TrafficRowMaker::JoinNoise(TrafficRow& last, const NoiseReceived& noise) {
  // Joining needs a noise row that is also the newest row made, and a short enough gap since the
  // last event. If a frame came in between, its row took the next number and the noise starts a
  // new row.
  if (last.Dir != Direction::Noise || last.Seq + 1 != nextSeq_ || noise.TimeUs - lastUs_ > kNoiseJoinUs) {
    return false;
  }
  DescribeNoise(last, noise.Bytes);
  // Moving the time on measures the next gap from this piece, not from the start of the row, so a
  // long burst of closely spaced pieces stays one row. The row keeps the time of its first piece.
  lastUs_ = noise.TimeUs;
  return true;
}

bool IsErrorRow(const TrafficRow& row) {
  switch (row.Dir) {
    case Direction::Noise: return true;
    // A late answer is marked even when its checksum is good, matching the request row, which is
    // marked for a late reply. A request that is still waiting is not an error.
    case Direction::Reply: return IsErrorVerdict(row.Verdict) || row.Role == ReplyRole::LateAnswer;
    case Direction::Request:
      return IsUnanswered(row.Outcome.Result) || row.Outcome.Result == RequestResult::LateReply;
  }
  return false;
}

const char* ColumnTitle(TrafficColumn column) {
  switch (column) {
    case TrafficColumn::Time: return "Time";
    case TrafficColumn::Delta: return "Δ";
    case TrafficColumn::Direction: return "Direction";
    case TrafficColumn::Wire: return "Wire";
    case TrafficColumn::Meaning: return "Meaning";
    case TrafficColumn::Checksum: return "Checksum";
    case TrafficColumn::Outcome: return "Outcome";
    // Count is the number of columns and not a column itself, so it has no title.
    case TrafficColumn::Count: break;
  }
  return "";
}

std::string LocalTimeText(std::int64_t wallMs) { return TimeText(wallMs, false); }
std::string IsoTimeText(std::int64_t wallMs) { return TimeText(wallMs, true); }

const char* DirectionText(Direction dir) {
  switch (dir) {
    case Direction::Request: return "→ request";
    case Direction::Reply: return "← reply";
    case Direction::Noise: return "noise";
  }
  return "";
}

std::string ColumnText(const TrafficRow& row, TrafficColumn column) {
  switch (column) {
    case TrafficColumn::Time: return LocalTimeText(row.WallMs);
    case TrafficColumn::Delta: return row.DeltaUs < 0 ? std::string() : "+" + MsWithTenths(row.DeltaUs);
    case TrafficColumn::Direction:
      return row.Dir == Direction::Request ? std::string(DirectionText(row.Dir)) + " " + Id(row.RequestId)
                                           : std::string(DirectionText(row.Dir));
    case TrafficColumn::Wire: return row.Wire;
    case TrafficColumn::Meaning: return row.Meaning;
    case TrafficColumn::Checksum: {
      if (row.Dir != Direction::Reply) return {};
      // VerdictText reads only these three fields, so a temporary frame rebuilt from the row gives
      // the same wording as the original event.
      FrameReceived frame;
      frame.Verdict = row.Verdict;
      frame.ReceivedChecksum = row.ReceivedText();
      frame.ExpectedChecksum = row.ExpectedText();
      return VerdictText(frame);
    }
    case TrafficColumn::Outcome:
      return row.Dir == Direction::Request ? OutcomeText(row.Outcome) : RoleText(row);
    case TrafficColumn::Count: break;
  }
  return {};
}

std::string CsvHeader() {
  std::string line;
  // The loop relies on the columns being numbered from 0 without gaps, with Count last. CsvLine
  // and TextLine walk the same order, which keeps the cells under their titles.
  for (int c = 0; c < static_cast<int>(TrafficColumn::Count); ++c) {
    if (c > 0) line += ',';
    line += ColumnTitle(static_cast<TrafficColumn>(c));
  }
  return line + "\r\n";
}

std::string CsvLine(const TrafficRow& row) {
  // Column 0 is replaced by the UTC time with its date, so the loop starts at 1. That text holds
  // no comma or quote and needs no CsvField.
  std::string line = IsoTimeText(row.WallMs);
  for (int c = 1; c < static_cast<int>(TrafficColumn::Count); ++c) {
    line += ',';
    line += CsvField(ColumnText(row, static_cast<TrafficColumn>(c)));
  }
  return line + "\r\n";
}

std::string TextLine(const TrafficRow& row) {
  std::string line = IsoTimeText(row.WallMs);
  for (int c = 1; c < static_cast<int>(TrafficColumn::Count); ++c) {
    const std::string text = ColumnText(row, static_cast<TrafficColumn>(c));
    line += "  ";
    // The dash holds the place of an empty column, so a missing value stays visible in the printed
    // line.
    line += text.empty() ? "-" : text;
  }
  return line + "\n";
}

}  // namespace veltor
