/*
 * Cuts the received byte stream into reply frames and leftover bytes. Both Feed overloads run the
 * same Scan and differ in what their sinks keep: one just the payloads, the other the raw bytes
 * too, noise included. inFrame_, raw_ and payload_ carry an unfinished frame from one chunk to the
 * next.
 */
#include "protocol/frame_assembler.h"

#include "protocol/frame_codec.h"

namespace veltor {

template <typename FrameSink, typename NoiseSink>
void FrameAssembler::Scan(std::string_view chunk, FrameSink&& onFrame, NoiseSink&& onNoise) {
  std::size_t noiseStart = 0;  // start of the run of bytes outside a frame
  auto flushNoise = [&](std::size_t end) {
    if (end > noiseStart) onNoise(chunk.substr(noiseStart, end - noiseStart));
  };
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const char c = chunk[i];
    if (c == '#') {
      if (inFrame_) {
        // raw_ may hold bytes from earlier chunks, so the dropped frame is reported from it, not
        // from the chunk.
        onNoise(std::string_view(raw_));
      } else {
        flushNoise(i);
      }
      inFrame_ = true;
      raw_.assign(1, '#');
      payload_.clear();
      continue;
    }
    if (!inFrame_) continue;
    raw_.push_back(c);
    if (c == '\r') {
      onFrame(raw_, payload_);
      // The sink may have moved both strings out; clearing puts them back in a known state.
      raw_.clear();
      payload_.clear();
      inFrame_ = false;
      noiseStart = i + 1;
      continue;
    }
    // The "#" is not counted: 256 characters after it still fit, the 257th drops the frame unless
    // it is the carriage return, handled above.
    if (raw_.size() - 1 > kMaxFrameLength) {
      onNoise(std::string_view(raw_));
      Reset();
      noiseStart = i + 1;
      continue;
    }
    const int value = LetterValue(c);
    if (value >= 0) payload_.push_back(HexDigitChar(value));
  }
  if (!inFrame_) flushNoise(chunk.size());
}

std::vector<std::string> FrameAssembler::Feed(std::string_view chunk) {
  std::vector<std::string> frames;
  Scan(
      chunk, [&](const std::string&, std::string& payload) { frames.push_back(std::move(payload)); },
      [](std::string_view) {});
  return frames;
}

void FrameAssembler::Feed(std::string_view chunk, std::vector<Piece>& pieces) {
  Scan(
      chunk,
      [&](std::string& raw, std::string& payload) {
        pieces.push_back(Piece{true, std::move(raw), std::move(payload)});
      },
      [&](std::string_view bytes) {
        // Runs of noise next to each other become one piece.
        if (!pieces.empty() && !pieces.back().IsFrame) {
          // This also joins noise from an earlier call when the caller passes the same list again.
          pieces.back().Raw.append(bytes);
        } else {
          pieces.push_back(Piece{false, std::string(bytes), {}});
        }
      });
}

void FrameAssembler::Reset() {
  inFrame_ = false;
  raw_.clear();
  payload_.clear();
}

}  // namespace veltor
