#pragma once
// Reassembles reply frames from the chunks that successive receive events deliver.
//
// A "#" always starts a new frame (an unfinished one is dropped), a carriage return completes
// it, and each complete frame yields its hex payload: the digit letters "G" to "V" mapped to hex
// digits, every other character ignored. An unfinished frame whose raw length passes
// kMaxFrameLength is dropped, so noise without a carriage return cannot grow memory.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veltor {

class FrameAssembler {
 public:
  static constexpr std::size_t kMaxFrameLength = 256;

  // One piece of the received stream, in the order it arrived: a complete frame, or bytes that
  // belong to no frame (before a "#", or an unfinished frame that was dropped).
  struct Piece {
    bool IsFrame = false;
    std::string Raw;      // the bytes as received; a frame from "#" to carriage return
    std::string Payload;  // a frame's hex payload
  };

  // Feeds one received chunk; returns the payloads of the frames it completed, in order.
  std::vector<std::string> Feed(std::string_view chunk);

  // Feeds one received chunk and appends its pieces to `pieces`. Bytes outside a frame are
  // handed on at once; an unfinished frame waits for the next chunk.
  void Feed(std::string_view chunk, std::vector<Piece>& pieces);

  // Forgets any unfinished frame.
  void Reset();

  // True while a "#" has been seen and its carriage return has not.
  bool InFrame() const { return inFrame_; }

 private:
  template <typename FrameSink, typename NoiseSink>
  void Scan(std::string_view chunk, FrameSink&& onFrame, NoiseSink&& onNoise);

  bool inFrame_ = false;
  std::string raw_;      // characters since the "#", for the length bound and the monitor
  std::string payload_;  // hex digits decoded so far
};

}  // namespace veltor
