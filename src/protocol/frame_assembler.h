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

  // Feeds one received chunk; returns the payloads of the frames it completed, in order.
  std::vector<std::string> Feed(std::string_view chunk);

  // Forgets any unfinished frame.
  void Reset();

  // True while a "#" has been seen and its carriage return has not.
  bool InFrame() const { return inFrame_; }

 private:
  bool inFrame_ = false;
  std::size_t rawLength_ = 0;  // characters since the "#", for the length bound
  std::string payload_;         // hex digits decoded so far
};

}  // namespace veltor
